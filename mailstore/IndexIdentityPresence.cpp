#include "mailstore/IndexIdentityPresence.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/PresenceChecks.h"
#include "mailstore/TextDecoding.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>

#include <nlohmann/json.hpp>

namespace MailDataScanner {
namespace {

using Answer = Tasks::Stoppable<std::optional<QSet<QString>>>;

// Rows between two looks at the stop request.
constexpr qsizetype rowsPerLook = 256;

struct Row {
    QString sender; // ASCII-folded
    QString subject;
    qint64 date = 0;
    qint64 size = 0;
};

qint64 integerValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_number_integer())
        return 0;
    return found->get<qint64>();
}

QString textValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

QString integerList(const QSet<qint64>& values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (const qint64 value : values)
        texts << QString::number(value);
    return texts.join(QLatin1Char(','));
}

bool sameRow(const Row& row, const MailIndexIdentity& identity)
{
    return row.date == identity.date && row.size == identity.size && row.subject == identity.subject
        && row.sender == TextDecoding::asciiLowerCased(identity.sender);
}

} // namespace

QString mailIndexStoreIdentity(const QString& rootPath)
{
    const QString version = latestMailVersionDirectoryName(rootPath);
    if (version.isEmpty() || !QFileInfo(envelopeIndexPath(rootPath)).isFile())
        return {};
    const QFileInfo root(rootPath);
    const QString canonical = root.canonicalFilePath();
    const QString path = canonical.isEmpty() ? root.absoluteFilePath() : canonical;
    const QByteArray digest
        = QCryptographicHash::hash((path + QLatin1Char('\n') + version).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

Answer liveMessagePresenceByIndexIdentity(const QString& rootPath, const QList<IndexIdentityTarget>& targets,
                                          const Tasks::Control& control)
{
    if (control.stopRequested())
        return Answer::stopped();
    const qint64 total = qint64(targets.size()) + 1;
    control.report(0, total);
    QSet<qint64> numbers;
    QSet<qint64> sizesWithoutNumber;
    for (const IndexIdentityTarget& target : targets) {
        if (target.identity.messageID)
            numbers.insert(*target.identity.messageID);
        else
            sizesWithoutNumber.insert(target.identity.size);
    }
    if (numbers.isEmpty() && sizesWithoutNumber.isEmpty()) {
        control.report(total, total);
        return std::optional(QSet<QString>());
    }

    const std::optional<LiveIndex> index = liveIndexOutsideTrash(rootPath);
    if (control.stopRequested())
        return Answer::stopped();
    if (!index)
        return std::optional<QSet<QString>>();

    // Only integers reach the SQL text. The number column is compared as the
    // scan read it (an integer, 0 for anything else).
    const QString number = QStringLiteral("CASE WHEN typeof(m.message_id) = 'integer' THEN m.message_id ELSE 0 END");
    QStringList conditions;
    if (!numbers.isEmpty())
        conditions << QStringLiteral("m.message_id IN (") + integerList(numbers) + QLatin1Char(')');
    if (!sizesWithoutNumber.isEmpty())
        conditions << QStringLiteral("m.size IN (") + integerList(sizesWithoutNumber) + QLatin1Char(')');
    const QString sql = QStringLiteral("SELECT ") + number + QStringLiteral(" AS i,\n       ")
        + QStringLiteral("COALESCE(a.address, '') AS sender,\n"
                         "       COALESCE(m.subject_prefix, '') || COALESCE(s.subject, '') AS subject,\n       ")
        + indexDateSecondsSQL()
        + QStringLiteral(" AS d,\n       m.size AS n\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                         "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                         "WHERE (")
        + conditions.join(QStringLiteral(" OR ")) + QStringLiteral(") ") + index->exclusion + QStringLiteral(";");
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, sql, index->path, control);
    if (run.outcome == IndexShell::Run::Outcome::stopped || control.stopRequested())
        return Answer::stopped();
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return std::optional<QSet<QString>>();
    // Empty output is the shell's "no rows"; output that is there but
    // unreadable is a failure, never "every original gone".
    const std::optional<std::vector<nlohmann::json>> rows = IndexShell::jsonObjectRows(run.output);
    if (!rows && !run.output.isEmpty())
        return std::optional<QSet<QString>>();
    control.report(1, total);

    QHash<qint64, QList<Row>> byNumber;
    QHash<qint64, QList<Row>> bySize;
    qsizetype seen = 0;
    for (const nlohmann::json& object : rows.value_or(std::vector<nlohmann::json>())) {
        if (++seen % rowsPerLook == 0 && control.stopRequested())
            return Answer::stopped();
        Row row {TextDecoding::asciiLowerCased(textValue(object, "sender")), textValue(object, "subject"),
                 integerValue(object, "d"), integerValue(object, "n")};
        const qint64 rowNumber = integerValue(object, "i");
        if (rowNumber != 0 && numbers.contains(rowNumber))
            byNumber[rowNumber].append(row);
        if (sizesWithoutNumber.contains(row.size))
            bySize[row.size].append(std::move(row));
    }

    QSet<QString> present;
    qint64 done = 1;
    for (const IndexIdentityTarget& target : targets) {
        if (++done % rowsPerLook == 0) {
            if (control.stopRequested())
                return Answer::stopped();
            control.report(done, total);
        }
        const MailIndexIdentity& identity = target.identity;
        bool found = false;
        if (identity.messageID) {
            // The number is the index's own; the sender beside it keeps a
            // number the index gave another message from passing for it.
            const QString sender = TextDecoding::asciiLowerCased(identity.sender);
            for (const Row& row : byNumber.value(*identity.messageID)) {
                if (row.sender == sender) {
                    found = true;
                    break;
                }
            }
        } else {
            for (const Row& row : bySize.value(identity.size)) {
                if (sameRow(row, identity)) {
                    found = true;
                    break;
                }
            }
        }
        if (found)
            present.insert(target.key);
    }
    control.report(total, total);
    return std::optional(std::move(present));
}

} // namespace MailDataScanner
