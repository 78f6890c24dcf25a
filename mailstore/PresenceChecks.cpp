#include "mailstore/PresenceChecks.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/RecordBuilding.h"
#include "mailstore/SqlText.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace MailDataScanner {
namespace {

const QString messageDateExpression = indexDateSQL();

// The JSON rows of one "-json" run: absent when the shell could not run or
// failed; otherwise the parsed output, which may itself be unusable (null).
struct ShellRows {
    bool stopped = false;
    bool ran = false;
    bool outputEmpty = false;
    std::optional<std::vector<nlohmann::json>> rows;  // absent: not an array of objects
};

ShellRows runRows(const QString& sql, const QString& indexPath, const Tasks::Control& control)
{
    ShellRows result;
    // Long SQL (thousands of senders) travels on standard input: one
    // command-line argument is capped at 128 KiB.
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, sql, indexPath, control);
    result.stopped = run.outcome == IndexShell::Run::Outcome::stopped;
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return result;
    result.ran = true;
    result.outputEmpty = run.output.isEmpty();
    result.rows = IndexShell::jsonObjectRows(run.output);
    return result;
}

std::optional<QString> stringValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The whole text as a decimal floating-point number (C locale), else 0.
double wholeNumber(const std::string& text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

// A column read as a number: a number as it is, a text that is a decimal
// number as a whole, else 0.
double numberValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end())
        return 0;
    if (found->is_number())
        return found->get<double>();
    if (found->is_string())
        return wholeNumber(found->get<std::string>());
    return 0;
}

// A mail root's index with the clause that leaves out its trash mailboxes;
// absent when the index or the shell is missing, or when the mailboxes cannot
// be read: without the exclusion a message that is only in the trash would
// count as present. The trash holds what the user deleted there, and the
// mail client empties it by itself: an archived copy must never be deleted
// on the strength of an original in it. Junk stays in: mail the client filed
// as junk is still there, and an archived original in it must not read as
// deleted.
struct ReadableIndex {
    QString path;
    QString exclusion;
};

std::optional<ReadableIndex> readableIndex(const QString& rootPath)
{
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return std::nullopt;
    const std::optional<QSet<qint64>> ids = readTrashMailboxIDs(indexPath);
    if (!ids)
        return std::nullopt;
    return ReadableIndex{indexPath, trashJunkExclusionClause(*ids)};
}

// The subjects an index row may carry for a target's subject (trimmed and
// lower-cased on both sides). A record of a message without a subject holds
// the scan's placeholder, while the index holds the empty subject it stands
// for; a message whose subject really is the placeholder text matches too.
QStringList comparableSubjects(const QString& subject, const QString& placeholder)
{
    const QString own = subject.trimmed().toLower();
    if (own == placeholder)
        return {own, QString()};
    return {own};
}

// Whether two subjects that differ as text may still be one raw 8-bit
// subject read twice: the mail client keeps such bytes its own way (as
// replacement characters, as Latin-1, or by a guess of its own) and the scan
// reads them in the message's charset. Bytes above ASCII never read as ASCII
// in any of these, so a subject that is ASCII on either side (and holds no
// replacement character) is compared as text.
bool mayBeOneSubjectReadTwice(const QString& own, const QString& indexed)
{
    if (own == indexed)
        return false;
    const auto beyondAscii = [](const QString& text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; });
    };
    const QChar replacement(0xFFFD);
    return own.contains(replacement) || indexed.contains(replacement) || (beyondAscii(own) && beyondAscii(indexed));
}

// The message of a row whose subject cannot be compared with the target's is
// the target's only when the sender, the date to the second and the byte
// count all agree: another message of the sender sent in the same second
// (a deleted original beside a kept one) differs in its size.
bool sameMessageBesidesSubject(const ContentPresenceTarget& target, const MailRow& row)
{
    if (target.size <= 0 || row.size != target.size || !target.date.isValid() || row.undated)
        return false;
    return qint64(std::floor(row.date)) == target.date.toSecsSinceEpoch();
}

// Rows between two looks at the stop request and two progress reports.
constexpr qsizetype rowsPerStep = 2048;

using PresenceAnswer = Tasks::Stoppable<std::optional<QSet<QString>>>;

} // namespace

std::optional<QSet<QString>> liveMessageIdentifierPresence(const QString& rootPath,
                                                           const QStringList& targetMessageIdentifiers)
{
    return *liveMessageIdentifierPresence(rootPath, targetMessageIdentifiers, Tasks::Control{});
}

