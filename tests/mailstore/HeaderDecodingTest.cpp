#include "mailstore/HeaderDecoding.h"

#include "support/ScopedTimeZone.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

using namespace MailDataScanner;

namespace {

struct ValueCase {
    const char* name;
    QString input;
    QString expected;
};

} // namespace

TEST(HeaderDecoding, EncodedWordsDecodeInEveryCharsetFamily)
{
    const ValueCase cases[] = {
        {"utf-8 B", "=?UTF-8?B?5L2g5aW9?=", u"你好"_qs},
        {"utf-8 B lower-case names", "=?utf-8?b?5L2g5aW9?=", u"你好"_qs},
        {"gb2312 Q read as GB 18030", "=?gb2312?Q?=C4=E3=BA=C3?=", u"你好"_qs},
        {"GB2312 Q in capitals", "=?GB2312?Q?=c4=e3=ba=c3?=", u"你好"_qs},
        {"GBK B", "=?GBK?B?xOO6ww==?=", u"你好"_qs},
        {"Big5 B", "=?big5?B?p0Gmbg==?=", u"你好"_qs},
        {"ISO-2022-JP B", "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", u"こんにちは"_qs},
        {"KS_C_5601 B", "=?ks_c_5601-1987?B?vsiz58fPvLy/5A==?=", u"안녕하세요"_qs},
        {"ISO-8859-1 Q between plain words", "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
         u"André Pirard <PIRARD@vm1.ulg.ac.be>"_qs},
        {"US-ASCII Q", "=?US-ASCII?Q?Test_QP_Subject=21?=", "Test QP Subject!"},
        {"utf-8 q with text after", "=?utf-8?q?MIME_UTF8_Test_=c2=a2?= More Text", u"MIME UTF8 Test ¢ More Text"_qs},
        {"utf-8 b with accents", "=?utf-8?b?wqFIb2xhLCBzZcOxb3Ih?=", u"¡Hola, señor!"_qs},
        {"windows-1252 quotes", "=?windows-1252?Q?=93quoted=94?=", u"“quoted”"_qs},
        {"broken charset name falls to Latin-1", "=?3Dwindows-1252?Q?caf=E9?=", u"café"_qs},
        {"ISO-8859-2 read in its own charset", "=?ISO-8859-2?Q?=B1?=", u"ą"_qs},
        {"mislabelled UTF-8 under us-ascii", "=?us-ascii?Q?=E4=BD=A0?=", u"你"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeHeaderValue(c.input), c.expected);
    }
}

TEST(HeaderDecoding, WhatCannotBeDecodedStaysAsWritten)
{
    const ValueCase cases[] = {
        {"no encoded word, underscores kept", "plain_value_here", "plain_value_here"},
        {"Q underscore is a blank, =5F an underscore", "=?UTF-8?Q?a_b=5Fc?=", "a b_c"},
        {"B keeps an underscore", "=?UTF-8?B?YV9i?=", "a_b"},
        {"invalid Base64 stays, neighbour decodes", "=?UTF-8?B?!!!?= =?UTF-8?B?5L2g?=", u"=?UTF-8?B?!!!?= 你"_qs},
        {"= at the end stays", "=?UTF-8?Q?a=?=", "a="},
        {"= with one character stays", "=?UTF-8?Q?a=4?=", "a=4"},
        {"= with non-hex stays with them", "=?UTF-8?Q?a=ZZb?=", "a=ZZb"},
        {"invalid UTF-8 stays encoded", "=?UTF-8?Q?=FF?=", "=?UTF-8?Q?=FF?="},
        {"invalid GB 18030 stays encoded", "=?gb2312?Q?=FF?=", "=?gb2312?Q?=FF?="},
        {"unknown encoding letter", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"empty encoded text", "=?UTF-8?B?" "?=", "=?UTF-8?B?" "?="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeHeaderValue(c.input), c.expected);
    }
}

