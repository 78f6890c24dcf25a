/*
 * Checks the short text shown for a message, from parsing a message string to asking a worker
 * process and falling back to the file. The helpers build MIME text in memory or write it to a
 * temporary directory as an emlx file. The string tests cover which part is chosen, how it is
 * cleaned and where it is cut. The corruption test fixes the rule that the last test relies on: a
 * worker's answer that looks corrupt is dropped and the file is read instead.
 */
#include "mailstore/BodyPreviews.h"

#include "mailstore/MessageFile.h"
#include "support/FakeWorker.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace MailDataScanner;

namespace {

// The boundary is "b" and the number of parts, so two parts are separated by "--b2" and closed by
// "--b2--". A multipart placed inside another with the same number of parts would share its
// boundary. The parts are appended after arg() has run, so percent signs in them are left alone.
QString multipart(const QString& type, const QStringList& parts)
{
    QString text = QStringLiteral("Subject: x\r\nContent-Type: %1; boundary=\"b%2\"\r\n\r\n").arg(type).arg(parts.size());
    for (const QString& part : parts)
        text += QStringLiteral("--b%1\r\n").arg(parts.size()) + part + QStringLiteral("\r\n");
    return text + QStringLiteral("--b%1--\r\n").arg(parts.size());
}

// The result has no line break at its end; the caller adds the one that must precede the next
// boundary line.
QString part(const QString& type, const QString& body, const QString& disposition = {})
{
    QString header = QStringLiteral("Content-Type: ") + type + QStringLiteral("\r\n");
    if (!disposition.isEmpty())
        header += QStringLiteral("Content-Disposition: ") + disposition + QStringLiteral("\r\n");
    return header + QStringLiteral("\r\n") + body;
}

// A message whose only text part lies `depth` levels of multipart below it.
QString nested(int depth, const QString& text)
{
    QString entity = part("text/plain", text);
    // Wraps from the inside out: with a depth of 3 the text goes into n3, that into n2 and that
    // into n1, the outermost. Each level needs its own boundary, or an inner closing line would
    // end the outer multipart too.
    for (int level = depth; level > 0; --level) {
        const QString boundary = QStringLiteral("n%1").arg(level);
        entity = QStringLiteral("Content-Type: multipart/mixed; boundary=\"%1\"\r\n\r\n--%1\r\n").arg(boundary) + entity
            + QStringLiteral("\r\n--%1--\r\n").arg(boundary);
    }
    // No blank line follows the subject, so the outermost Content-Type still belongs to the
    // message's own header.
    return QStringLiteral("Subject: deep\r\n") + entity;
}

// The file is closed, and so flushed, when the function returns, before the caller uses the path.
// The check is EXPECT_TRUE because the ASSERT macros of GoogleTest work only in functions that
// return void.
QString messageFile(const QTemporaryDir& dir, const QString& name, const QByteArray& rfc822)
{
    const QString path = dir.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Fixtures::emlxFile(rfc822, QDateTime::currentDateTimeUtc()));
    return path;
}

} // namespace

