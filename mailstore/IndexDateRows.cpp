/*
 * Builds the SQL text that reads message dates and mailbox URLs from the index, and parses the
 * shell's printed output into typed values. Each parser splits the output into lines without
 * copying it, then passes number fields through one strict integer parser. A line that does not
 * fit is skipped rather than failing the whole read, so a result can hold fewer entries than the
 * output has lines. The year functions work on the parsed seconds and check their range before
 * converting.
 */
#include "mailstore/IndexDateRows.h"

#include "mailstore/IndexQueryRunners.h"
#include "mailstore/IndexMessageDate.h"
#include "platform/LocalYears.h"
#include "records/MessageYear.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace MailDataScanner {
namespace {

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
        // Without a final line feed, end equals rest.size(), and end + 1 would slice past the
        // view; the clamp leaves it empty and ends the loop.
        rest = rest.sliced(std::min(end + 1, rest.size()));
    }
}

} // namespace

std::optional<qint64> integerField(QByteArrayView field)
{
    // std::from_chars accepts a leading minus but no plus, so one plus is removed first.
    if (field.startsWith('+'))
        field = field.sliced(1);
    if (field.isEmpty() || field.startsWith('+'))
        return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The end check rejects partial parses: "12a" stops at the "a". A number too large for qint64
    // sets error instead.
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

QString indexDateRowsStatement()
{
    // The mailbox is printed from the mailboxes table, whose row ids are
    // integers; the date's seconds are worked out here into years, at a
    // fraction of what the shell's date functions cost.
    return QStringLiteral(
               "SELECT m.ROWID, CASE WHEN typeof(m.message_id) = 'integer' THEN m.message_id END, mb.ROWID,\n"
               "       %1\n"
               "FROM messages m\n"
               "JOIN mailboxes mb ON mb.ROWID = m.mailbox;")
        .arg(indexDateSecondsSQL());
}

int messageYearOf(const IndexDateRows::Row& row, const MessageYear::Reader& years)
{
    return isIndexDateSecond(row.seconds) ? years.ofSeconds(row.seconds) : MessageYear::none;
}

std::optional<int> utcYearOfIndexDate(qint64 seconds)
{
    if (!isIndexDateSecond(seconds))
        return std::nullopt;
    return Platform::utcCivilDate(seconds).year;
}

IndexDateRows::IndexDateRows(const QByteArray& output)
{
    // An upper bound: one row per line feed, plus a last line that may lack one.
    m_rows.reserve(size_t(output.count('\n')) + 1);
    forEachLine(output, [&](QByteArrayView line) {
        std::array<QByteArrayView, 4> fields;
        size_t count = 0;
        for (; count < fields.size(); ++count) {
            const qsizetype bar = line.indexOf('|');
            fields[count] = bar < 0 ? line : line.first(bar);
            if (bar < 0)
                break;
            line = line.sliced(bar + 1);
        }
        // The break leaves count at the last field's index, so "5|9|2|100" ends at 3. Three fields
        // end at 2 and five run the loop out at 4; both are dropped.
        if (count != fields.size() - 1)
            return;
        const std::optional<qint64> rowID = integerField(fields[0]);
        const std::optional<qint64> mailbox = integerField(fields[2]);
        if (!rowID || !mailbox)
            return;
        // What is not a date keeps its row, undated.
        const qint64 seconds = integerField(fields[3]).value_or(0);
        m_rows.push_back(
            {*rowID, integerField(fields[1]).value_or(0), *mailbox, isIndexDateSecond(seconds) ? seconds : 0});
    });
}

std::vector<qint64> integerColumn(const QByteArray& output)
{
    std::vector<qint64> values;
    forEachLine(output, [&values](QByteArrayView line) {
        // Skipped lines leave no gap, so a value's position is not its line number.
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
        // A repeated mailbox id keeps the last URL, since insert replaces the earlier one.
        if (mailbox && url)
            urls.insert(*mailbox, *url);
    });
    return urls;
}

} // namespace MailDataScanner