TEST(HeaderDecoding, AdjacentEncodedWordsAreJoinedBeforeTheirCharsetIsApplied)
{
    const ValueCase cases[] = {
        {"blank between two words goes", "=?UTF-8?B?5Lit?= =?UTF-8?B?5paH?=", u"中文"_qs},
        {"folded onto the next line", "=?UTF-8?B?5Lit?=\r\n\t=?UTF-8?B?5paH?=", u"中文"_qs},
        {"UTF-8 character split across Q words", "=?UTF-8?Q?=E4=BD?= =?UTF-8?Q?=A0?=", u"你"_qs},
        {"UTF-8 character split across B words", "=?UTF-8?B?5L0=?= =?UTF-8?B?oOWlvQ==?=", u"你好"_qs},
        {"GB character split across words", "=?gb2312?Q?=C4=E3=BA?= =?gb2312?Q?=C3?=", u"你好"_qs},
        {"charset names differing in case join", "=?UTF-8?Q?=E4=BD?= =?utf-8?Q?=A0?=", u"你"_qs},
        {"different charsets: each alone, blank still goes", "=?UTF-8?B?5L2g?= =?gb2312?Q?=BA=C3?=", u"你好"_qs},
        {"text between words stays", "=?UTF-8?B?5L2g?= and =?UTF-8?B?5aW9?=", u"你 and 好"_qs},
        {"blanks outside the run stay", "Re: =?UTF-8?B?5L2g?= =?UTF-8?B?5aW9?= !", u"Re: 你好 !"_qs},
        {"broken word between two good ones keeps its blanks", "=?UTF-8?B?5L2g?= =?UTF-8?B?!!!?= =?UTF-8?B?5aW9?=",
         u"你 =?UTF-8?B?!!!?= 好"_qs},
        {"run that does not decode whole falls back word by word", "=?UTF-8?B?5L2g?= =?UTF-8?Q?=FF?=",
         u"你 =?UTF-8?Q?=FF?="_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeHeaderValue(c.input), c.expected);
    }
}

TEST(HeaderDecoding, DecodeDataFollowsTheCharsetName)
{
    const QByteArray gb("\xC4\xE3\xBA\xC3");
    EXPECT_EQ(decodeData(gb, "GB18030"), u"你好"_qs);
    EXPECT_EQ(decodeData(gb, "x-gbk"), u"你好"_qs);
    EXPECT_EQ(decodeData(QByteArray("\xE9"), "iso-8859-15"), u"é"_qs);
    EXPECT_EQ(decodeData(QByteArray("\xE9"), "utf8"), u"é"_qs); // no hyphen: UTF-8, then Latin-1
    EXPECT_FALSE(decodeData(QByteArray("\xE9"), "utf-8").has_value());
    EXPECT_FALSE(decodeData(QByteArray("\x81"), "gbk").has_value());
    EXPECT_EQ(decodeData(QByteArray("\xE9"), "default"), u"é"_qs);
    EXPECT_EQ(decodeData(QByteArray("\xB1"), "ISO-8859-2"), u"ą"_qs);
    EXPECT_EQ(decodeData(QByteArray("a\x80"), "windows-1252//IGNORE"), u"a\u0080"_qs); // Latin-1, not iconv
    EXPECT_EQ(decodeData(QByteArray(), "utf-8"), QString());
}

TEST(HeaderDecoding, MessageIdentifiersHaveOneNormalForm)
{
    EXPECT_EQ(normalizedMessageIdentifier(QString("  <ABC.123@Example.COM> \r\n")), QString("abc.123@example.com"));
    EXPECT_EQ(normalizedMessageIdentifier(QString("<<a@b>>")), QString("a@b"));
    EXPECT_EQ(normalizedMessageIdentifier(QString("=?UTF-8?Q?<X@Y>?=")), QString("x@y"));
    EXPECT_FALSE(normalizedMessageIdentifier(QString("<>")).has_value());
    EXPECT_FALSE(normalizedMessageIdentifier(QString("")).has_value());
    EXPECT_FALSE(normalizedMessageIdentifier(QString("  ")).has_value());
    EXPECT_FALSE(normalizedMessageIdentifier(std::nullopt).has_value());
}

TEST(HeaderDecoding, HeaderTextUnfoldsAndStopsAtTheBlankLine)
{
    for (const char* lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
        QString text = " orphan continuation\n"
                       "Subject: =?UTF-8?B?5L2g?=\n"
                       "\t=?UTF-8?B?5aW9?=\n"
                       "X-Dup: first\n"
                       "line without colon\n"
                       "X-DUP: second\n"
                       "From:   Someone <a@b.c>  \n"
                       "\n"
                       "Body-Field: not a header\n";
        text.replace("\n", lineEnd);
        const auto fields = headerText(text);
        EXPECT_EQ(fields.value("subject"), "=?UTF-8?B?5L2g?= =?UTF-8?B?5aW9?=");
        EXPECT_EQ(decodeHeaderValue(fields.value("subject")), u"你好"_qs);
        EXPECT_EQ(fields.value("x-dup"), "second");
        EXPECT_EQ(fields.value("from"), "Someone <a@b.c>");
        EXPECT_FALSE(fields.contains("body-field"));
        EXPECT_EQ(fields.size(), 3);
    }
}

