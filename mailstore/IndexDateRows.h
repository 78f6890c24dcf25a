#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace MessageYear {
class Reader;
}

// Every message row of the mail client's index, with what the year counts
// and the restore-scan report read of it. Reading them is most of the work of
// both: a scan reads them once, for its report at its start and the year
// counts after it.
namespace MailDataScanner {

// The statement: for every message of a mailbox, its row, message id,
// mailbox and date in whole seconds (0 when undated). Each column prints as
// digits alone (a message id that is not an integer as nothing), so that no
// value the index holds can make up a line or a field.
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
        qint64 seconds = 0; // an index date (isIndexDateSecond), or 0 when undated
    };

    explicit IndexDateRows(const QByteArray& output);

    const std::vector<Row>& rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

// A row's year as every year the user reads (MessageYear): its date's local
// calendar year, MessageYear::none when it is undated.
int messageYearOf(const IndexDateRows::Row& row, const MessageYear::Reader& years);

// The UTC year of an index date, as SQLite's strftime('%Y', datetime(seconds,
// 'unixepoch')) gives it; none for what is not an index date.
std::optional<int> utcYearOfIndexDate(qint64 seconds);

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
