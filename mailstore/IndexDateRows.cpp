#include "mailstore/IndexDateRows.h"

#include "mailstore/IndexQueryRunners.h"
#include "platform/LocalYears.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace MailDataScanner {
namespace {

const QString messageDateExpression
    = QStringLiteral("COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0), 0)");

// The seconds whose local year is worked out here, through the C library
// (1971 to 2037, two days of margin at each end); the shell gives the year
// of any other date (it takes the offset of 2000-01-01 for years outside
// that range).
constexpr qint64 firstLocalSecond = 31708800;
constexpr qint64 lastLocalSecond = 2145744000;
// The seconds whose UTC year is worked out here by arithmetic.
constexpr qint64 firstUTCSecond = 1;
constexpr qint64 lastUTCSecond = 4102444799;

// Calls take(line) for each line of the shell's output, without its line feed.
template <typename Take>
void forEachLine(const QByteArray& output, Take&& take)
{
    QByteArrayView rest(output);
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf('\n');
        if (end < 0)
            end = rest.size();
        take(rest.first(end));
        rest = rest.sliced(std::min(end + 1, rest.size()));
    }
}

} // namespace

std::optional<qint64> integerField(QByteArrayView field)
{
    if (field.startsWith('+'))
        field = field.sliced(1);
    if (field.isEmpty() || field.startsWith('+'))
        return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

QString indexDateRowsStatement()
{
    const QString date = messageDateExpression;
    const auto within = [&date](qint64 first, qint64 last) {
        return QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN %2 AND %3").arg(date).arg(first).arg(last);
    };
    // Converting every row's date to a year was most of the shell's work:
    // the dates the two ranges cover come as their seconds and are turned
    // into years here, at a fraction of the shell's cost.
    return QStringLiteral("SELECT m.ROWID, m.message_id, m.mailbox,\n"
                          "       CASE WHEN %1 THEN %3 END,\n"
                          "       CASE WHEN %2 THEN NULL ELSE CAST(strftime('%Y', datetime(%3, 'unixepoch', "
                          "'localtime')) AS INTEGER) END,\n"
                          "       CASE WHEN %1 THEN NULL ELSE strftime('%Y', datetime(%3, 'unixepoch')) END\n"
                          "FROM messages m\n"
                          "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                          "WHERE %3 > 0;")
        .arg(within(firstUTCSecond, lastUTCSecond), within(firstLocalSecond, lastLocalSecond), date);
}

std::optional<int> IndexDateRow::localYear(const Platform::LocalYears& localYears) const
{
    if (!shellLocalYear.isEmpty()) {
        const std::optional<qint64> year = integerField(shellLocalYear);
        return year ? std::optional<int>(static_cast<int>(*year)) : std::nullopt;
    }
    if (seconds && *seconds >= firstLocalSecond && *seconds <= lastLocalSecond)
        return localYears.yearOfSecond(*seconds);
    return std::nullopt;
}

std::optional<QString> IndexDateRow::utcYearText() const
{
    if (seconds)
        if (const std::optional<int> year = arithmeticUTCYear(*seconds))
            return QString::number(*year);
    if (!shellUTCYear.isEmpty())
        return QString::fromUtf8(shellUTCYear);
    return std::nullopt;
}

std::optional<int> arithmeticUTCYear(qint64 seconds)
{
    if (seconds < firstUTCSecond || seconds > lastUTCSecond)
        return std::nullopt;
    // Days since 1969-01-01 fall in four-year cycles of 1461 days (three
    // years of 365, a leap year last) all the way to 2100, which is not a
    // leap year: the year is the cycles and years passed since 1969.
    return static_cast<int>(1969 + (4 * (seconds / 86400 + 365) + 3) / 1461);
}

void forEachIndexDateRow(const QByteArray& output, const std::function<void(const IndexDateRow&)>& take)
{
    forEachLine(output, [&](QByteArrayView line) {
        std::array<QByteArrayView, 6> fields;
        size_t count = 0;
        for (; count < fields.size(); ++count) {
            const qsizetype bar = line.indexOf('|');
            fields[count] = bar < 0 ? line : line.first(bar);
            if (bar < 0)
                break;
            line = line.sliced(bar + 1);
        }
        if (count != fields.size() - 1)
            return;
        IndexDateRow row;
        const std::optional<qint64> rowID = integerField(fields[0]);
        const std::optional<qint64> mailbox = integerField(fields[2]);
        if (!rowID || !mailbox)
            return;
        row.rowID = *rowID;
        row.messageID = integerField(fields[1]);
        row.mailbox = *mailbox;
        if (!fields[3].isEmpty()) {
            row.seconds = integerField(fields[3]);
            if (!row.seconds)
                return;
        }
        row.shellLocalYear = fields[4];
        row.shellUTCYear = fields[5];
        take(row);
    });
}

std::vector<qint64> integerColumn(const QByteArray& output)
{
    std::vector<qint64> values;
    forEachLine(output, [&values](QByteArrayView line) {
        if (const std::optional<qint64> value = integerField(line))
            values.push_back(*value);
    });
    return values;
}

QString mailboxURLsStatement()
{
    return QStringLiteral("SELECT ROWID, hex(url) FROM mailboxes WHERE typeof(url) = 'text';");
}

QHash<qint64, QString> mailboxURLs(const QByteArray& output)
{
    QHash<qint64, QString> urls;
    forEachLine(output, [&urls](QByteArrayView line) {
        const qsizetype bar = line.indexOf('|');
        if (bar < 0)
            return;
        const std::optional<qint64> mailbox = integerField(line.first(bar));
        const std::optional<QString> url
            = IndexShell::strictUtf8(QByteArray::fromHex(line.sliced(bar + 1).toByteArray()));
        if (mailbox && url)
            urls.insert(*mailbox, *url);
    });
    return urls;
}

} // namespace MailDataScanner