TEST(HeaderDecoding, DecodedHeaderFieldReadsOnlyTheFirst64KiB)
{
    const QByteArray crlfMessage = "Message-ID: <m1@x>\r\nSubject: =?gb2312?B?xOO6ww==?=\r\n\r\nbody\r\n";
    EXPECT_EQ(decodedHeaderField("SUBJECT", crlfMessage), u"你好"_qs);
    EXPECT_FALSE(decodedHeaderField("to", crlfMessage).has_value());
    EXPECT_FALSE(decodedHeaderField("empty", QByteArray("Empty:   \n\nx")).has_value());

    QByteArray longHeader = "X-Padding: " + QByteArray(70000, 'a') + "\nSubject: late\n\nbody";
    EXPECT_FALSE(decodedHeaderField("subject", longHeader).has_value());

    // Raw 8-bit headers: UTF-8 reads as written, GB 2312 bytes as Chinese.
    EXPECT_EQ(decodedHeaderField("subject", QByteArray("Subject: 季度报告\n\n")), u"季度报告"_qs);
    EXPECT_EQ(decodedHeaderField("subject", QByteArray("Subject: \xC4\xE3\n\n")), u"你"_qs);
}

// A field asked for by name is found exactly where the whole header's reading
// finds it: in any case of its name, folded, after 8-bit fields, at the end of
// a header without a body; never a name with a blank before its colon, a
// field of the body or one past the first 64 KiB. Names a character beyond
// ASCII can lower into ("k" from the Kelvin sign) are found as well.
TEST(HeaderDecoding, DecodedHeaderFieldFindsWhatTheWholeHeaderHolds)
{
    struct Case {
        const char* name;
        const char* field;
        QByteArray message;
        std::optional<QString> expected;
    };
    const QList<Case> cases {
        {"lower case", "cc", "From: a@x\nCc: b@x\n\nbody", u"b@x"_qs},
        {"upper case", "cc", "From: a@x\r\nCC: b@x\r\n\r\nbody", u"b@x"_qs},
        {"mixed case asked", "Cc", "cC: b@x\n\n", u"b@x"_qs},
        {"folded and encoded", "cc", "Cc: =?UTF-8?B?5L2g?=\n\t<b@x>\n\n", u"你 <b@x>"_qs},
        {"after raw 8-bit fields", "cc", "Subject: \xC4\xE3\nCc: b@x\n\n", u"b@x"_qs},
        {"last field, no body", "cc", "From: a@x\nCc: b@x", u"b@x"_qs},
        {"first byte of the message", "cc", "cc:b@x\n\n", u"b@x"_qs},
        {"hyphen and digit", "x-tag2", "X-TAG2: on\n\n", u"on"_qs},
        {"absent", "cc", "From: a@x\nTo: b@x\n\nbody", std::nullopt},
        {"only inside another name", "cc", "Bcc: b@x\nX-Acc: c@x\n\n", std::nullopt},
        {"blank before the colon", "cc", "Cc : b@x\n\n", std::nullopt},
        {"only in the body", "cc", "From: a@x\n\nCc: b@x\n", std::nullopt},
        {"empty value", "cc", "Cc:   \n\n", std::nullopt},
        {"past 64 KiB", "cc", "X-Padding: " + QByteArray(70000, 'a') + "\nCc: b@x\n\n", std::nullopt},
        {"Kelvin sign lowers to k", "keywords",
         "\xE2\x84\xAA"
         "eywords: urgent\n\n",
         u"urgent"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodedHeaderField(QString::fromLatin1(c.field), c.message), c.expected);
        const QString whole = headerTextOfRawMessage(c.message).value(QString::fromLatin1(c.field).toLower());
        EXPECT_EQ(whole.isEmpty() ? std::nullopt : std::optional<QString>(decodeHeaderValue(whole)), c.expected);
    }
}

