#pragma once

// The cache files of the application folder. Each store reads or writes one
// whole file through the shared JSON coder; writes replace the file atomically
// so a reader sees the old or the new file, never a mix. A missing file loads
// as absent; a keyed cache whose key does not match loads as absent too. A file
// that cannot be read or decoded throws CacheStoreError; the stores never
// delete or repair a file, callers decide.

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <optional>
#include <string>

// The account list as last detected, keyed by the mail data folder it came from.
struct MailAccountCache {
    QDateTime cachedAt;
    QString mailRootPath;
    QList<MailDataScanner::MailAccount> accounts;
    // The accounts were read from the mail index's main file alone, so some
    // may be missing; false (the key absent) when it was read whole.
    bool indexReadInPart = false;
};

// The presence statuses of archived originals, keyed by a signature of the
// archived entries they were computed for.
struct ArchivedOriginalPresenceCache {
    QDateTime cachedAt;
    QString signature;
    QHash<QString, ArchivedOriginalPresenceStatus> statusesByEntryID;
    // Which rule of the check by content gave the statuses; 1 for a file
    // written before the rule had a number (the key is then absent).
    int contentMatchRule = 1;
};

void to_json(nlohmann::json& json, const MailAccountCache& cache);
void from_json(const nlohmann::json& json, MailAccountCache& cache);
void to_json(nlohmann::json& json, const ArchivedOriginalPresenceCache& cache);
void from_json(const nlohmann::json& json, ArchivedOriginalPresenceCache& cache);

class CacheStoreError : public std::exception {
public:
    enum class Case {
        folderUnavailable, // the application folder cannot be resolved or made
        readFailed,
        damaged, // not JSON, or not the record the file should hold
        changedWhileRead, // another program wrote to it or cut it short meanwhile
        otherVersion, // written by a version whose form this one does not read
        encodeFailed,
        writeFailed,
    };

    CacheStoreError(Case errorCase, QString fileName, QString detail);
    Case errorCase() const { return m_case; }
    QString fileName() const { return m_fileName; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Case m_case;
    QString m_fileName;
    QString m_detail;
    std::string m_what;
};

// "last-scan-cache.json", and with it "home-scan-snapshot.json".
namespace MailScanCacheStore {

inline constexpr const char* fileName = "last-scan-cache.json";

// The file is written as it is encoded, never held whole in memory.
// Without an id set, the ids of the messages whose files exist now are stored.
// Only when both statistics lists are given is the home snapshot rewritten as
// well; a failure of that second file is ignored. `previews` (by message id)
// are written in place of the records' own. Throws CacheStoreError.
void save(const QList<MailMessageRecord>& messages, const MailScanSummary& summary,
          const std::optional<QSet<QString>>& locallyAvailableMessageIDs = std::nullopt,
          const std::optional<QList<YearStat>>& localYearStats = std::nullopt,
          const std::optional<QList<AccountYearStatGroup>>& localAccountYearStats = std::nullopt,
          const QHash<QString, QString>& previews = {});
// A file of another version is no cache: nothing is read, and `whyNone`, when
// given, gets why in the user's words (CacheStoreError::Case::otherVersion),
// so the window can say why it shows no last scan.
std::optional<MailScanCache> load(std::optional<QString>* whyNone = nullptr);
// How many times load() has decoded the file in this process (for tests that
// count reads).
quint64 decodeCount();
// The bytes save() writes for a cache: the shared coder's compact form, the
// long lists encoded in pieces.
QByteArray encoded(const MailScanCache& cache);
// How many times save() has replaced the file in this process (for tests that
// count writes).
quint64 writeCount();

// A save that fails (a full disk) leaves the file before it, or none, and
// notes why in a small file beside it, so that a later start can say why it
// shows no scan or an older one; the next save that succeeds removes it.
inline constexpr const char* notSavedFileName = "last-scan-cache.unsaved";
// Why the last save failed, when it did: the failure's sentence, or empty
// where not even that could be written.
std::optional<QString> notSaved();

} // namespace MailScanCacheStore

namespace MailHomeSnapshotStore {

inline constexpr const char* fileName = "home-scan-snapshot.json";

// The snapshot of a scan: its figures are the sums of the year statistics.
MailHomeSnapshot snapshotOf(const QDateTime& scannedAt, const MailScanSummary& summary,
                            const QList<YearStat>& localYearStats,
                            const QList<AccountYearStatGroup>& localAccountYearStats);
// What snapshotOf writes: the figures are the sums of the year statistics,
// no account group's years count more than the group, and no year counts more
// messages with attachments than messages. A snapshot that says otherwise
// was written by something else and is not shown.
bool isConsistent(const MailHomeSnapshot& snapshot);
void save(const MailHomeSnapshot& snapshot);
std::optional<MailHomeSnapshot> load();

} // namespace MailHomeSnapshotStore

namespace ArchiveLibrarySnapshotStore {

inline constexpr const char* fileName = "archive-library-snapshot.json";

void save(const ArchiveLibrarySnapshot& snapshot);
std::optional<ArchiveLibrarySnapshot> load();
// The bytes save() writes: the shared coder's compact form.
QByteArray encoded(const ArchiveLibrarySnapshot& snapshot);
// The snapshot's path for log lines, resolved without creating anything; the
// bare file name when the folder cannot be resolved.
QString snapshotPathForDiagnostics();

} // namespace ArchiveLibrarySnapshotStore

namespace MailAccountCacheStore {

inline constexpr const char* fileName = "mail-account-cache.json";

// `indexReadInPart`: the accounts come from a reading of the index's main file alone.
void save(const QList<MailDataScanner::MailAccount>& accounts, const QString& mailRootPath, bool indexReadInPart);
// The cache only when it was stored for exactly this path (no trailing slash
// or case folding); absent otherwise.
std::optional<MailAccountCache> load(const QString& mailRootPath);

} // namespace MailAccountCacheStore

namespace ArchivedOriginalPresenceCacheStore {

inline constexpr const char* fileName = "archived-original-presence-cache.json";

// The rule of the check by content that saved statuses follow. Rule 1 read
// an original whose raw 8-bit subject the mail client reads otherwise than
// the scan as deleted; rule 2 finds it.
inline constexpr int contentMatchRule = 2;

void save(const QString& signature, const QHash<QString, ArchivedOriginalPresenceStatus>& statusesByEntryID);
// The statuses only when they were stored for exactly this signature. An
// original that an earlier rule found missing may be there after all: it is
// "unknown" until the next check, never shown as deleted on that word.
std::optional<QHash<QString, ArchivedOriginalPresenceStatus>> load(const QString& signature);

// The file's writes and its removal land in the order their tickets were
// taken: a save decided (its check started) before the file was removed
// (a location forgotten) never writes it back, whenever it comes.
quint64 ticket();
void save(const QString& signature, const QHash<QString, ArchivedOriginalPresenceStatus>& statusesByEntryID,
          quint64 ticket);
void remove(quint64 ticket);

} // namespace ArchivedOriginalPresenceCacheStore