std::optional<QSet<QString>> liveMessagePresenceByContent(const QString& rootPath,
                                                          const QList<ContentPresenceTarget>& targets)
{
    return *liveMessagePresenceByContent(rootPath, targets, Tasks::Control{});
}

std::optional<QString> liveMessageOriginalIDHeader(const QString& rootPath,
                                                   const std::optional<QString>& messageIdentifier)
{
    return *liveMessageOriginalIDHeader(rootPath, messageIdentifier, Tasks::Control{});
}

PresenceAnswer liveMessageIdentifierPresence(const QString& rootPath, const QStringList& targetMessageIdentifiers,
                                             const Tasks::Control& control)
{
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    control.report(0, 0);
    QSet<QString> targets;
    for (const QString& identifier : targetMessageIdentifiers) {
        if (const std::optional<QString> normalized = normalizedMessageIdentifier(identifier))
            targets.insert(*normalized);
    }
    if (targets.isEmpty()) {
        control.report(1, 1);
        return std::optional(QSet<QString>());
    }

    const std::optional<ReadableIndex> index = readableIndex(rootPath);
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    if (!index)
        return std::optional<QSet<QString>>();
    const QString sql = QStringLiteral("SELECT DISTINCT g.message_id_header AS messageId\n"
                                       "FROM messages m\n"
                                       "LEFT JOIN message_global_data g ON g.message_id = m.message_id\n"
                                       "WHERE g.message_id_header IS NOT NULL AND g.message_id_header != '' ")
        + index->exclusion + QStringLiteral(";");
    const ShellRows result = runRows(sql, index->path, control);
    if (result.stopped || control.stopRequested())
        return PresenceAnswer::stopped();
    // No rows at all (empty output, or an empty array from a shell that writes
    // one) is also "cannot tell": an index without a single Message-ID header
    // is one whose layout this query does not know.
    if (!result.ran || !result.rows || result.rows->empty())
        return std::optional<QSet<QString>>();

    const qint64 total = static_cast<qint64>(result.rows->size()) + 1;
    control.report(1, total);
    QSet<QString> present;
    present.reserve(std::min<qsizetype>(targets.size(), static_cast<qsizetype>(result.rows->size())));
    qint64 seen = 0;
    for (const nlohmann::json& row : *result.rows) {
        if (++seen % rowsPerStep == 0) {
            if (control.stopRequested())
                return PresenceAnswer::stopped();
            control.report(1 + seen, total);
        }
        const std::optional<QString> value = stringValue(row, "messageId");
        if (!value)
            continue;
        const std::optional<QString> normalized = normalizedMessageIdentifier(*value);
        if (normalized && targets.contains(*normalized)) {
            present.insert(*normalized);
            if (present.size() == targets.size())
                break;
        }
    }
    control.report(total, total);
    return std::optional(std::move(present));
}

