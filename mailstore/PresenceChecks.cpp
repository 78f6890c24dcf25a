#include "mailstore/PresenceChecks.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/RawTextReadings.h"
#include "mailstore/RecordBuilding.h"
#include "mailstore/SqlText.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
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

// The part of an address beyond its last character above ASCII, when it
// holds the "@": what a raw 8-bit local part keeps the same however it is
// read. Empty for an address that is ASCII throughout, or whose domain is not.
QString asciiTailOf(const QString& address)
{
    qsizetype last = address.size();
    while (last > 0 && address.at(last - 1).unicode() < 0x80)
        --last;
    if (last == 0)
        return {};
    const QString tail = address.mid(last);
    return tail.contains(u'@') ? tail : QString();
}

// What the archived copy says of the size the index may keep for it, asked
// at most once and only for rows that agree on everything else.
class CopySize {
public:
    explicit CopySize(const ContentPresenceTarget& target)
        : m_target(target)
    {
    }
    // The index keeps the message file's byte count, or the size the server
    // reported for it, which counts every line end as two bytes where the
    // file keeps one.
    bool agreesWith(qint64 indexed)
    {
        if (m_target.size <= 0 || indexed <= 0)
            return false;
        if (indexed == m_target.size)
            return true;
        if (indexed < m_target.size || !m_target.copyLineEnds)
            return false;
        if (!m_asked) {
            m_asked = true;
            m_lineEnds = m_target.copyLineEnds().value_or(0);
        }
        return m_lineEnds > 0 && indexed == m_target.size + m_lineEnds;
    }

private:
    const ContentPresenceTarget& m_target;
    bool m_asked = false;
    qint64 m_lineEnds = 0; // 0 also when the copy cannot be read
};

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
    // Addresses whose local part is raw 8-bit text: the index may hold it
    // another way, so its rows are found by what stays ASCII.
    QHash<qsizetype, QStringList> tailsByLength;
    QSet<QString> tailsSeen;
    for (const ContentPresenceTarget& target : targets) {
        const QString sender = target.senderAddress.toLower();
        if (sender.isEmpty() || seen.contains(sender))
            continue;
        seen.insert(sender);
        senders << sender;
        const QString tail = asciiTailOf(sender);
        if (!tail.isEmpty() && !tailsSeen.contains(tail)) {
            tailsSeen.insert(tail);
            tailsByLength[tail.size()] << tail;
        }
    }
    if (senders.isEmpty())
        return finished({});

    const std::optional<ReadableIndex> index = readableIndex(rootPath);
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    if (!index)
        return std::optional<QSet<QString>>();
    const auto literalList = [](const QStringList& texts) {
        QStringList literals;
        literals.reserve(texts.size());
        for (const QString& text : texts)
            literals << sqlStringLiteral(text);
        return literals.join(QLatin1Char(','));
    };
    QString senderClause = QStringLiteral("LOWER(a.address) IN (") + literalList(senders) + QStringLiteral(")");
    for (auto tails = tailsByLength.cbegin(); tails != tailsByLength.cend(); ++tails)
        senderClause += QStringLiteral(" OR substr(LOWER(a.address), -") + QString::number(tails.key())
            + QStringLiteral(") IN (") + literalList(*tails) + QStringLiteral(")");
    const QString sql = QStringLiteral("SELECT LOWER(a.address) AS sender,\n       ") + messageDateExpression
        + QStringLiteral(" AS d,\n       ") + indexDateSecondsSQL()
        + QStringLiteral(" = 0 AS u,\n"
                         "       COALESCE(m.subject_prefix,'') || COALESCE(s.subject,'') AS subject,\n"
                         "       m.size AS n\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                         "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                         "WHERE (")
        + senderClause + QStringLiteral(") ") + index->exclusion + QStringLiteral(";");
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
            row.storedSubject = stringValue(object, "subject").value_or(QString()).trimmed();
            row.subject = row.storedSubject.toLower();
            row.size = qint64(numberValue(object, "n"));
            rowsBySender[row.sender].append(row);
        }
    }
    // The rows of other senders that end as a raw 8-bit address does.
    QHash<QString, QList<const QList<MailRow>*>> rowsByTail;
    for (const QString& tail : std::as_const(tailsSeen)) {
        QList<const QList<MailRow>*>& found = rowsByTail[tail];
        for (auto rows = rowsBySender.cbegin(); rows != rowsBySender.cend(); ++rows) {
            if (rows.key().endsWith(tail))
                found << &rows.value();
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
        const QStringList subjects = comparableSubjects(target.subject, placeholder);
        const QString ownSubject = target.subject.trimmed();
        // A message the index holds without a usable date was archived
        // undated: sender and subject are all there is to match it by, and
        // only against rows that are undated too.
        const bool undatedTarget = !target.date.isValid();
        const double seconds = undatedTarget ? 0 : target.date.toMSecsSinceEpoch() / 1000.0;
        const qint64 second = undatedTarget ? 0 : target.date.toSecsSinceEpoch();
        CopySize copySize(target);
        // Texts read two ways prove nothing on their own: the row must be of
        // the same second and the same size, which an undated message has
        // neither of. The integers are compared before any text.
        const auto sameSecondAndSize = [&](const MailRow& row) {
            return !undatedTarget && !row.undated && qint64(std::floor(row.date)) == second
                && copySize.agreesWith(row.size);
        };
        const auto sameSubject = [&](const MailRow& row) { return subjects.contains(row.subject); };
        const auto subjectReadTwice
            = [&](const MailRow& row) { return RawTextReadings::mayBeOneTextReadTwice(ownSubject, row.storedSubject); };
        bool found = false;
        if (const auto candidates = rowsBySender.constFind(sender); candidates != rowsBySender.cend()) {
            for (const MailRow& row : *candidates) {
                const bool sameMoment = undatedTarget
                    ? row.undated
                    : !row.undated && std::fabs(row.date - seconds) <= contentPresenceWindowSeconds;
                if (sameMoment && (sameSubject(row) || (sameSecondAndSize(row) && subjectReadTwice(row)))) {
                    found = true;
                    break;
                }
            }
        }
        const QString tail = found ? QString() : asciiTailOf(sender);
        if (const auto others = rowsByTail.constFind(tail); !tail.isEmpty() && others != rowsByTail.cend()) {
            for (const QList<MailRow>* rows : *others) {
                if (found || rows->isEmpty() || rows->front().sender == sender)
                    continue;
                // Never on the address alone: the same second and size, and
                // a subject that is the same or the same bytes read twice.
                const bool sameSender = RawTextReadings::mayBeOneTextReadTwice(
                    sender, rows->front().sender, RawTextReadings::LetterCase::asciiCaseless);
                for (const MailRow& row : *rows) {
                    if (sameSender && sameSecondAndSize(row) && (sameSubject(row) || subjectReadTwice(row))) {
                        found = true;
                        break;
                    }
                }
            }
        }
        if (found)
            present.insert(target.key);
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
