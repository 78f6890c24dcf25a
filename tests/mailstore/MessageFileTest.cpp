/*
 * Follows a message from disk to preview text: a limited prefix is read, its byte-count line cuts
 * out the message, the header is split off and unfolded, and the MIME parts are walked down to
 * readable bodies. Several tests are tables of named inputs, and SCOPED_TRACE puts the name of the
 * row into a failure. The helpers build the wrapped form and the header maps these functions take.
 * Tests on real mail skip themselves when the corpus is not installed.
 */
#include "mailstore/MessageFile.h"
#include "support/PythonEmailCorpus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace MailDataScanner;

namespace {

// Ends in a slash, so relative names are appended directly.
const char* const enmimeData = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/";

// Wraps a message as it is stored: byte count, line feed, message, trailer. The count is taken
// from the QByteArray and so counts bytes, not characters, and it leaves out the trailer.
QByteArray emlx(const QByteArray& message, const QByteArray& trailer = "<?xml version=\"1.0\"?>\n<plist/>\n")
{
    return QByteArray::number(message.size()) + "\n" + message + trailer;
}

// No value means the file could not be opened and lets a test skip; an empty file gives an empty
// array instead.
std::optional<QByteArray> corpusFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Names have to be given in lower case, the form in which headerFields() stores them and the
// decoders look them up.
QHash<QString, QString> fields(std::initializer_list<std::pair<const char*, const char*>> list)
{
    QHash<QString, QString> result;
    for (const auto& [name, value] : list)
        result.insert(name, value);
    return result;
}

} // namespace

TEST(MessageFile, ReadMessagePrefixReadsAtMostTheLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("1.emlx");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
    // Closing writes out the buffered bytes; before that the reader could find the file still
    // empty.
    file.close();
    EXPECT_EQ(readMessagePrefix(path, 4), "0123");
    EXPECT_EQ(readMessagePrefix(path, 100), "0123456789");

    const QString empty = dir.filePath("empty.emlx");
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    // Reading it gives empty data rather than an error, unlike the missing file and the folder
    // below.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(readMessagePrefix(empty, 100), QByteArray());

    EXPECT_THROW(readMessagePrefix(dir.filePath("missing.emlx"), 100), MessageFileReadError);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.emlx"));
    EXPECT_THROW(readMessagePrefix(dir.filePath("folder.emlx"), 100), MessageFileReadError);
}

TEST(MessageFile, DecodeEmlxGivesTheMessageAlone)
{
    const QByteArray message = "Subject: =?UTF-8?B?5L2g5aW9?=\n\n你好\n";
    struct Case {
        const char* name;
        QByteArray data;
        QString expected;
    };
    // 你好 is six bytes in UTF-8, so the first four hold 你 and one stray byte of 好. That byte has to
    // be dropped without pushing the whole text into the Latin-1 fallback. The count of 999 lies
    // beyond the data and so cuts nothing.
    const QByteArray cutInCharacter = QByteArray("999\n") + "Subject: x\n\n" + QByteArray("你好").left(4);
    // The first line is removed whether or not it is a count, but a text without any line feed
    // stays whole. A CR LF pair does not end that line, so "junk\r\nSubject: a\nrest" is cut at
    // the later lone line feed and leaves "rest". Bytes that are not UTF-8 become one Latin-1
    // character each, which keeps them recoverable for decodedMIMEBody().
    const Case cases[] = {
        {"byte count cuts the plist trailer", emlx(message), QString::fromUtf8(message)},
        {"count beyond a prefix keeps all", "5000\n" + message, QString::fromUtf8(message)},
        {"padded count", "  " + QByteArray::number(message.size()) + " \n" + message + "<plist/>", QString::fromUtf8(message)},
        {"no count: first line dropped", "junk line\nSubject: a\n\nb", "Subject: a\n\nb"},
        {"no line feed: whole text", "Subject: a", "Subject: a"},
        {"CR LF pair is not the line end", "junk\r\nSubject: a\nrest", "rest"},
        {"UTF-8 cut inside a character", cutInCharacter, u"Subject: x\n\n你"_qs},
        {"GB bytes fall to ISO Latin-1", "2\n\xC4\xE3", u"\u00C4\u00E3"_qs},
        {"empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = decodeEmlx(c.data);
        // Has to end the test on failure, because the next line reads the value.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.expected);
    }
}

// The file type has to be settled before any waiting read. Opening a pipe without a writer can
// block for good, and /dev/zero never reaches an end.
TEST(MessageFile, ReadMessagePrefixTurnsAwayWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("7.emlx")).constData(), 0600), 0);
    // The link is judged by its target, a device, so it is refused like the pipe.
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("8.emlx")));
    for (const char* name : {"7.emlx", "8.emlx"}) {
        SCOPED_TRACE(name);
        try {
            readMessagePrefix(dir.filePath(name), 524288);
            // Reached only if nothing was thrown; without it a successful read would pass
            // unnoticed.
            ADD_FAILURE() << "expected a read error";
        } catch (const MessageFileReadError& error) {
            EXPECT_EQ(error.status(), RegularFileRead::Status::notRegular);
            EXPECT_FALSE(error.description().isEmpty());
        }
    }
}

