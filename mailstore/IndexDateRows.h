#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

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

// The statement: for every message of a mailbox with a date (the first of
// display, received and sent date that is not 0), its row, message id,
// mailbox and date, with the years the shell must work out itself.
QString indexDateRowsStatement();

// The rows of the statement's list output (a line not of its form is left
// out), kept compact: a million of them are held from a scan's start to its
// end.
class IndexDateRows {
public:
    struct Row {
        qint64 rowID = 0;
        qint64 messageID = 0; // 0 also when not an integer
        qint64 mailbox = 0;
        qint64 seconds = 0; // whole seconds from 1970 to 2099, or else 0
    };

    explicit IndexDateRows(const QByteArray& output);

    const std::vector<Row>& rows() const { return m_rows; }
    // The year of row `at`'s date in the local time zone, as the shell's
    // date functions give it ("localtime"); none when they give none.
    std::optional<int> localYear(size_t at, const Platform::LocalYears& localYears) const;
    // The year of row `at`'s date in UTC as the text strftime('%Y',
    // datetime(date, 'unixepoch')) gives; none when it gives NULL.
    std::optional<QString> utcYearText(size_t at) const;

private:
    std::vector<Row> m_rows;
    // The shell's local and UTC years of the few dates not worked out here.
    QHash<size_t, std::pair<QByteArray, QByteArray>> m_shellYears;
};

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
