/*
 * Works out which accounts a mail folder holds and how each is named. detectAccounts leads: it
 * gathers UUIDs from folder names and mailbox URLs, drops those without messages, then finds a
 * scheme and an address for the rest and ties local stores to real accounts. Queries are asked in
 * batches and their answers matched to UUIDs by position, so a list must not change between asking
 * and reading. Stop requests are checked after a batch, because a stopped run leaves gaps that
 * would read as zero counts or missing addresses. An unreadable index is returned as an error
 * inside the detection, not as an empty list.
 */
#include "mailstore/AccountDetection.h"

#include "mailstore/AccountAddresses.h"
#include "mailstore/DebugText.h"
#include "mailstore/DiagnosticLogs.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "platform/Localization.h"
#include "platform/SystemErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace MailDataScanner {
namespace {

// The pattern is not anchored, so it finds UUIDs inside mailbox URLs; isUUID adds the check that
// the text is nothing but a UUID.
const QRegularExpression& uuidPattern()
{
    // QRegularExpression is reentrant, not thread-safe: one per thread.
    thread_local const QRegularExpression pattern(QStringLiteral(
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    return pattern;
}

// Plain text order by Unicode scalar values of the composed forms; QString's
// own operator< compares UTF-16 units, which puts astral characters too early.
bool scalarLess(const QString& a, const QString& b)
{
    // Composing first makes "é" as one code point equal to "e" with a combining accent. By scalar
    // value U+FF5E sorts before U+1F600, while in UTF-16 the latter begins with the smaller unit
    // D83D and would come first.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The first values of some queries (each a text before and after the UUID)
// for every UUID, asked in one session of the shell: query q's value for
// UUID u is at q * uuids.size() + u. A UUID that is not safe to embed
// unquoted is not asked (no value, and a run that counts as finished).
std::vector<std::optional<QString>> queriesForUUIDs(const QStringList& uuids,
    const std::vector<std::pair<QString, QString>>& queries, const QString& envelopeIndexPath,
    const Tasks::Control& control, std::vector<IndexShell::Run>* runs = nullptr)
{
    QStringList statements;
    // asked[k] is the answer slot of statement k, so skipped UUIDs leave empty slots and do not
    // shift the answers after them.
    std::vector<size_t> asked;
    for (size_t q = 0; q < queries.size(); ++q) {
        for (qsizetype i = 0; i < uuids.size(); ++i) {
            if (isUUID(uuids.at(i))) {
                statements << queries[q].first + uuids.at(i) + queries[q].second;
                // With three UUIDs, query 1 for UUID 2 has slot 1 * 3 + 2 = 5.
                asked.push_back(q * static_cast<size_t>(uuids.size()) + static_cast<size_t>(i));
            }
        }
    }
    std::vector<IndexShell::Run> askedRuns;
    const std::vector<std::optional<QString>> values
        = runRawQueries(statements, envelopeIndexPath, control, runs ? &askedRuns : nullptr);
    const size_t total = queries.size() * static_cast<size_t>(uuids.size());
    std::vector<std::optional<QString>> answers(total);
    if (runs) {
        // Slots start as finished runs, so failedOutright does not take a UUID that was not asked
        // for a failed query.
        IndexShell::Run notAsked;
        notAsked.outcome = IndexShell::Run::Outcome::finished;
        runs->assign(total, notAsked);
    }
    // Relies on runRawQueries giving one value, and one run when runs are wanted, per statement
    // and in statement order.
    for (size_t k = 0; k < asked.size(); ++k) {
        answers[asked[k]] = values[k];
        if (runs)
            (*runs)[asked[k]] = std::move(askedRuns[k]);
    }
    return answers;
}

// The form for a single query: the answer for UUID i is simply at index i.
std::vector<std::optional<QString>> queriesForUUIDs(const QStringList& uuids, const QString& before,
    const QString& after, const QString& envelopeIndexPath, const Tasks::Control& control,
    std::vector<IndexShell::Run>* runs = nullptr)
{
    return queriesForUUIDs(uuids, {{before, after}}, envelopeIndexPath, control, runs);
}

// The UUID is placed between this text and the next, inside the LIKE pattern. SQLite's LIKE
// ignores ASCII case by default, so the upper-case UUIDs used here also match lower-case ones in
// mailbox URLs.
const QString sentAddressBefore = QStringLiteral("SELECT a.address, count(*) as cnt\n"
                                                 "FROM messages m\n"
                                                 "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                                                 "JOIN addresses a  ON a.ROWID  = m.sender\n"
                                                 "WHERE mb.url LIKE '%");
// Counts mail in mailboxes whose URL contains "sent" and keeps the sender seen most often. Senders
// without '@' are left out before the ranking, so they cannot take the single row.
const QString sentAddressAfter = QStringLiteral("%'\n"
                                                "  AND a.address LIKE '%@%'\n"
                                                "  AND LOWER(mb.url) LIKE '%sent%'\n"
                                                "GROUP BY a.address ORDER BY cnt DESC LIMIT 1;");

// One URL is enough, as only the part before "://" is used.
const QString schemeBefore = QStringLiteral("SELECT url FROM mailboxes WHERE url LIKE '%");
const QString schemeAfter = QStringLiteral("%' AND url != '' LIMIT 1;");

QString schemeOfURL(const std::optional<QString>& url)
{
    if (!url)
        return {};
    const qsizetype separator = url->indexOf(QLatin1String("://"));
    return separator < 0 ? QString() : url->left(separator).toLower();
}

// Counts over all mailboxes of the account, unlike the fallback in sentMessageAddresses, which
// looks at inboxes alone; a local store need not have an inbox.
const QString dominantRecipientBefore = QStringLiteral("SELECT ra.address, count(*) as cnt\n"
                                                       "FROM messages m\n"
                                                       "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                                                       "JOIN recipients r ON r.message = m.ROWID AND r.type = 0\n"
                                                       "JOIN addresses ra ON ra.ROWID = r.address\n"
                                                       "WHERE mb.url LIKE '%");
const QString dominantRecipientAfter = QStringLiteral("%' AND ra.address LIKE '%@%'\n"
                                                      "GROUP BY ra.address ORDER BY cnt DESC LIMIT 1;");

// A run that failed for a reason the user must hear of: not finished, and
// not stopped on request.
bool failedOutright(const IndexShell::Run& run)
{
    return run.outcome != IndexShell::Run::Outcome::finished && run.outcome != IndexShell::Run::Outcome::stopped;
}

// Turns a missing answer and one without '@' into the same "no address", so callers can go on to
// their next source.
std::optional<QString> valueWithAt(const std::optional<QString>& value)
{
    if (value && value->contains(QLatin1Char('@')))
        return value;
    return std::nullopt;
}

// A decimal integer with an optional sign and nothing else; 0 otherwise.
qint64 countValue(const QString& text)
{
    return IndexShell::strictInteger(text).value_or(0);
}

// A folder that cannot be opened gives an empty list and a log line, not a failure: detection goes
// on with the UUIDs from the index.
QStringList uuidFolders(const QString& versionFolder)
{
    // QDir hides why a listing fails; the line wants the system's reason.
    if (DIR* probe = ::opendir(QFile::encodeName(versionFolder).constData())) {
        ::closedir(probe);
    } else {
        printLine(QStringLiteral("[Accounts] 枚举 Mail 目录失败: ") + Platform::systemErrorText(errno)
            + QStringLiteral(" | path=") + versionFolder);
        return {};
    }
    QDir folder(versionFolder);
    QStringList names;
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Upper case matches what extractUUIDs returns, so the same account found on disk and in
        // the index merges into one entry.
        if (isUUID(entry.fileName()) && entry.isDir())
            names << entry.fileName().toUpper();
    }
    names.sort();
    return names;
}

// The steps of one account detection, for its progress reports.
class DetectionSteps {
public:
    // Keeps a reference, so the control must outlive this object.
    explicit DetectionSteps(const Tasks::Control& control)
        : control_(control)
    {
    }
    // Leaves the steps done so far untouched; call it before advance, which cannot count past the
    // total.
    void setTotal(qint64 total)
    {
        total_ = total;
        control_.report(done_, total_);
    }
    void advance(qint64 steps = 1)
    {
        // The cap keeps progress from passing the total; while the total is still 0, advancing
        // leaves it at 0.
        done_ = std::min(done_ + steps, total_);
        control_.report(done_, total_);
    }
    // Lets paths that end early still report full progress.
    void complete()
    {
        done_ = total_;
        control_.report(done_, total_);
    }

private:
    const Tasks::Control& control_;
    qint64 done_ = 0;
    qint64 total_ = 0;
};

// Steps per account: its message count, its scheme, its address, its link.
constexpr qint64 stepsPerAccount = 4;

// `failure`, when given, receives the first count query that failed outright.
Tasks::Stoppable<QHash<QString, qint64>> countsPerUUID(const QStringList& uuids, const QString& envelopeIndexPath,
    const Tasks::Control& control, DetectionSteps* steps, std::optional<IndexShell::Run>* failure = nullptr)
{
    using Answer = Tasks::Stoppable<QHash<QString, qint64>>;
    QHash<QString, qint64> counts;
    if (control.stopRequested())
        return Answer::stopped();
    std::vector<IndexShell::Run> runs;
    const std::vector<std::optional<QString>> values = queriesForUUIDs(uuids,
        QStringLiteral("SELECT count(*) FROM messages m JOIN mailboxes mb ON mb.ROWID = m.mailbox WHERE mb.url LIKE '%"),
        QStringLiteral("%';"), envelopeIndexPath, control, &runs);
    // A stopped run has no values, and the loop below would turn those into counts of 0.
    if (control.stopRequested())
        return Answer::stopped();
    for (qsizetype i = 0; i < uuids.size(); ++i) {
        const IndexShell::Run& run = runs[static_cast<size_t>(i)];
        // Only the first failure is kept. The UUID still gets an entry below with a count of 0, so
        // the failure is the caller's one sign that this 0 is not a real count.
        if (failure && !*failure && failedOutright(run))
            *failure = run;
        counts.insert(uuids.at(i), countValue(values[static_cast<size_t>(i)].value_or(QStringLiteral("0"))));
    }
    // No steps are passed by queryMessageCountPerUUID, which reports no progress.
    if (steps)
        steps->advance(uuids.size());
    return counts;
}

// `sentAnswers`, when given, holds the answers of the sent-mailbox query for
// every UUID, asked already.
Tasks::Stoppable<QHash<QString, QString>> sentMessageAddresses(const QStringList& uuids,
    const QString& envelopeIndexPath, const Tasks::Control& control, DetectionSteps* steps,
    const std::vector<std::optional<QString>>* sentAnswers = nullptr)
{
    using Answer = Tasks::Stoppable<QHash<QString, QString>>;
    QHash<QString, QString> addresses;
    if (control.stopRequested())
        return Answer::stopped();
    // Answers passed in must be in the order of uuids, one per UUID, since they are read by index
    // below.
    const std::vector<std::optional<QString>> sent = sentAnswers
        ? *sentAnswers
        : queriesForUUIDs(uuids, sentAddressBefore, sentAddressAfter, envelopeIndexPath, control);
    if (control.stopRequested())
        return Answer::stopped();
    // Accounts that sent nothing: the address their inbox receives most.
    QStringList silent;
    for (qsizetype i = 0; i < uuids.size(); ++i) {
        if (const std::optional<QString> address = valueWithAt(sent[static_cast<size_t>(i)]))
            addresses.insert(uuids.at(i), *address);
        else
            silent << uuids.at(i);
    }
    // These answers follow the order of silent, not of uuids, so they are read with their own
    // index below.
    const std::vector<std::optional<QString>> received = queriesForUUIDs(silent,
        QStringLiteral("SELECT ra.address, count(*) as cnt\n"
                       "FROM messages m\n"
                       "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                       "JOIN recipients r  ON r.message = m.ROWID AND r.type = 0\n"
                       "JOIN addresses ra  ON ra.ROWID  = r.address\n"
                       "WHERE mb.url LIKE '%"),
        QStringLiteral("%'\n"
                       "  AND ra.address LIKE '%@%'\n"
                       "  AND LOWER(mb.url) LIKE '%inbox%'\n"
                       "GROUP BY ra.address ORDER BY cnt DESC LIMIT 1;"),
        envelopeIndexPath, control);
    if (control.stopRequested())
        return Answer::stopped();
    for (qsizetype i = 0; i < silent.size(); ++i) {
        if (const std::optional<QString> address = valueWithAt(received[static_cast<size_t>(i)]))
            addresses.insert(silent.at(i), *address);
    }
    // Counts the address step for each UUID, also for those that ended without an address.
    if (steps)
        steps->advance(uuids.size());
    return addresses;
}

} // namespace

// Returns the matches in text order and in upper case, repeats included; callers that need
// distinct values collect them in a set.
QStringList extractUUIDs(const QString& text)
{
    QStringList found;
    const QRegularExpression& pattern = uuidPattern();
    if (!pattern.isValid())
        return found;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext())
        found << matches.next().captured(0).toUpper();
    return found;
}

// True only if a match covers the whole text: with a character before or after the UUID, the match
// is shorter than the text and the comparison fails. Either letter case passes. What passes holds
// just hex digits and hyphens, which queriesForUUIDs needs to place it in SQL and
// queryEmailsFromAccountsDB to use it as a folder name.
bool isUUID(const QString& text)
{
    return extractUUIDs(text).contains(text.toUpper());
}

QString displayDomain(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return text;
    const QString domain = text.mid(at + 1);
    // Skipping empty parts makes "ann@.example.org" give "Example". A domain of nothing but dots
    // has no parts and is used as it is.
    const QStringList pieces = domain.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QString first = pieces.isEmpty() ? domain : pieces.first();
    if (first.isEmpty())
        return first;
    // The first user-perceived letter may be a surrogate pair.
    const qsizetype firstLength = first.at(0).isHighSurrogate() && first.size() > 1 ? 2 : 1;
    return first.left(firstLength).toUpper() + first.mid(firstLength);
}

// Real accounts come first, ordered by address, with linked local stores directly behind their
// account. The remaining stores follow in the order they came in.
QList<MailAccount> sortAccounts(const QList<MailAccount>& accounts)
{
    QList<MailAccount> real;
    QList<MailAccount> local;
    for (const MailAccount& account : accounts)
        (account.isLocalStore ? local : real).append(account);
    // A stable sort keeps accounts with the same address in their incoming order, so the list does
    // not change between calls with the same input.
    std::stable_sort(real.begin(), real.end(), [](const MailAccount& a, const MailAccount& b) {
        return scalarLess(a.emailAddress, b.emailAddress);
    });

    QList<MailAccount> sorted;
    QList<bool> placed(local.size(), false);
    for (const MailAccount& account : real) {
        sorted.append(account);
        // A store without a link holds an empty optional, which equals no address, not even an
        // empty one; it is left for the last loop.
        for (qsizetype i = 0; i < local.size(); ++i) {
            // A store is listed once, after the first account with its address,
            // so two real accounts sharing an address do not repeat its id.
            if (!placed[i] && local[i].linkedAccountEmail == account.emailAddress) {
                sorted.append(local[i]);
                placed[i] = true;
            }
        }
    }
    // Takes the stores without a link and those whose linked address belongs to no account in the
    // list, so none is lost.
    for (qsizetype i = 0; i < local.size(); ++i) {
        if (!placed[i])
            sorted.append(local[i]);
    }
    return sorted;
}

// An empty list can mean no accounts or a failed query; a caller that must tell them apart passes
// run and looks at its outcome.
QStringList accountUUIDsFromEnvelopeIndex(const QString& envelopeIndexPath, const Tasks::Control& control,
    IndexShell::Run* run)
{
    // The four hyphens in the LIKE pattern are a rough filter that keeps the output small;
    // extractUUIDs makes the exact test on each line.
    const std::optional<QStringList> lines = runRawMultilineQuery(
        QStringLiteral("SELECT DISTINCT url FROM mailboxes WHERE url LIKE '%-%-%-%-%';"), envelopeIndexPath, control,
        run);
    if (!lines)
        return {};
    // Many mailbox URLs carry the same account's UUID, so a set collects them.
    QSet<QString> found;
    qsizetype nonEmptyLines = 0;
    for (const QString& line : *lines) {
        if (!line.isEmpty())
            ++nonEmptyLines;
        for (const QString& uuid : extractUUIDs(line))
            found.insert(uuid);
    }
    printLine(QStringLiteral("[Accounts] 索引 URL 行数: ") + QString::number(nonEmptyLines));
    // A QSet has no fixed order; sorting gives callers and log lines a repeatable one.
    QStringList sorted(found.cbegin(), found.cend());
    sorted.sort();
    return sorted;
}

// Failed queries show up here as 0. The dereference relies on a default Control not asking for a
// stop, since a stopped answer holds no value.
QHash<QString, qint64> queryMessageCountPerUUID(const QStringList& uuids, const QString& envelopeIndexPath)
{
    return *countsPerUUID(uuids, envelopeIndexPath, Tasks::Control{}, nullptr);
}

QList<MailAccount> queryAccounts(const QString& rootPath)
{
    return *queryAccounts(rootPath, Tasks::Control{});
}

// Passes on the accounts alone: an index error found by detectAccounts appears here as an empty
// list, so callers that must show the error need detectAccounts itself.
Tasks::Stoppable<QList<MailAccount>> queryAccounts(const QString& rootPath, const Tasks::Control& control)
{
    Tasks::Stoppable<AccountDetection> detected = detectAccounts(rootPath, control);
    if (detected.wasStopped())
        return Tasks::Stoppable<QList<MailAccount>>::stopped();
    return std::move(detected->accounts);
}

// Ends in one of three ways: stopped, a detection with sorted accounts, or one with indexError set
// and no accounts. Each stage needs the lists of the one before, so their order matters.
Tasks::Stoppable<AccountDetection> detectAccounts(const QString& rootPath, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<AccountDetection>;
    if (control.stopRequested())
        return Answer::stopped();
    DetectionSteps steps(control);
    // The total is not known until the UUIDs are merged, so 0 of 0 is reported for now.
    control.report(0, 0);
    // An index the process may read but whose accounts or counts cannot be
    // read (held locked by the mail client past the deadline, damaged) is an
    // error the user is shown, not an empty account list.
    const QString versionFolder = rootPath + QLatin1Char('/') + latestMailVersionDirectoryName(rootPath);
    const QString indexPath = versionFolder + QStringLiteral("/MailData/Envelope Index");
    // The regular ending, also used for an empty result: completes the progress and records how
    // the index was opened for reading, with a note for the log if there is one.
    const auto finished = [&](QList<MailAccount> accounts) {
        steps.complete();
        AccountDetection detection;
        detection.accounts = std::move(accounts);
        detection.indexReading = mailClientDatabaseOpening(indexPath).reading;
        detection.indexReadingNote = mailClientDatabaseReadingNote(detection.indexReading);
        if (!detection.indexReadingNote.isEmpty())
            printLine(QStringLiteral("[Accounts] ") + detection.indexReadingNote);
        return Answer(std::move(detection));
    };
    // The ending for a query that failed on a readable index: the error is returned and the
    // accounts are left empty.
    const auto unreadable = [&](const IndexShell::Run& run) {
        printLine(QStringLiteral("[Accounts] 索引读取失败: ") + run.failureDescription());
        printLine(QStringLiteral("[Accounts] 最终 0 个账户"));
        steps.complete();
        AccountDetection detection;
        detection.indexError = indexQueryError(run, indexPath);
        return Answer(std::move(detection));
    };
    if (!indexAndShellAvailable(indexPath)) {
        // Gives complete() a total to reach, so this short path ends at 1 of 1 instead of 0 of 0.
        steps.setTotal(1);
        // An index nothing here can read is no empty store: the missing
        // program is named, not the copy of the store blamed.
        if (const std::optional<MailIndexQueryError> shell = unusableShell(); shell && QFileInfo::exists(indexPath)) {
            const MailIndexQueryError& error = *shell;
            printLine(QStringLiteral("[Accounts] 索引读取失败: ") + error.description());
            printLine(QStringLiteral("[Accounts] 最终 0 个账户"));
            steps.complete();
            AccountDetection detection;
            detection.indexError = error;
            return Answer(std::move(detection));
        }
        // With no index file, or no fault to name in the shell, the answer is an empty list
        // without an error.
        return finished({});
    }

    const QStringList folderUUIDs = uuidFolders(versionFolder);
    const QFileInfo indexFile(indexPath);
    printLine(QStringLiteral("[Accounts] Envelope Index: ") + indexPath + QStringLiteral(" exists=")
        + boolText(indexFile.exists()) + QStringLiteral(" readable=") + boolText(indexFile.isReadable()));
    // Without read access (no full-disk access) every query fails alike; the
    // caller diagnoses that case from the empty list.
    const bool indexReadable = indexFile.isReadable();
    // Preset to finished, so that a query which leaves the run untouched is not reported as a
    // failure below.
    IndexShell::Run uuidRun;
    uuidRun.outcome = IndexShell::Run::Outcome::finished;
    const QStringList indexUUIDs = accountUUIDsFromEnvelopeIndex(indexPath, control, &uuidRun);
    if (control.stopRequested())
        return Answer::stopped();
    // Must come after the stop check and before the merge: going on with the folder names alone
    // would hide that the index could not be read.
    if (indexReadable && failedOutright(uuidRun))
        return unreadable(uuidRun);

    // Either source may know an account the other lacks: a folder without mailbox rows, or index
    // rows whose folder is gone. Both lists are in upper case, so the union removes repeats.
    QSet<QString> union_(folderUUIDs.cbegin(), folderUUIDs.cend());
    union_.unite(QSet<QString>(indexUUIDs.cbegin(), indexUUIDs.cend()));
    QStringList merged(union_.cbegin(), union_.cend());
    merged.sort();
    printLine(QStringLiteral("[Accounts] Mail 根目录: ") + rootPath);
    printLine(QStringLiteral("[Accounts] 文件系统 UUID 文件夹: ") + debugList(folderUUIDs));
    printLine(QStringLiteral("[Accounts] 索引 UUID: ") + debugList(indexUUIDs));
    printLine(QStringLiteral("[Accounts] 合并 UUID: ") + debugList(merged));

    // One step for finding the UUIDs and four for each account: three accounts make 13.
    steps.setTotal(1 + stepsPerAccount * merged.size());
    steps.advance();
    std::optional<IndexShell::Run> countFailure;
    const Tasks::Stoppable<QHash<QString, qint64>> countsOrStop
        = countsPerUUID(merged, indexPath, control, &steps, &countFailure);
    if (countsOrStop.wasStopped())
        return Answer::stopped();
    // A failed count reads as 0 and would silently drop its account in the next loop, so one
    // failure ends the whole detection.
    if (indexReadable && countFailure)
        return unreadable(*countFailure);
    const QHash<QString, qint64>& counts = *countsOrStop;
    printLine(QStringLiteral("[Accounts] 各UUID邮件数: ") + debugMap(counts));
    QStringList kept;
    for (const QString& uuid : merged) {
        if (counts.value(uuid) > 0)
            kept << uuid;
    }
    printLine(QStringLiteral("[Accounts] 有效账户UUID: ") + debugList(kept));
    // Accounts without messages are done: their later steps are skipped.
    steps.advance((stepsPerAccount - 1) * (merged.size() - kept.size()));

    QHash<QString, QString> schemes;
    if (control.stopRequested())
        return Answer::stopped();
    // The mailbox URL that names the scheme and the address most sent from,
    // asked together.
    const std::vector<std::optional<QString>> urlsAndSenders = queriesForUUIDs(
        kept, {{schemeBefore, schemeAfter}, {sentAddressBefore, sentAddressAfter}}, indexPath, control);
    if (control.stopRequested())
        return Answer::stopped();
    // The first kept.size() slots answer the first query, the mailbox URLs.
    for (qsizetype i = 0; i < kept.size(); ++i)
        schemes.insert(kept.at(i), schemeOfURL(urlsAndSenders[static_cast<size_t>(i)]));
    // The second half holds the senders: with two kept accounts, slots 0 and 1 are URLs, 2 and 3
    // senders. The copy is again in the order of kept, as sentMessageAddresses expects.
    const std::vector<std::optional<QString>> senders(urlsAndSenders.begin() + kept.size(), urlsAndSenders.end());
    steps.advance(kept.size());
    // May return a partial map when stopped, hence the check right after it.
    const QHash<QString, QString> fromAccountsDB = queryEmailsFromAccountsDB(kept, control);
    if (control.stopRequested())
        return Answer::stopped();
    // Hands over the sender answers already fetched, so the only new query is the inbox fallback
    // for accounts without one.
    const Tasks::Stoppable<QHash<QString, QString>> fromMessagesOrStop
        = sentMessageAddresses(kept, indexPath, control, &steps, &senders);
    if (fromMessagesOrStop.wasStopped())
        return Answer::stopped();
    const QHash<QString, QString>& fromMessages = *fromMessagesOrStop;

    // The most frequent recipient: the address of an account nothing else
    // names, and the link of every local store.
    QStringList recipientAsked;
    // Real accounts that already have an address are left out, which saves a count over all their
    // mail.
    for (const QString& uuid : kept) {
        const bool local = schemes.value(uuid) == QLatin1String("local");
        if (local || (!fromAccountsDB.contains(uuid) && !fromMessages.contains(uuid)))
            recipientAsked << uuid;
    }
    const std::vector<std::optional<QString>> recipientValues
        = queriesForUUIDs(recipientAsked, dominantRecipientBefore, dominantRecipientAfter, indexPath, control);
    if (control.stopRequested())
        return Answer::stopped();
    // Looking up a UUID that was not asked gives an empty optional, the same as an asked one
    // without an address.
    QHash<QString, std::optional<QString>> recipients;
    for (qsizetype i = 0; i < recipientAsked.size(); ++i)
        recipients.insert(recipientAsked.at(i), valueWithAt(recipientValues[static_cast<size_t>(i)]));

    // Filled for all real accounts before any account is built: a local store may come earlier in
    // kept than the account it links to, and needs the complete set of addresses.
    QHash<QString, QString> realAddresses;
    for (const QString& uuid : kept) {
        if (schemes.value(uuid) == QLatin1String("local"))
            continue;
        QString address;
        // The order is the ranking of the sources: the system's own record, then the address found
        // in sent or inbox mail, then the most frequent recipient, and last a label made from the
        // UUID.
        if (fromAccountsDB.contains(uuid))
            address = fromAccountsDB.value(uuid);
        else if (fromMessages.contains(uuid))
            address = fromMessages.value(uuid);
        else if (const std::optional<QString> recipient = recipients.value(uuid))
            address = *recipient;
        else
            address = unnamedAccountLabel(uuid);
        realAddresses.insert(uuid, address);
    }
    printLine(QStringLiteral("[Accounts] 真账户邮箱: ") + debugMap(realAddresses));
    const QList<QString> addressValues = realAddresses.values();
    const QSet<QString> realAddressSet(addressValues.cbegin(), addressValues.cend());

    QList<MailAccount> accounts;
    for (const QString& uuid : kept) {
        if (control.stopRequested())
            return Answer::stopped();
        MailAccount account;
        account.urlPrefix = QStringLiteral("imap://") + uuid;
        account.scheme = schemes.value(uuid);
        if (account.scheme != QLatin1String("local")) {
            account.emailAddress = realAddresses.value(uuid);
        } else {
            account.isLocalStore = true;
            const std::optional<QString> recipient = recipients.value(uuid);
            printLine(QStringLiteral("[Accounts] 本地 store ") + uuid.left(8) + QStringLiteral("… 最高频收件人: ")
                + recipient.value_or(QStringLiteral("无")));
            if (recipient && realAddressSet.contains(*recipient)) {
                account.emailAddress = displayDomain(*recipient) + L(" · 本地归档");
                account.linkedAccountEmail = recipient;
            } else {
                // The address field holds a display label here and the link stays empty, so
                // sortAccounts puts this store at the end.
                account.emailAddress = L("本地邮箱（我的 Mac 上）");
            }
        }
        accounts.append(account);
        // The link step is counted for real accounts as well, which have nothing to link, so that
        // the total is reached.
        steps.advance();
    }
    if (control.stopRequested())
        return Answer::stopped();
    printLine(QStringLiteral("[Accounts] 最终 ") + QString::number(accounts.size()) + QStringLiteral(" 个账户"));
    return finished(sortAccounts(accounts));
}

// The first eight characters tell unnamed accounts apart while keeping the label short.
QString unnamedAccountLabel(const QString& uuid)
{
    return L("账户 ") + uuid.left(8) + QStringLiteral("…");
}

} // namespace MailDataScanner
