// Messages shaped as real mail is, archived into a location and indexed by the
// rebuild with the real message worker: every word a reader sees in them is in
// the indexed text and found by a search.
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "archive/MailSearchIndexRebuild.h"
#include "records/CorvaneModels.h"
#include "worker/MailWorkerClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Looks the text up by exact match in a small fixed table. A text that isn't listed yields an
// empty array, with no error here: the message would then be built without the word, and the
// checks for it would fail further down. A new Chinese phrase for a GB case therefore needs its
// own entry first.
QByteArray gb(const char* utf8)
{
    // Qt has no GB 2312 codec of its own; the worker's tests build such bytes
    // in Python, here they are spelt out.
    static const QHash<QString, QByteArray> known{
        {QStringLiteral("本月度报告请查收"), QByteArray::fromHex("b1bed4c2b6c8b1a8b8e6c7ebb2e9cad5")},
        {QStringLiteral("会议纪要在附件"), QByteArray::fromHex("bbe1d2e9bccdd2aad4dab8bdbcfe")},
        {QStringLiteral("季度报告"), QByteArray::fromHex("bcbeb6c8b1a8b8e6")},
        {QStringLiteral("请查收附件"), QByteArray::fromHex("c7ebb2e9cad5b8bdbcfe")},
    };
    return known.value(QString::fromUtf8(utf8));
}

// The words are given as a reader would see them once transfer encoding, character set and markup
// are undone, not as they stand in the raw bytes.
struct Case {
    const char* name;
    QByteArray message;
    QStringList words;
};

QList<Case> realShapedMessages()
{
    // Each case hides its words behind one obstacle. In the mixed message, for instance,
    // "appro=\r\nved." holds a quoted-printable soft line break, so "budget is approved" is found
    // only if the two halves are joined without a gap. The delivery report spreads its words over
    // two parts, the plain text and the returned headers.
    return {
        {"HTML only, the charset named only in a meta tag",
         "From: a@example.cn\r\nSubject: report\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n"
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
         "<style>td{font-size:14px}</style></head><body><table><tr><td>"
             + gb("季度报告") + "</td><td>Quarterly figures</td></tr></table></body></html>\r\n",
         {"季度报告", "Quarterly figures"}},
        {"HTML only, its head never closed",
         "From: a@example.com\r\nSubject: notice\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><head><meta charset=\"utf-8\"><title>Notice</title>\r\n<p>Maintenance window on Sunday</p></html>\r\n",
         {"Maintenance window"}},
        {"mixed plain and HTML parts, the word only in the HTML one",
         "From: a@example.com\r\nSubject: minutes\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
         "See the minutes below.\r\n--mix\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>Decisions: the budget is appro=\r\nved.</p>\r\n"
         "<p>=E4=BC=9A=E8=AE=AE=E7=BA=AA=E8=A6=81</p>\r\n--mix--\r\n",
         {"See the minutes", "budget is approved", "会议纪要"}},
        {"gb2312 HTML with invalid byte sequences",
         "From: a@example.cn\r\nSubject: monthly\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=gb2312\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n<html><body><p>"
             + gb("本月度报告请查收") + "</p>\r\n<p>\xff\xfe\x80</p>\r\n<p>" + gb("会议纪要在附件")
             + "</p></body></html>\r\n",
         {"本月度报告请查收", "会议纪要在附件"}},
        {"GB text under a Latin-1 label",
         "From: a@example.cn\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
             + gb("请查收附件") + "\r\n",
         {"请查收附件"}},
        {"UTF-8 text under a GB 2312 label",
         "From: a@example.cn\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n"
             + QByteArray("你好，会议纪要").toBase64() + "\r\n",
         {"会议纪要"}},
        {"delivery report with the undelivered message's headers",
         "From: MAILER-DAEMON@example.com\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"rep\"\r\n\r\n"
         "--rep\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nYour message could not be delivered.\r\n"
         "--rep\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
         "Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
         "--rep\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: alice@example.com\r\nTo: bob@example.org\r\n"
         "Subject: Invoice for September\r\nDate: Mon, 2 Sep 2024 10:00:00 +0000\r\n--rep--\r\n",
         {"could not be delivered", "Invoice for September"}},
    };
}

} // namespace

TEST(SearchIndexRealMail, EveryWordOfRealShapedMessagesIsIndexedAndFound)
{
    try {
        // Both calls are made only for the WorkerError they may throw; their results are dropped.
        // Without a Python runtime or the worker script the test is skipped with the reason
        // instead of failing.
        MailWorkerClient::pythonRuntimePath();
        MailWorkerClient::workerScriptPath();
    } catch (const MailWorkerClient::WorkerError& error) {
        GTEST_SKIP() << error.what();
    }
    QTemporaryDir folder;
    const QList<Case> cases = realShapedMessages();
    EmailArchiveIndex index = EmailArchiveIndex::empty();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        ArchivedEmailRecord record;
        // The id does triple duty: for the first case "real-0" names the record, the file
        // 2024/account/real-0.eml and the key by which the body and the search hits are looked up
        // below.
        record.id = QStringLiteral("real-%1").arg(i);
        // A neutral subject, unlike the one in the message, so that a hit such as "Invoice for
        // September" can't come from the record's subject.
        record.subject = QStringLiteral("message %1").arg(i);
        record.emlRelativePath = QStringLiteral("2024/account/%1.eml").arg(record.id);
        record.archivedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        record.sourceCopyCount = 1;
        record.sourceCopiesIdentical = true;
        index.records.append(record);
        const QString path = folder.path() + u'/' + record.emlRelativePath;
        // QFile::open creates no missing folders, so the path must exist first. mkpath also
        // succeeds when it is already there, as it is from the second case on.
        QDir().mkpath(QFileInfo(path).path());
        // Declared inside the loop, so its destructor flushes and closes each message before the
        // rebuild runs.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cases.at(i).message);
    }
    // Saved once all records are in: the rebuild is handed only the folder and has to find the
    // records and messages there.
    MailEmailArchiver::saveIndex(index, folder.path());

    const MailEmailArchiver::SearchIndexRebuildResult result =
        MailEmailArchiver::rebuildSearchIndex(folder.path(), true, {}, {});
    ASSERT_EQ(result.items, cases.size());
    const auto database = MailSearchIndex::open(folder.path());
    ASSERT_TRUE(database);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).name);
        const QString id = index.records.at(i).id;
        // A record without an indexed body becomes an empty string, so the checks below fail with
        // a readable message instead of reading an empty optional.
        const QString body = database->body(id).value_or(QString());
        for (const QString& word : cases.at(i).words) {
            // The two checks are separate because they can fail apart: the first shows that the
            // text was decoded properly, the second that a query for the same phrase leads back to
            // this record.
            EXPECT_TRUE(body.contains(word)) << word.toStdString() << " not in: " << body.toStdString();
            EXPECT_TRUE(database->search(word).contains(id)) << word.toStdString();
        }
    }
}
