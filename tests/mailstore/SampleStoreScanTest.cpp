#include "mailstore/AttachmentNames.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/ScanPipeline.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace MailDataScanner;

namespace {

struct IndexRow {
    QString mailboxURL;
    qint64 date = 0;
    qint64 size = 0;
    QStringList attachmentNames;
};

// The index read here directly, as the oracle of the scan.
QHash<qint64, IndexRow> indexRows(const QString& indexPath)
{
    QHash<qint64, IndexRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(indexPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    const char* sql = "SELECT m.ROWID, mb.url, COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), "
                      "NULLIF(m.date_sent,0), 0), m.size, (SELECT GROUP_CONCAT(name, char(31)) FROM attachments a "
                      "WHERE a.message = m.ROWID) FROM messages m JOIN mailboxes mb ON mb.ROWID = m.mailbox";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        const auto text = [&](int column) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        };
        rows.insert(sqlite3_column_int64(statement, 0),
            {text(1), sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3),
                text(4).split(QChar(0x1f), Qt::SkipEmptyParts)});
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

} // namespace

// The store that tw-sample-store builds by default (several accounts, Chinese
// folder names, local mailboxes, partial and server-only messages, odd real
// world messages): every message file the index names is listed once, with
// its account, mailbox, year, size and attachments.
TEST(SampleStoreScan, EveryLocalMessageIsListedRight)
{
    const QString tool = QCoreApplication::applicationDirPath() + "/../tools/tw-sample-store";
    if (!QFileInfo(tool).isExecutable())
        GTEST_SKIP() << "tw-sample-store not built";
    QTemporaryDir home;
    QProcess build;
    build.start(tool, {home.path()});
    ASSERT_TRUE(build.waitForFinished(60000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();

    const QString mailRoot = home.path() + "/Library/Mail";
    const QHash<qint64, IndexRow> rows = indexRows(envelopeIndexPath(mailRoot));
    ASSERT_FALSE(rows.isEmpty());

    ScanParameters parameters;
    parameters.rootURL = mailRoot;
    QHash<QString, MailMessageRecord> records;
    {
        ScanStream stream = scanBatches(parameters);
        while (auto batch = stream.next()) {
            // The index's rows whose file is gone make no record, so a batch
            // can say that every record's file was found, and the scan's
            // count of messages on this machine takes it at its word.
            EXPECT_TRUE(batch->filesFound);
            for (const MailMessageRecord& record : batch->records) {
                EXPECT_FALSE(records.contains(record.id)) << qPrintable(record.id);
                EXPECT_TRUE(record.isLocallyAvailable()) << qPrintable(record.id);
                records.insert(record.id, record);
            }
        }
    }

    static const QRegularExpression rowFile(QStringLiteral("^([0-9]+)\\.emlx$"));
    int expected = 0;
    for (QDirIterator it(mailRoot, {"*.emlx"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QRegularExpressionMatch match = rowFile.match(it.fileName());
        const auto row = rows.constFind(match.hasMatch() ? match.captured(1).toLongLong() : -1);
        if (path.contains("/Attachments/") || row == rows.cend()) {
            EXPECT_FALSE(records.contains(path)) << qPrintable(path);
            continue;
        }
        ++expected;
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(records.contains(path));
        const MailMessageRecord& record = records.value(path);

        const QString accountFolder = path.mid(mailRoot.size() + 1).section('/', 1, 1);
        EXPECT_TRUE(row->mailboxURL.contains(accountFolder, Qt::CaseInsensitive));
        QString mailbox = QUrl::fromPercentEncoding(row->mailboxURL.section('/', -1, -1, QString::SectionSkipEmpty).toUtf8());
        mailbox.remove(".mbox");
        EXPECT_EQ(record.mailbox, mailbox);
        // A message without a usable date is listed all the same, undated.
        if (row->date >= 1 && row->date <= 253402300799) {
            ASSERT_TRUE(record.date.has_value());
            EXPECT_EQ(record.date->date().year(), QDateTime::fromSecsSinceEpoch(row->date, Qt::UTC).date().year());
        } else {
            EXPECT_FALSE(record.date.has_value());
        }
        EXPECT_EQ(record.messageSize, row->size > 0 ? row->size : QFileInfo(path).size());

        // Every indexed name that is not an image, and every attachment file
        // beside the message that is not a small image.
        QSet<QString> names;
        for (const MailAttachmentRecord& attachment : record.attachments)
            names.insert(attachment.fileName.toLower());
        for (const QString& name : row->attachmentNames) {
            const QString cleaned = cleanAttachmentName(name);
            if (!cleaned.isEmpty() && !isImageAttachment(cleaned)) {
                EXPECT_TRUE(names.contains(cleaned.toLower())) << qPrintable(cleaned);
            }
        }
        const QString folder = QFileInfo(path).absolutePath() + "/../Attachments/" + match.captured(1);
        for (QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories); files.hasNext();) {
            files.next();
            if (!isImageAttachment(files.fileName()) || files.fileInfo().size() >= 500000) {
                EXPECT_TRUE(names.contains(cleanAttachmentName(files.fileName()).toLower())) << qPrintable(files.fileName());
            }
        }
    }
    EXPECT_GT(expected, 50);
    EXPECT_EQ(records.size(), expected);
}
