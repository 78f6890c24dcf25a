#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace Platform {
class LocalYears;
}

// Every dated message row of the mail client's index, with what the year
// counts and the restore-scan report read of it. Reading them is most of the
// work of both: a scan reads them once, for its report at its start and the
// year counts after it.
namespace MailDataScanner {

// The shell's list output of indexDateRowsStatement().
struct IndexDateRows {
    QByteArray output;
};

// The statement: for every message of a mailbox with a date (the first of
// display, received and sent date that is not 0), its row, message id,
// mailbox and date, with the years the shell must work out itself.
QString indexDateRowsStatement();

struct IndexDateRow {
    qint64 rowID = 0;
    std::optional<qint64> messageID; // none when not an integer
    qint64 mailbox = 0;

    // The year of the date in the local time zone, as the shell's date
    // functions give it ("localtime"); none when they give none.
    std::optional<int> localYear(const Platform::LocalYears& localYears) const;
    // The year of the date in UTC as the text strftime('%Y', datetime(date,
    // 'unixepoch')) gives; none when it gives NULL.
    std::optional<QString> utcYearText() const;

    // Whole seconds from 1970 to 2099, or else none.
    std::optional<qint64> seconds;
    // The shell's years, given only for the dates not worked out here.
    QByteArrayView shellLocalYear;
    QByteArrayView shellUTCYear;
};

// Calls take(row) for each well-formed line of the statement's output.
void forEachIndexDateRow(const QByteArray& output, const std::function<void(const IndexDateRow&)>& take);

// The UTC year of whole seconds from 1970 to 2099 (1 to 4102444799) by
// arithmetic, as SQLite's date functions give it; none outside that range.
std::optional<int> arithmeticUTCYear(qint64 seconds);

// The first column of each line of a one-column list output that is an
// integer, in order.
std::vector<qint64> integerColumn(const QByteArray& output);

// The statement that gives each mailbox's URL for mailboxURLs(): in
// hexadecimal, so that no URL text can be taken for a separator or a line.
QString mailboxURLsStatement();
QHash<qint64, QString> mailboxURLs(const QByteArray& output);

// An optional sign and digits, nothing else (a NULL prints as nothing).
std::optional<qint64> integerField(QByteArrayView field);

} // namespace MailDataScanner