TEST(BodyPreviews, TextOfAMessage)
{
    const QString longChinese = QString(300, QChar(0x4E2D));
    // 290 user-perceived characters of two code units each (emoji), and of a
    // letter with a combining accent: the cut never splits one.
    QString emoji;
    for (int i = 0; i < 290; ++i)
        emoji += QString::fromUtf8("😀");
    const QString accented = QString::fromUtf8("e\u0301").repeated(290);
    struct Case {
        const char* name;
        QString message;
        QString expected;
    };
    // The limit counts user-perceived characters while left() counts UTF-16 units, so 280 emoji or
    // accented letters are 560 units. A cut made by units would keep only 140 of them. Plain text
    // is chosen even when HTML comes first, and a text part marked as an attachment is passed
    // over. The fixed placeholder stands in where no body is found and also where the body cleans
    // to nothing.
    const QList<Case> cases{
        {"plain after HTML", multipart("multipart/alternative", {part("text/html", "<p>网页</p>"), part("text/plain", "纯文本")}),
            "纯文本"},
        {"HTML only", multipart("multipart/alternative", {part("text/html", "<style>p{}</style><p>Hello&amp;bye</p>")}),
            "Hello&bye"},
        {"text part as attachment", multipart("multipart/mixed", {part("text/plain", "notes", "attachment; filename=a.txt"),
                                                                    part("text/html", "<b>body</b>")}),
            "body"},
        {"forwarded message searched", multipart("multipart/mixed", {part("message/rfc822", "Subject: inner\r\n\r\nInner text")}),
            "Inner text"},
        {"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\nx", "暂无正文预览"},
        {"depth 3 found", nested(3, "deep text"), "deep text"},
        {"depth 4 not found", nested(4, "too deep"), "暂无正文预览"},
        {"no blank line", "Subject: only a header", "暂无正文预览"},
        {"cleans to nothing", "Subject: x\r\nContent-Type: text/html\r\n\r\n<p> </p>", "暂无正文预览"},
        {"Chinese cut at 280", "Subject: x\r\n\r\n" + longChinese, longChinese.left(280)},
        {"emoji cut at 280", "Subject: x\r\n\r\n" + emoji, emoji.left(560)},
        {"combining marks cut at 280", "Subject: x\r\n\r\n" + accented, accented.left(560)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(previewTextFromMessage(test.message), test.expected);
    }
}

// A mailing list's footer appended after the encoded part: the preview reads
// the decoded text and the footer, never the Base64.
TEST(BodyPreviews, ABase64BodyFollowedByAListFooterIsDecoded)
{
    // The footer line is not part of the encoded data, yet it stands in the same body, so decoding
    // has to stop at the padding and carry the rest over as text.
    const QString message = QStringLiteral(
        "Subject: x\r\nContent-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nu8bJvcLD0865pcLUo7rI/czswb3N7bXE0NCzzLCyxcXI58/CoaM=\r\nTravel mailing list\r\n");
    EXPECT_EQ(previewTextFromMessage(message), u"黄山旅游攻略：三天两晚的行程安排如下。\nTravel mailing list"_qs);
}

TEST(BodyPreviews, RealMessagesFromTheMailCorpora)
{
    const QString root = QStringLiteral("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/mail/");
    if (!QFile::exists(root))
        GTEST_SKIP() << "enmime test data not installed";
    struct Case {
        const char* file;
        const char* prefix;
    };
    const Case cases[]{
        {"mime-alternative.raw", "Section one"},
        {"html-only-inline.raw", "Test of HTML section"},
        {"quoted-printable-mime.raw", "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Nullam venenatis ante"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        QFile file(root + test.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString preview = previewTextFromMessage(*decodeEmlx(file.readAll()));
        EXPECT_TRUE(preview.startsWith(QString::fromUtf8(test.prefix))) << qPrintable(preview);
        // size() counts UTF-16 units, never fewer than the user-perceived characters, so this is
        // at least as strict as the limit itself.
        EXPECT_LE(preview.size(), previewCharacterLimit);
        EXPECT_FALSE(previewLooksCorrupt(preview));
    }
}

TEST(BodyPreviews, CorruptPreviewsAndMojibake)
{
    struct Case {
        const char* name;
        QString text;
        bool corrupt;
    };
    // Single letters prove nothing; it takes enough of them together. Adding one more "Ã" to the
    // row that passes makes the next one corrupt, and four signs such as "£º»¼" suffice. "A" with
    // a combining tilde counts like the composed "Ã", while the run of lower-case accented
    // letters, ordinary in Western text, does not count as corrupt.
    const QList<Case> cases{
        {"loading placeholder", lazyPreviewPlaceholder(), true},
        {"empty", "", false},
        {"ordinary Chinese", "您好，附件是本季度的报告。", false},
        {"MIME header any case", "see CONTENT-Type: text/plain", true},
        {"transfer encoding", "Content-Transfer-Encoding: base64", true},
        {"multi-part preamble", "This is a multi-part message in MIME format.", true},
        {"style sheet", "BODY{margin:0}", true},
        {"editor class", ".HtmlArea", true},
        {"spell-check marks", "WaveLine", true},
        {"font rule", "FONT:10pt Arial", true},
        {"three mojibake letters", QString::fromUtf8("ä½ å¥½ Ã©"), false},
        {"four mojibake letters", QString::fromUtf8("ä½ å¥½ Ã© Ã"), true},
        {"signs of the set", QString::fromUtf8("£º»¼"), true},
        {"decomposed letter counts", QString::fromUtf8("A\u0303A\u0303A\u0303A\u0303"), true},
        {"letters outside the set", QString::fromUtf8("àáâãäåæç"), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(previewLooksCorrupt(test.text), test.corrupt);
    }
    EXPECT_EQ(lazyPreviewPlaceholder(), "正在加载正文预览...");
    EXPECT_EQ(emptyBodyPreviewPlaceholder(), "暂无正文预览");
}

TEST(BodyPreviews, WorkerTextFirstThenTheFile)
{
    // The worker's answer depends on the file's name; "fail" makes it exit
    // with an error.
    FakeWorker fake(QStringLiteral(R"PY(
import json, sys
request = json.loads(sys.stdin.buffer.read())
path = request.get('file_path', '')
answers = {'good': 'x' * 300, 'empty': '', 'mime': 'Content-Type: text/plain', 'mojibake': 'Ã¤Ã¶Ã¼Ã©'}
name = path.rsplit('/', 1)[-1].split('.')[0]
if name not in answers:
    sys.exit(3)
sys.stdout.write(json.dumps({'ok': True, 'preview': answers[name]}))
)PY"));
    QTemporaryDir dir;
    // Every file holds this same body, so seeing its text in a result proves that the file was
    // read and not the worker's answer used.
    const QByteArray body = "Subject: s\r\n\r\nText read here.";
    struct Case {
        const char* name;
        QString expected;
    };
    // An empty answer is accepted as it is, although the file has text. The "mime" and "mojibake"
    // answers are turned down by the corruption check, the latter for its four "Ã", and "fail"
    // gives no answer at all.
    const Case cases[]{
        {"good", QString(300, QLatin1Char('x'))}, // as the worker gave it, not cut
        {"empty", ""},
        {"mime", "Text read here."},
        {"mojibake", "Text read here."},
        {"fail", "Text read here."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(previewText(messageFile(dir, QString::fromLatin1(test.name) + ".emlx", body)), test.expected);
    }
    // The fake has no answer for this name and no such file exists, so the caller gets an error
    // instead of a placeholder text.
    EXPECT_THROW(previewText(dir.path() + "/fail-missing.emlx"), MessageFileReadError);

    // A FIFO under a message's name is turned away before the worker (which
    // would answer for "good") is asked, and nothing waits on it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path() + "/fifo/good.emlx").constData(), 0600), 0);
    // Caught by hand because the status has to be checked as well as the type of the exception.
    try {
        previewText(dir.path() + "/fifo/good.emlx");
        ADD_FAILURE() << "expected a read error";
    } catch (const MessageFileReadError& error) {
        EXPECT_EQ(error.status(), RegularFileRead::Status::notRegular);
    }
}