PresenceAnswer liveMessagePresenceByContent(const QString& rootPath, const QList<ContentPresenceTarget>& targets,
                                            const Tasks::Control& control)
{
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    const qint64 total = static_cast<qint64>(targets.size()) + 1;
    control.report(0, total);
    const auto finished = [&](QSet<QString> present) {
        control.report(total, total);
        return PresenceAnswer(std::optional(std::move(present)));
    };
    if (targets.isEmpty())
        return finished({});
    QStringList senders;
    QSet<QString> seen;
    for (const ContentPresenceTarget& target : targets) {
        const QString sender = target.senderAddress.toLower();
        if (sender.isEmpty() || seen.contains(sender))
            continue;
        seen.insert(sender);
        senders << sender;
    }
    if (senders.isEmpty())
        return finished({});

    const std::optional<ReadableIndex> index = readableIndex(rootPath);
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    if (!index)
        return std::optional<QSet<QString>>();
    QStringList literals;
    literals.reserve(senders.size());
    for (const QString& sender : senders)
        literals << sqlStringLiteral(sender);
    const QString sql = QStringLiteral("SELECT LOWER(a.address) AS sender,\n       ") + messageDateExpression
        + QStringLiteral(" AS d,\n       ") + indexDateSecondsSQL()
        + QStringLiteral(" = 0 AS u,\n"
                         "       COALESCE(m.subject_prefix,'') || COALESCE(s.subject,'') AS subject,\n"
                         "       m.size AS n\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                         "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                         "WHERE ")
        + QStringLiteral("LOWER(a.address) IN (") + literals.join(QLatin1Char(',')) + QStringLiteral(") ")
        + index->exclusion + QStringLiteral(";");
    const ShellRows result = runRows(sql, index->path, control);
    if (result.stopped || control.stopRequested())
        return PresenceAnswer::stopped();
    if (!result.ran)
        return std::optional<QSet<QString>>();
    // Empty output is the shell's way of saying "no rows". Output that is
    // there but unreadable is a failure, and reporting every target missing
    // would be a failure dressed up as an answer.
    if (!result.rows && !result.outputEmpty)
        return std::optional<QSet<QString>>();
    control.report(1, total);

    // Rows by sender, in output order, so each target looks only at its own
    // sender's rows and the first match still wins.
    QHash<QString, QList<MailRow>> rowsBySender;
    if (result.rows) {
        for (const nlohmann::json& object : *result.rows) {
            const std::optional<QString> sender = stringValue(object, "sender");
            if (!sender)
                continue;
            MailRow row;
            row.sender = sender->trimmed().toLower();
            row.date = numberValue(object, "d");
            const auto undated = object.find("u");
            row.undated = undated != object.end() && undated->is_number() && undated->get<double>() != 0;
            row.subject = stringValue(object, "subject").value_or(QString()).trimmed().toLower();
            row.size = qint64(numberValue(object, "n"));
            rowsBySender[row.sender].append(row);
        }
    }

    const QString placeholder = noSubjectPlaceholder().trimmed().toLower();
    QSet<QString> present;
    qint64 done = 1;
    for (const ContentPresenceTarget& target : targets) {
        if (++done % rowsPerStep == 0) {
            if (control.stopRequested())
                return PresenceAnswer::stopped();
            control.report(done, total);
        }
        const QString sender = target.senderAddress.toLower();
        const auto candidates = rowsBySender.constFind(sender);
        if (candidates == rowsBySender.cend())
            continue;
        const QStringList subjects = comparableSubjects(target.subject, placeholder);
        // A message the index holds without a usable date was archived
        // undated: sender and subject are all there is to match it by, and
        // only against rows that are undated too.
        const bool undatedTarget = !target.date.isValid();
        const double seconds = undatedTarget ? 0 : target.date.toMSecsSinceEpoch() / 1000.0;
        for (const MailRow& row : *candidates) {
            const bool sameMoment = undatedTarget
                ? row.undated
                : !row.undated && std::fabs(row.date - seconds) <= contentPresenceWindowSeconds;
            const bool sameSubject = subjects.contains(row.subject)
                || (mayBeOneSubjectReadTwice(subjects.front(), row.subject) && sameMessageBesidesSubject(target, row));
            if (sameSubject && sameMoment) {
                present.insert(target.key);
                break;
            }
        }
    }
    return finished(std::move(present));
}

Tasks::Stoppable<std::optional<QString>> liveMessageOriginalIDHeader(const QString& rootPath,
    const std::optional<QString>& messageIdentifier, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::optional<QString>>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 1);
    const auto finished = [&](std::optional<QString> header) {
        control.report(1, 1);
        return Answer(std::move(header));
    };
    const std::optional<QString> normalized = normalizedMessageIdentifier(messageIdentifier);
    if (!normalized)
        return finished(std::nullopt);
    const std::optional<ReadableIndex> index = readableIndex(rootPath);
    if (control.stopRequested())
        return Answer::stopped();
    if (!index)
        return finished(std::nullopt);
    const QString sql = QStringLiteral("SELECT g.message_id_header AS hdr\n"
                                       "FROM messages m\n"
                                       "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                                       "LEFT JOIN message_global_data g ON g.message_id = m.message_id\n"
                                       "WHERE lower(trim(g.message_id_header, '<> \r\n\t')) = ")
        + sqlStringLiteral(*normalized) + QStringLiteral(" ") + index->exclusion + QStringLiteral("\nORDER BY ")
        + messageDateExpression + QStringLiteral(" DESC\nLIMIT 1;");
    const ShellRows result = runRows(sql, index->path, control);
    if (result.stopped || control.stopRequested())
        return Answer::stopped();
    if (!result.ran || !result.rows || result.rows->empty())
        return finished(std::nullopt);
    const std::optional<QString> header = stringValue(result.rows->front(), "hdr");
    if (!header || header->isEmpty())
        return finished(std::nullopt);
    return finished(header);
}

} // namespace MailDataScanner