namespace {

// A message whose header field carries the case's raw bytes, its body in the
// same charset, declared on the body's Content-Type or not at all.
QByteArray rawHeaderMessage(const QJsonObject& c)
{
    const QByteArray value = QByteArray::fromHex(c.value("header_hex").toString().toLatin1());
    const bool from = c.value("field").toString() == u"from"_qs;
    QByteArray message = "From: " + (from ? value : QByteArray("a@example.com")) + "\r\nTo: b@example.com\r\nSubject: "
        + (from ? QByteArray("test") : value) + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain";
    if (c.value("declared").isString())
        message += "; charset=\"" + c.value("declared").toString().toLatin1() + '"';
    message += "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + QByteArray::fromHex(c.value("body_hex").toString().toLatin1()) + "\r\n";
    return message;
}

QJsonArray rawHeaderCases()
{
    QFile file(QStringLiteral(TARNWICK_SOURCE_DIR "/tests/support/raw-8bit-headers.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("cases").toArray();
}

} // namespace

// Old mail writes its subject and names as raw 8-bit text in the charset it
// declares for the body, or declares none: each reads as its writer meant it.
// The worker's tests read the same table.
TEST(HeaderDecoding, RawEightBitHeadersReadInTheMessagesCharset)
{
    const QJsonArray cases = rawHeaderCases();
    ASSERT_GE(cases.size(), 15);
    for (const QJsonValue& value : cases) {
        const QJsonObject c = value.toObject();
        SCOPED_TRACE(c.value("name").toString().toStdString());
        const QByteArray message = rawHeaderMessage(c);
        EXPECT_EQ(decodedHeaderField(c.value("field").toString(), message), c.value("expected").toString());
        EXPECT_EQ(headerTextOfRawMessage(message).value(c.value("field").toString()), c.value("expected").toString());
    }
}

TEST(HeaderDecoding, UnencodedHeaderBytesFallBackInOrder)
{
    const QByteArray gb("\xC4\xE3\xBA\xC3"); // 你好
    // The declared charset first; bytes that are not valid there are guessed.
    EXPECT_EQ(decodeUnencodedHeader(gb, u"gbk"_qs), u"你好"_qs);
    EXPECT_EQ(decodeUnencodedHeader(gb, u"utf-8"_qs), u"你好"_qs);
    EXPECT_EQ(decodeUnencodedHeader(gb, u"3Dgb2312"_qs), u"你好"_qs);
    EXPECT_EQ(decodeUnencodedHeader("caf\xE9", u"us-ascii"_qs), u"café"_qs);
    // Valid UTF-8 stays UTF-8 whatever the label says.
    EXPECT_EQ(decodeUnencodedHeader("caf\xC3\xA9", u"big5"_qs), u"café"_qs);
    EXPECT_EQ(decodeUnencodedHeader("plain", u"gb2312"_qs), u"plain"_qs);
    // What no charset places is Western text; only bytes that nothing reads
    // whole keep the replacement character.
    EXPECT_EQ(decodeUnencodedHeader("\xFF", QString()), u"\u00FF"_qs);
    EXPECT_EQ(decodeUnencodedHeader("a\x81", QString()), u"a\uFFFD"_qs);
    EXPECT_EQ(declaredCharset("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
                              "Content-Type: text/plain; charset=\"GB2312\"\r\n\r\n"),
              u"gb2312"_qs);
    EXPECT_EQ(declaredCharset("Subject: x\r\n\r\nbody"), QString());
    // Only ASCII separates the lines of a header that is not UTF-8 as a whole:
    // a byte that is a line separator in Latin-1 (0x85, the end of 丅 in
    // UTF-8) stays inside its value, and each value is read on its own.
    const QHash<QString, QString> mixed
        = headerTextOfRawMessage("Subject: \xE4\xB8\x85\r\nFrom: \xC4\xE3\r\nTo: x\r\n\r\n");
    EXPECT_EQ(mixed.value("subject"), u"丅"_qs);
    EXPECT_EQ(mixed.value("from"), u"你"_qs);
    EXPECT_EQ(mixed.value("to"), u"x"_qs);
}

// A value no charset places surely on its own is read as the rest of the
// message points: a Czech subject with one letter of its own beside a Polish
// sender's name, both raw Latin-2 bytes and no charset declared. The name
// alone bears Latin-2 out.
TEST(HeaderDecoding, AnUnsureValueIsReadAsTheOtherValuesOfItsHeaderPoint)
{
    const QByteArray subject = QByteArray::fromHex("536368f97a6b61207aed747261"); // Schůzka zítra
    const QByteArray from = QByteArray::fromHex("50617765b3205a69656c69f1736b69"); // Paweł Zieliński
    EXPECT_EQ(decodeUnencodedHeader(subject, QString()), u"Schùzka zítra"_qs);
    const QByteArray message = "From: " + from + " <pawel@example.pl>\r\nTo: b@example.com\r\nSubject: " + subject
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n";
    const QHash<QString, QString> header = headerTextOfRawMessage(message);
    EXPECT_EQ(header.value("subject"), u"Schůzka zítra"_qs);
    EXPECT_EQ(header.value("from"), u"Paweł Zieliński <pawel@example.pl>"_qs);
    EXPECT_EQ(decodedHeaderField(u"Subject"_qs, message), u"Schůzka zítra"_qs);
}

// A field the mail client's index holds as replacement characters is read
// again from the message's own header: a sure reading, and also one no
// charset places surely (a pound sign alone in an English subject, letters
// the detector cannot name), since replacement characters keep nothing of
// the bytes. Only bytes no charset reads whole leave the index's text.
TEST(HeaderDecoding, UnreadableIndexTextIsReplacedByAnyReadingWithoutReplacementCharacters)
{
    struct Case {
        const char* name;
        QByteArray subject;
        QString expected;
        bool sure;
    };
    const QString unreadable = u"\uFFFD\uFFFD\uFFFD"_qs;
    // "\243" is the pound sign in Windows-1252, in octal so that the digits
    // after it stay digits.
    const Case cases[] = {
        {"common Chinese", "\xC4\xEA\xB6\xC8\xB1\xA8\xB8\xE6", u"年度报告"_qs, true},
        {"Western words", "caf\xE9 cr\xE8me", u"café crème"_qs, true},
        {"Thai", QByteArray::fromHex("bbc3d0aad8c1c7d1b9bec3d8e8a7b9d5e9"), u"ประชุมวันพรุ่งนี้"_qs, true},
        {"a pound sign in English words", "Save \2435.00 on Creamfields tickets",
         u"Save £5.00 on Creamfields tickets"_qs, false},
        {"a pound sign before a number", "Houses rise \2431,100 a week", u"Houses rise £1,100 a week"_qs, false},
        {"signs and letters no charset places", "\xFE\xFE\xFE\xFE", u"şşşş"_qs, false},
        {"bytes no charset reads whole", "a\x81", unreadable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray message = "From: a@example.com\r\nSubject: " + c.subject + "\r\n\r\nbody\r\n";
        QString subject = unreadable;
        QString sender = u"a@example.com"_qs;
        QString recipients;
        EXPECT_EQ(readAgainWhereUnreadable(message, subject, sender, recipients), c.expected != unreadable);
        EXPECT_EQ(subject, c.expected);
        EXPECT_EQ(sender, u"a@example.com"_qs);
        EXPECT_EQ(confidentlyDecodedUnencodedHeader(c.subject, QString()).has_value(), c.sure);
    }
}

TEST(HeaderDecoding, DateHeadersOfRealMailParse)
{
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    struct Case {
        const char* name;
        std::optional<QString> value;
        std::optional<QDateTime> expected;
    };
    const auto utc = [](const char* iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs); };
    const Case cases[] = {
        {"RFC 5322 numeric zone", "Fri, 4 May 2001 14:05:44 -0400", utc("2001-05-04T18:05:44Z")},
        {"zone comment dropped", "Fri, 20 Apr 2001 20:18:00 -0400 (EDT)", utc("2001-04-21T00:18:00Z")},
        {"blanks and tabs trimmed", " \tWed, 22 Feb 2021 13:29:24 +0800\t", utc("2021-02-22T05:29:24Z")},
        {"two-digit year", "5 Mar 24 14:07:00 +0000", utc("2024-03-05T14:07:00Z")},
        {"without seconds", "Tue, 5 Mar 2024 14:07 +0100", utc("2024-03-05T13:07:00Z")},
        {"no zone reads local time", "2024-03-05 14:07:00", utc("2024-03-05T06:07:00Z")},
        {"ISO with offset", "2024-03-05T14:07:00+08:00", utc("2024-03-05T06:07:00Z")},
        {"ISO with fractional seconds", "2024-03-05T14:07:00.250+08:00", utc("2024-03-05T06:07:00.250Z")},
        {"only a comment is tried whole", "(EDT)", std::nullopt},
        {"empty", "", std::nullopt},
        {"unparseable", "sometime last week", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseMailDate(c.value);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        }
    }
}
