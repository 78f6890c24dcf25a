#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

struct MailMessageRecord;

// How the archive recognises a message and where its copy goes inside an
// archive location.
namespace MailEmailArchiver {

// "mid:" + Message-ID when the scan found one, else "ck:" + whole seconds of
// the date + "|" + sender + "|" + subject. Independent of where the file lies,
// so a message keeps its key when the mail client moves it. Record ids and
// base ids built from it are read through records/ArchiveKeys.h.
QString stableID(const MailMessageRecord& message);

// The relative paths already taken in one location. Names that differ only in
// letter case or Unicode normalisation are the same file on the usual
// file systems of the platform, so they count as taken too.
class UsedPaths {
public:
    bool contains(const QString& relativePath) const;
    void insert(const QString& relativePath);
    qsizetype size() const { return m_keys.size(); }

private:
    QSet<QString> m_keys;
};

// "<year>/<account>/<date subject suffix>.eml", with "-2", "-3", ... before
// ".eml" until the path is not taken; the path is then marked taken. Each
// component stays within 255 UTF-8 bytes: a longer account folder or name is
// cut between characters, before its number and ".eml".
QString uniqueRelativePath(const MailMessageRecord& message, const QString& suffix, UsedPaths& used);

// The nine characters that file systems or the file browser refuse and
// control characters become "-", line breaks and tabs a space, an unpaired
// surrogate U+FFFD; then "-", "." and " " are trimmed from both ends; a random
// upper-case UUID when nothing is left.
QString safeFileName(const QString& name);
// The trimmed subject's first 30 characters, or "（无主题）".
QString subjectFragment(const MailMessageRecord& message);

// A path read from an archive index, resolved inside its location's root:
// absent for an absolute or empty path, an empty, "." or ".." component, a
// NUL, or a path whose canonical form (symbolic links followed as far as they
// exist) leaves the canonical root. The result is that canonical path.
std::optional<QString> containedPath(const QString& root, const QString& relativePath);

// containedPath() for the many paths of one location in one pass: the root
// and each folder are resolved once, and a path then costs one look at its
// file, not a walk of every folder on the way. Meant for a pass over an
// index; a folder changed during the pass is seen as it was.
class ContainedPaths {
public:
    explicit ContainedPaths(const QString& root)
        : root(root)
    {
    }
    std::optional<QString> resolve(const QString& relativePath);

private:
    QString root;
    QHash<QString, std::optional<QString>> folders; // by relative path
};

// True when an item that exists on the way from the root to the relative path
// (the path itself included) is a symbolic link. Writing through one could
// replace another record's copy even when the link stays inside the root.
bool passesThroughLink(const QString& root, const QString& relativePath);

} // namespace MailEmailArchiver
