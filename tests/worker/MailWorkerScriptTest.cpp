// The client together with the real "mail_worker.py" on real mail: the
// Python standard library's email corpus and inline messages in Chinese
// charsets.
#include "worker/MailWorkerClient.h"
#include "support/PythonEmailCorpus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace MailWorkerClient;

namespace {

// Resolved once during static initialisation, before a test runs. The folder may be absent, so the
// tests that read it check for it first and skip.
const QString stdlibCorpus = Fixtures::pythonEmailCorpus();
// Both marks lie in Unicode's private use area, which has no standard characters, so ordinary mail
// text is unlikely to contain them. The expected texts put one on each side of the word QUOTE or
// SIG.
const QChar quoteMark(0xF0F1);
const QChar signatureMark(0xF0F0);

// Subject "测试邮件", a GB2312-labelled body with a character only GBK has,
// and attachments named by encoded words and by RFC 2231 (with continuations).
const QByteArray chineseMessage = R"(From: zhang@example.cn
Subject: =?GB2312?B?suLK1NPKvP4=?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain; charset="gb2312"
Content-Transfer-Encoding: base64

xOO6w6Osx+uy6crVuL28/qGj1uzpRrv5
--b1
Content-Type: application/pdf; name="=?GB2312?B?sai45i5wZGY=?="
Content-Disposition: attachment; filename="=?GB2312?B?sai45i5wZGY=?="
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--b1
Content-Type: application/octet-stream
Content-Disposition: attachment;
 filename*0*=utf-8''%E5%90%88%E5%90%8C;
 filename*1*=%E8%8D%89%E6%A1%88.docx
Content-Transfer-Encoding: base64

AAECAwQ=
--b1--
)";

// The signature separator is two hyphens and a space. The expected text further down has the
// hyphens without that space.
const QByteArray quotedReply = "From: a@example.com\nSubject: Re: plan\nContent-Type: text/plain; charset=utf-8\n\n"
                               "好的，周二见。\n\n-- \n李四\n\n在 2024年1月1日 10:00，张三 <zhang@example.cn> 写道：\n> 周二可以吗？\n";

const QByteArray htmlOnly = "From: a@example.com\nSubject: html\nContent-Type: text/html; charset=utf-8\n\n"
                            "<html><head><style>p{color:red}</style></head><body><p>Fish &amp; chips</p>"
                            "<blockquote type=\"cite\">older</blockquote></body></html>\n";

// Wraps a message as a byte count on its own line, the message, then a property list. The count is
// in bytes, not characters, so Chinese text in UTF-8 counts about three per character. A reader
// has to stop after that many bytes, or the property list would become part of the body.
QByteArray emlx(const QByteArray& message)
{
    return QByteArray::number(message.size()) + '\n' + message
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
}

class RealWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two paths are looked up only for the exception they throw when something is not
        // found; their values are dropped. Skipping in SetUp keeps the test body from running.
        try {
            pythonRuntimePath();
            workerScriptPath();
        } catch (const WorkerError& error) {
            GTEST_SKIP() << error.what();
        }
    }

    // Returns the full path for handing to the client. The QFile closes as the function returns,
    // so its bytes are flushed before a worker opens the path. The check is EXPECT because ASSERT
    // needs a function that returns void.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(RealWorker, PreviewReadsGbkTextUnderAGb2312Label)
{
    EXPECT_EQ(previewText(write("1.emlx", emlx(chineseMessage))), QStringLiteral("你好，请查收附件。朱镕基"));
    // The style rule and the cited blockquote are both absent from the preview. The batch test
    // below gets the blockquote text from the same message, behind a quote mark.
    EXPECT_EQ(previewText(write("2.eml", htmlOnly)), QStringLiteral("Fish & chips"));
}