TEST(MessageFile, EmlxLayoutTellsReadableMessagesFromEmptyAndShortOnes)
{
    const QByteArray message = "Subject: a\n\nbody\n"; // 17 bytes
    struct Case {
        const char* name;
        QByteArray data;
        qint64 fileSize;
        EmlxState state;
        qint64 byteCount;
        qsizetype messageStart;
    };
    // A file size of -1 means the data is the whole file; otherwise the data is a prefix of a file
    // that long. The message is complete when its start plus its count fits: 5 + 5000 = 5005 fits
    // into 6000 but not into 4000. The start is the length of the first line, 3 for "17\n" and 6
    // for " 17 \r\n". Without a plain unsigned count both numbers are 0.
    const Case cases[] = {
        {"count and plist trailer", emlx(message), -1, EmlxState::valid, 17, 3},
        {"count exactly to the end", "17\n" + message, -1, EmlxState::valid, 17, 3},
        {"CR LF and blanks around the count", " 17 \r\n" + message, -1, EmlxState::valid, 17, 6},
        {"count of 0", "0\n" + message, -1, EmlxState::emptyMessage, 0, 2},
        {"count of 0 in an otherwise empty file", "0\n", -1, EmlxState::emptyMessage, 0, 2},
        {"count one beyond the end", "18\n" + message, -1, EmlxState::truncated, 18, 3},
        {"count far beyond the end", "999999999\n" + message, -1, EmlxState::truncated, 999999999, 10},
        {"prefix of a file that holds the message", "5000\n" + message, 6000, EmlxState::valid, 5000, 5},
        {"prefix of a file too short for its count", "5000\n" + message, 4000, EmlxState::truncated, 5000, 5},
        {"no count on the first line", "junk\n" + message, -1, EmlxState::noByteCount, 0, 0},
        {"signed count", "+17\n" + message, -1, EmlxState::noByteCount, 0, 0},
        {"no line feed", "17", -1, EmlxState::noByteCount, 0, 0},
        {"empty file", QByteArray(), -1, EmlxState::noByteCount, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmlxLayout layout = emlxLayout(c.data, c.fileSize);
        EXPECT_EQ(layout.state, c.state);
        EXPECT_EQ(layout.byteCount, c.byteCount);
        EXPECT_EQ(layout.messageStart, c.messageStart);
        // Of the states in the table only valid is readable, and it is also the only one without a
        // reason text.
        EXPECT_EQ(layout.readable(), c.state == EmlxState::valid);
        EXPECT_EQ(emlxStateReason(c.state).isEmpty(), c.state == EmlxState::valid);
    }
}

TEST(MessageFile, HeaderFieldsUnfoldAndKeepTheLaterField)
{
    // The first line continues nothing and is ignored. A folded line joins the previous one with a
    // single space, even where it began with a tab. X-Name and X-NAME are one field and the later
    // value replaces the earlier, which leaves three fields.
    const auto header = headerFields(" continuation before any field\r\n"
                                     "Subject: Quarterly\r\n"
                                     " report\r\n"
                                     "X-Name: one\r\n"
                                     "X-NAME: two\r\n"
                                     "Content-Type: multipart/mixed;\r\n"
                                     "\tboundary=\"b1\"");
    EXPECT_EQ(header.value("subject"), "Quarterly report");
    EXPECT_EQ(header.value("x-name"), "two");
    EXPECT_EQ(header.value("content-type"), "multipart/mixed; boundary=\"b1\"");
    EXPECT_EQ(header.size(), 3);
    EXPECT_TRUE(headerFields("").isEmpty());
}

TEST(MessageFile, MimeValuesAndParameters)
{
    // Gives the text before the first semicolon, trimmed but with its case kept, so callers have
    // to lower it before comparing.
    EXPECT_EQ(mimeHeaderValue("  Text/HTML ; charset=utf-8"), "Text/HTML");
    EXPECT_EQ(mimeHeaderValue("text/plain"), "text/plain");
    EXPECT_EQ(mimeHeaderValue(""), "");
    // Empty pieces in front are skipped, so the value is the first piece with content.
    EXPECT_EQ(mimeHeaderValue(";; attachment; filename=a"), "attachment");

    struct Case {
        const char* name;
        const char* parameter;
        const char* value;
        std::optional<QString> expected;
    };
    // Quotes protect a semicolon inside a value, while a bare value ends there and loses its
    // trailing blanks. The name must match as a whole, so xboundary does not supply boundary. A
    // dot in the name stands for itself; as a pattern, a.b would also match axb.
    const Case cases[] = {
        {"any case of the name", "boundary", "multipart/mixed; BOUNDARY=\"abc\"", QString("abc")},
        {"quoted keeps semicolons", "boundary", "multipart/mixed; boundary=\"a;b c\"", QString("a;b c")},
        {"bare value ends at ;", "charset", "text/plain; charset=GBK  ; format=flowed", QString("GBK")},
        {"broken 3D charset kept", "charset", "text/plain; charset=3Dwindows-1252", QString("3Dwindows-1252")},
        {"missing", "boundary", "text/plain; charset=utf-8", std::nullopt},
        {"not inside another name", "boundary", "multipart/mixed; xboundary=q", std::nullopt},
        {"regex characters escaped", "a.b", "x; axb=1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mimeHeaderParameter(c.parameter, c.value), c.expected);
    }
}

TEST(MessageFile, MultipartBodiesSplitAtExactDelimiterLines)
{
    const QString body = "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\none\r\n--b1\r\n\r\ntwo\r\n--b1--\r\nepilogue\r\n";
    // Preamble and epilogue are dropped, and CR LF becomes a plain line feed. The line break
    // before a delimiter belongs to the delimiter, so the first part ends in "one" without one.
    // The second part has no header, and its leading blank line is gone too.
    EXPECT_EQ(splitMIMEParts(body, "b1"), (QStringList{"Content-Type: text/plain\n\none", "two"}));
    // Without a closing delimiter the last part runs to the end of the text and is still returned.
    const QString unclosed = "preamble\n--b1\n\none\n--b1\n\ntwo\n";
    EXPECT_EQ(splitMIMEParts(unclosed, "b1"), (QStringList{"one", "two"}));
    EXPECT_TRUE(splitMIMEParts("no delimiter here\n", "b1").isEmpty());
    // The second line has a trailing blank and is therefore not a delimiter; it stays inside the
    // single part.
    EXPECT_EQ(splitMIMEParts("--b1\none\n--b1 \nstill one\n--b1--", "b1"), (QStringList{"one\n--b1 \nstill one"}));
}

TEST(MessageFile, BodiesDecodeByTransferEncodingAndCharset)
{
    struct Case {
        const char* name;
        QString body;
        QHash<QString, QString> header;
        QString expected;
    };
    // Transfer encoding is undone first and the charset applied to the bytes: "xOO6" and "ww=="
    // join across the line break to C4 E3 BA C3, which is 你好 in GBK. Unencoded text that arrived
    // as Latin-1 is turned back into bytes for the GB, Big5 and ISO-2022-JP labels. Text with
    // characters above U+00FF cannot be Latin-1, so 中文 under a GBK label stays as it is. A body
    // that is not Base64 despite its label is returned unchanged.
    const Case cases[] = {
        {"Base64 in mixed case with GBK", "xOO6\r\nww==\r\n",
         fields({{"content-transfer-encoding", "  BaSe64 "}, {"content-type", "text/plain; charset=GBK"}}), u"你好"_qs},
        {"invalid Base64 keeps the body", "not*base64", fields({{"content-transfer-encoding", "base64"}}),
         "not*base64"},
        {"quoted-printable UTF-8", "caf=C3=A9 =3D ok=\r\nay",
         fields({{"content-transfer-encoding", "quoted-printable"}}), u"café = okay"_qs},
        {"quoted-printable Latin-1", "caf=E9",
         fields(
             {{"content-transfer-encoding", "quoted-printable"}, {"content-type", "text/plain; charset=iso-8859-1"}}),
         u"café"_qs},
        {"8bit GB read as Latin-1 is re-decoded", u"\u00C4\u00E3\u00BA\u00C3"_qs,
         fields({{"content-type", "text/plain; charset=\"gb2312\""}}), u"你好"_qs},
        {"8bit Big5 read as Latin-1 is re-decoded", u"\u00A4\u00A4\u00A4\u00E5"_qs,
         fields({{"content-type", "text/plain; charset=big5"}, {"content-transfer-encoding", "8bit"}}), u"中文"_qs},
        {"7bit ISO-2022-JP", "\x1b$B$3$s$K$A$O\x1b(B", fields({{"content-type", "text/plain; charset=ISO-2022-JP"}}),
         u"こんにちは"_qs},
        {"other charsets unchanged", u"caf\u00E9"_qs, fields({{"content-type", "text/plain; charset=windows-1252"}}),
         u"café"_qs},
        {"UTF-8 text under a GB label kept", u"中文 text"_qs, fields({{"content-type", "text/plain; charset=gbk"}}),
         u"中文 text"_qs},
        // A mailing list's footer appended after the encoded part stays plain
        // text after the decoded body, as mail readers show it.
        {"Base64 GB text with a list footer",
         "u8bJvcLD0865pcLUo7rI/czswb3N7bXE\r\n0NCzzLCyxcXI58/CoaM=\r\n____________\r\nTravel mailing list\r\n",
         fields({{"content-transfer-encoding", "base64"}, {"content-type", "text/plain; charset=gb2312"}}),
         u"黄山旅游攻略：三天两晚的行程安排如下。\n____________\nTravel mailing list"_qs},
        {"unpadded Base64, a blank line, then the footer", "QWdlbmRhIGZvciBGcmlkYXkh\n\nTravel mailing list\n",
         fields({{"content-transfer-encoding", "base64"}}), u"Agenda for Friday!\nTravel mailing list"_qs},
        {"Base64 UTF-8 with the footer straight after",
         "5Lya6K6u5pS55Yiw5ZGo5LqU44CC\n-- \nhttps://lists.example.org/travel\n",
         fields({{"content-transfer-encoding", "base64"}, {"content-type", "text/plain; charset=utf-8"}}),
         u"会议改到周五。\n-- \nhttps://lists.example.org/travel"_qs},
        {"text under a false Base64 label kept", "Dear all,\nthe agenda is below.\n",
         fields({{"content-transfer-encoding", "base64"}}), "Dear all,\nthe agenda is below.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodedMIMEBody(c.body, c.header), c.expected);
    }
}

TEST(MessageFile, QuotedPrintableKeepsUnusableEscapes)
{
    EXPECT_EQ(decodeQuotedPrintableData("a=3Db"), "a=b");
    // An equals sign before a line break, CR LF or LF alone, joins the two lines.
    EXPECT_EQ(decodeQuotedPrintableData("soft=\r\nbreak=\nhere"), "softbreakhere");
    // An escape without two hex digits is kept as written, so malformed mail loses no characters.
    // The same holds for an escape cut off by the end of the data, as in the two lines below.
    EXPECT_EQ(decodeQuotedPrintableData("a=ZZb"), "a=ZZb");
    EXPECT_EQ(decodeQuotedPrintableData("end=4"), "end=4");
    EXPECT_EQ(decodeQuotedPrintableData("end="), "end=");
    // The literal is split because \xFF followed directly by "a" would be read as one longer hex
    // escape.
    EXPECT_EQ(latin1Data(u"\u00FFa"_qs), QByteArray("\xFF" "a"));
    // A character above U+00FF has no Latin-1 byte, so there is no result rather than a
    // replacement character.
    EXPECT_FALSE(latin1Data(u"中"_qs).has_value());
}

TEST(MessageFile, ReferencedMessageIdentifiers)
{
    // Identifiers are lower-cased before duplicates are removed: A@x and a@X become the same a@x,
    // which keeps its first position.
    EXPECT_EQ(normalizedMessageIdentifiers(QString("<A@x> <b@Y>\r\n <a@X>")), (QStringList{"a@x", "b@y"}));
    // Text without angle brackets is taken as one identifier after trimming.
    EXPECT_EQ(normalizedMessageIdentifiers(QString("  Plain@ID ")), (QStringList{"plain@id"}));
    EXPECT_TRUE(normalizedMessageIdentifiers(std::nullopt).isEmpty());
    EXPECT_TRUE(normalizedMessageIdentifiers(QString("<>")).isEmpty());

    // When References holds identifiers, In-Reply-To is not consulted, so i@x does not appear.
    EXPECT_EQ(normalizedReferencedMessageIdentifiers(QString("<r1@x> <r2@x>"), QString("<i@x>")),
              (QStringList{"r1@x", "r2@x"}));
    // In-Reply-To steps in when References yields nothing, and then only its first identifier
    // counts.
    EXPECT_EQ(normalizedReferencedMessageIdentifiers(QString(""), QString("<First@x> <second@x>")),
              (QStringList{"first@x"}));
    EXPECT_FALSE(normalizedReferencedMessageIdentifiers(std::nullopt, QString(" ")).has_value());
}

TEST(MessageFile, PreviewCandidatesWalkTheMimeTreeToDepthThree)
{
    const QString alternative = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                                "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n"
                                "--alt\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n5L2g5aW9\r\n"
                                "--alt--\r\n";
    // Both alternatives are returned in the order of the message, with the HTML one marked, and
    // the choice is left to the caller. The second body is already decoded from Base64.
    EXPECT_EQ(previewCandidates(alternative, 0),
              (QList<PreviewCandidate>{{"<p>html</p>", true}, {u"你好"_qs, false}}));

    const QString attached = "Content-Type: multipart/mixed; boundary=m\n\n"
                             "--m\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nfile\n"
                             "--m\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner text\n--m--\n";
    // The attached text file is no preview text and is passed over. The forwarded message is
    // parsed as a message in its own right, so its header does not show up in the body.
    EXPECT_EQ(previewCandidates(attached, 0), (QList<PreviewCandidate>{{"inner text", false}}));

    // Without a blank line there is no body to offer. The next two inputs also give nothing: a
    // multipart type without a boundary cannot be split, and an image is not text.
    EXPECT_TRUE(previewCandidates("Subject: no blank line", 0).isEmpty());
    EXPECT_TRUE(previewCandidates("Content-Type: multipart/mixed\n\n--x\n\ntext\n", 0).isEmpty());
    EXPECT_TRUE(previewCandidates("Content-Type: image/png\n\nxx", 0).isEmpty());
    // The second argument is the depth of the text being read. Depth 3 is still accepted and depth
    // 4 is not, even for a plain message.
    EXPECT_EQ(previewCandidates("Subject: plain\n\nbody", 3), (QList<PreviewCandidate>{{"body", false}}));
    EXPECT_TRUE(previewCandidates("Subject: plain\n\nbody", 4).isEmpty());

    // Each nesting level is one multipart wrapper around the text part.
    QString nested = "Content-Type: text/plain\n\ndeep";
    // Each wrapper has its own boundary, n0 to n3, so an outer split does not cut at inner
    // delimiters. The nested text is inserted by the last arg() call, so its content is not
    // searched for further place markers.
    for (int level = 0; level < 4; ++level)
        nested = QString("Content-Type: multipart/mixed; boundary=n%1\n\n--n%1\n%2\n--n%1--\n").arg(level).arg(nested);
    // Four wrappers put the text at depth 4 when counting starts at 0, one level too deep.
    // Starting at -1 moves it to depth 3, which shows that the limit alone hid it.
    EXPECT_TRUE(previewCandidates(nested, 0).isEmpty());
    EXPECT_EQ(previewCandidates(nested, -1).size(), 1);
}

TEST(MessageFile, RealMailFromTheEnmimeCorpus)
{
    const auto unclosed = corpusFile(QString(enmimeData) + "parts/multimixed-no-closing-boundary.raw");
    const auto big5 = corpusFile(QString(enmimeData) + "parts/chardet-success-big-5.raw");
    if (!unclosed || !big5)
        GTEST_SKIP() << "enmime test data not installed";

    const auto candidates = previewCandidates(QString::fromUtf8(*unclosed), 0);
    // first() must not be called on an empty list, so this ends the test if nothing was found.
    ASSERT_FALSE(candidates.isEmpty());
    EXPECT_TRUE(candidates.first().isHTML);
    EXPECT_TRUE(candidates.first().body.contains("Hello,"));
    // "=3D" is an equals sign in quoted-printable, so finding it would mean the body was not
    // decoded.
    EXPECT_FALSE(candidates.first().body.contains("=3D"));

    // QString::fromUtf8() puts replacement characters where the Big5 bytes are not valid UTF-8, so
    // the original bytes are already lost before the body is looked at.
    const auto big5Candidates = previewCandidates(QString::fromUtf8(*big5), 0);
    ASSERT_EQ(big5Candidates.size(), 1);
    // Labelled us-ascii, so the Big5 bytes stay unreadable text, never a crash.
    EXPECT_FALSE(big5Candidates.first().body.isEmpty());
}

TEST(MessageFile, RealMailFromThePythonCorpus)
{
    const auto forwarded = corpusFile(Fixtures::pythonEmailCorpus() + "/msg_02.txt");
    if (!forwarded)
        GTEST_SKIP() << "Python email test data not installed";
    const QString text = QString::fromUtf8(*forwarded);
    // Takes the steps one by one: header split from body, type and boundary read from the header,
    // body split at the boundary. The last check runs the same mail through previewCandidates() in
    // one call.
    const auto split = splitHeaderAndBody(text);
    ASSERT_TRUE(split.has_value());
    const auto header = headerFields(split->first);
    EXPECT_EQ(mimeHeaderValue(header.value("content-type")).toLower(), "multipart/mixed");
    const auto boundary = mimeHeaderParameter("boundary", header.value("content-type"));
    ASSERT_TRUE(boundary.has_value());
    EXPECT_GE(splitMIMEParts(split->second, *boundary).size(), 2);
    EXPECT_FALSE(previewCandidates(text, 0).isEmpty());
}

// The description is text for the user, so it is compared word for word. It names the file without
// its folder, and a folder gets its own sentence instead of the one for a missing file.
TEST(MessageFile, UnreadableFilesSayWhyInChinese)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.emlx"));
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"missing.emlx", "未能打开文件“missing.emlx”，因为它不存在。"},
        {"folder.emlx", "未能打开文件“folder.emlx”。这是一个文件夹，不是文件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readMessagePrefix(dir.filePath(c.name), 100);
            ADD_FAILURE() << "expected a read error";
        } catch (const MessageFileReadError& error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.expected));
        }
    }
}
