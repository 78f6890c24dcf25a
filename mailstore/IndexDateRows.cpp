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

std::optional<int> IndexDateRows::localYear(size_t at, const Platform::LocalYears& localYears) const
{
    if (const auto shell = m_shellYears.constFind(at); shell != m_shellYears.cend() && !shell->first.isEmpty()) {
        const std::optional<qint64> year = integerField(shell->first);
        return year ? std::optional<int>(static_cast<int>(*year)) : std::nullopt;
    }
    const qint64 seconds = m_rows[at].seconds;
    if (seconds >= firstLocalSecond && seconds <= lastLocalSecond)
        return localYears.yearOfSecond(seconds);
    return std::nullopt;
}

std::optional<QString> IndexDateRows::utcYearText(size_t at) const
{
    if (const std::optional<int> year = arithmeticUTCYear(m_rows[at].seconds))
        return QString::number(*year);
    if (const auto shell = m_shellYears.constFind(at); shell != m_shellYears.cend() && !shell->second.isEmpty())
        return QString::fromUtf8(shell->second);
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

IndexDateRows::IndexDateRows(const QByteArray& output)
{
    m_rows.reserve(size_t(output.count('\n')) + 1);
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
        const std::optional<qint64> rowID = integerField(fields[0]);
        const std::optional<qint64> mailbox = integerField(fields[2]);
        const std::optional<qint64> seconds = fields[3].isEmpty() ? std::optional<qint64>(0) : integerField(fields[3]);
        if (!rowID || !mailbox || !seconds || (*seconds != 0 && !arithmeticUTCYear(*seconds)))
            return;
        if (!fields[4].isEmpty() || !fields[5].isEmpty())
            m_shellYears.insert(m_rows.size(), {fields[4].toByteArray(), fields[5].toByteArray()});
        m_rows.push_back({*rowID, integerField(fields[1]).value_or(0), *mailbox, *seconds});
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