TEST_F(RealWorker, AttachmentListAndBytesRoundTrip)
{
    const QString path = write("1.emlx", emlx(chineseMessage));
    Session session;
    const QList<Attachment> attachments = session.attachments(path);
    // Fatal on a mismatch, because the next checks index both elements.
    ASSERT_EQ(attachments.size(), 2);
    // The name is the decoded form of the encoded word. The size is that of the decoded content:
    // 12 base64 characters without padding give 9 bytes.
    EXPECT_EQ(attachments[0], (Attachment{QStringLiteral("报告.pdf"), QStringLiteral("application/pdf"), 9}));
    EXPECT_EQ(attachments[1],
        (Attachment{QStringLiteral("合同草案.docx"), QStringLiteral("application/octet-stream"), 5}));
    EXPECT_EQ(attachmentData(QStringLiteral("报告.pdf"), path), QByteArray("%PDF-1.4\n"));
    // The length 5 must be given: the first byte is zero, and a QByteArray built from the bare
    // literal would end there and be empty.
    EXPECT_EQ(attachmentData(QStringLiteral("合同草案.docx"), path), QByteArray("\x00\x01\x02\x03\x04", 5));
    // A name that matches no attachment is an empty result, not an exception.
    EXPECT_EQ(attachmentData(QStringLiteral("没有.pdf"), path), std::nullopt);
    session.close();
}

TEST_F(RealWorker, SessionListsAttachmentsOfRealMail)
{
    if (!QDir(stdlibCorpus).exists())
        GTEST_SKIP() << "the Python email test corpus is not installed";
    struct Case {
        const char* file;
        QStringList names;
    };
    const Case cases[] = {
        {"msg_01.txt", {}},
        {"msg_07.txt", {"dingusfish.gif"}},
        {"msg_22.txt", {"wibble.JPG", "wibble2.JPG"}},
        {"msg_45.txt", {"signature.asc"}},
    };
    Session session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QStringList names;
        for (const Attachment& attachment : session.attachments(stdlibCorpus + '/' + c.file))
            names.append(attachment.fileName);
        EXPECT_EQ(names, c.names);
    }
    // Every message of the corpus gets an answer, and the session stays usable.
    const QStringList files = QDir(stdlibCorpus).entryList({"msg_*.txt"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_NO_THROW(session.attachments(stdlibCorpus + '/' + file));
    }
    // With both counts at zero, no request failed and no replacement worker was needed over the
    // whole corpus.
    EXPECT_EQ(session.failedRequestCount(), 0);
    EXPECT_EQ(session.relaunchCount(), 0);
}

TEST_F(RealWorker, BodyTextBatchMarksQuotesAndSignaturesAndSkipsBadFiles)
{
    const QString reply = write("reply.eml", quotedReply);
    const QString html = write("html.emlx", emlx(htmlOnly));
    const QString missing = folder.filePath("missing.emlx");
    const QString notAFile = folder.path();
    // The missing path stands between two good ones, so this also shows that a bad file does not
    // end the batch early.
    const QHash<QString, QString> texts = bodyTextBatch({reply, missing, html, notAFile});
    // The size is what proves that the bad paths have no entry, since value() would return an
    // empty string for them either way.
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.value(reply),
        QStringLiteral("好的，周二见。\n\n") + signatureMark + QStringLiteral("SIG") + signatureMark
            + QStringLiteral("--\n李四\n\n") + quoteMark + QStringLiteral("QUOTE") + quoteMark
            + QStringLiteral("在 2024年1月1日 10:00，张三 <zhang@example.cn> 写道：\n> 周二可以吗？"));
    EXPECT_EQ(texts.value(html),
        QStringLiteral("Fish & chips\n\n") + quoteMark + QStringLiteral("QUOTE") + quoteMark + QStringLiteral("older"));
}

TEST_F(RealWorker, BodyTextBatchOverTheCorpusAnswersEveryPath)
{
    if (!QDir(stdlibCorpus).exists())
        GTEST_SKIP() << "the Python email test corpus is not installed";
    QStringList paths;
    for (const QString& file : QDir(stdlibCorpus).entryList({"msg_*.txt"}, QDir::Files, QDir::Name))
        paths.append(stdlibCorpus + '/' + file);
    const QHash<QString, QString> texts = bodyTextBatch(paths);
    // File names in one folder are unique, so no two paths share a key and the sizes can be
    // compared directly.
    EXPECT_EQ(texts.size(), paths.size());
    // Guards against a hollow pass: empty texts, or an empty file list, would satisfy the size
    // check alone.
    EXPECT_TRUE(texts.value(stdlibCorpus + "/msg_01.txt").contains("Hi,"));
}
