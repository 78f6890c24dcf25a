// Whether the mail client's index may keep a copy's raw header bytes as a
// given text: the evidence the presence check needs before it takes an index
// row whose subject or sender differs from the archived record's.
#include "mailstore/RawTextReadings.h"
#include "mailstore/TextDecoding.h"

#include <gtest/gtest.h>

using RawTextReadings::LetterCase;
using RawTextReadings::Readings;

namespace {

QByteArray gbk(const char* hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

TEST(RawTextReadings, OnlyTheCopysOwnBytesReadAnotherWayAreItsText)
{
    const QByteArray report = gbk("c4eab6c8b1a8b8e6"); // 年度报告
    const QByteArray progress = gbk("cfeec4bfbdf8b6c8"); // 项目进度
    const QByteArray meeting = gbk("bbe1d2e9cda8d6aa"); // 会议通知
    const QByteArray priwet = gbk("d0d2c9d7c5d4"); // "привет" in KOI8-R
    struct Case {
        const char* name;
        QByteArray copy; // the header's bytes in the archived copy
        QString indexed; // what the index keeps
        bool readAs;
    };
    const Case cases[] = {
        {"GBK read as GBK", report, QStringLiteral("年度报告"), true},
        {"GBK read as Latin-1", report, QString::fromLatin1(report), true},
        {"GBK read as Windows-1252, another letter case", report, QString::fromLatin1(report).toUpper(), true},
        {"KOI8-R read as Windows-1251", priwet, QStringLiteral("рТЙЧЕФ"), true},
        {"KOI8-R read as KOI8-R", priwet, QStringLiteral("привет"), true},
        {"one undeclared pound sign replaced",
         "Save \xA3"
         "5.00 on tickets",
         QStringLiteral("Save \uFFFD5.00 on tickets"), true},
        {"GBK replaced byte by byte, valid UTF-8 kept", progress,
         QStringLiteral("\uFFFD\uFFFDĿ\uFFFD\uFFFD\uFFFD\uFFFD"), true},
        {"GBK replaced character by character", progress, QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD"), true},
        {"a prefix beside replaced bytes", "Re: " + report.left(4), QStringLiteral("Re: \uFFFD"), true},
        {"another subject's bytes", meeting, QStringLiteral("年度报告"), false},
        {"another subject's bytes read as Latin-1", meeting, QString::fromLatin1(report), false},
        {"a clean text that is no reading of these bytes", priwet, QStringLiteral("crème"), false},
        {"a replacement standing for an ASCII letter",
         "Save \xA3"
         "5.00",
         QStringLiteral("\uFFFDave £5.00"), false},
        {"a replacement standing for a pound sign and a digit",
         "Save \xA3"
         "5.00",
         QStringLiteral("Save \uFFFD.00"), false},
        {"replacements where the ASCII differs",
         "Save \xA3"
         "5.00 on tickets",
         QStringLiteral("Save \uFFFD6.00 on tickets"), false},
        {"more bytes than the replacements can stand for", report + progress, QStringLiteral("\uFFFD"), false},
        {"fewer bytes than replacements", report.left(2), QStringLiteral("\uFFFD\uFFFD\uFFFD"), false},
        {"replacements, other words beside them", "Re: " + report.left(4), QStringLiteral("Fw: \uFFFD"), false},
        {"ASCII bytes are never read two ways", "Weekly notes", QStringLiteral("Weekly notes"), false},
        {"ASCII bytes and a replacement", "Save 5.00", QStringLiteral("Save \uFFFD.00"), false},
        {"an encoded word is read alike by every reader", "=?gbk?B?xOq2yLGouOY=?=", QString::fromLatin1(report), false},
    };
    TextDecoding::IconvConverters converters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Readings(c.copy, LetterCase::subject).include(c.indexed, converters), c.readAs);
    }
}

// "РТЙЧЕФ" and "привет", "crčme" and "crème" are one run of bytes read in two
// charsets; they are the same message only where its copy holds those bytes.
TEST(RawTextReadings, TwoCleanTextsAreOneOnlyThroughTheCopysBytes)
{
    TextDecoding::IconvConverters converters;
    const QByteArray creme = QByteArray::fromHex("6372e86d65"); // "crème" in Latin-1, "crčme" in Latin-2
    EXPECT_TRUE(Readings(creme, LetterCase::subject).include(QStringLiteral("crčme"), converters));
    EXPECT_FALSE(
        Readings(QStringLiteral("crème").toUtf8(), LetterCase::subject).include(QStringLiteral("crčme"), converters));
    EXPECT_FALSE(
        Readings(QStringLiteral("привет").toUtf8(), LetterCase::subject).include(QStringLiteral("РТЙЧЕФ"), converters));
}

// A local part in Big5 whose last byte is ASCII ("寬" ends in "e"), read as
// UTF-8: the ASCII stays, the rest is replaced. Letter case of ASCII does not
// count in an address, which the index holds lower-cased; letters beyond
// ASCII keep theirs, as the index's LOWER leaves them.
TEST(RawTextReadings, AnAddressReadTwiceKeepsItsAsciiBytes)
{
    TextDecoding::IconvConverters converters;
    const QByteArray big5 = QByteArray::fromHex("a3abbc65") + "@MX.serv.net"; // ㄚ寬@
    const Readings readings(big5, LetterCase::address);
    EXPECT_TRUE(readings.include(QStringLiteral("\uFFFD\uFFFD\uFFFDe@mx.serv.net"), converters));
    EXPECT_TRUE(readings.include(QStringLiteral("ㄚ寬@mx.serv.net"), converters));
    EXPECT_FALSE(readings.include(QStringLiteral("小吳@mx.serv.net"), converters));
    EXPECT_FALSE(readings.include(QStringLiteral("\uFFFD\uFFFD\uFFFDe@mx.serv.org"), converters));
    const QByteArray macRoman = QByteArray::fromHex("cd") + "sa@example.com"; // "Õsa" in Mac Roman
    EXPECT_TRUE(Readings(macRoman, LetterCase::address).include(QStringLiteral("Õsa@example.com"), converters));
    EXPECT_FALSE(Readings(macRoman, LetterCase::address).include(QStringLiteral("õsa@example.com"), converters));
}

TEST(RawTextReadings, OnlyBytesOutsideEncodedWordsAreRaw)
{
    struct Case {
        const char* name;
        QByteArray value;
        bool raw;
    };
    const Case cases[] = {
        {"ASCII", "Weekly notes", false},
        {"an encoded word", "=?utf-8?B?5bm05bqm5oql5ZGK?=", false},
        {"two encoded words and ASCII", "Re: =?gbk?Q?=C4=EA?= =?gbk?B?tsg=?= notes", false},
        {"raw GBK", QByteArray::fromHex("c4eab6c8"), true},
        {"raw UTF-8", QStringLiteral("年度").toUtf8(), true},
        {"raw bytes beside an encoded word", "=?utf-8?B?5bm0?= \xC4\xEA", true},
        {"raw bytes inside what only looks like an encoded word", "=?gbk?B?\xC4\xEA?=", true},
        {"an unclosed encoded word with raw bytes", "=?gbk?B?abc \xC4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RawTextReadings::holdsRawBytes(c.value), c.raw);
    }
}

// Each pair of charsets is opened once however many texts are read.
TEST(RawTextReadings, ConvertersAreOpenedOncePerCharset)
{
    TextDecoding::IconvConverters converters;
    const QByteArray report = gbk("c4eab6c8b1a8b8e6");
    Readings(report, LetterCase::subject).include(QStringLiteral("项目"), converters);
    const int opened = converters.opened();
    EXPECT_GT(opened, 0);
    for (int i = 0; i < 50; ++i)
        Readings(report, LetterCase::subject).include(QStringLiteral("\uFFFDĿ项目"), converters);
    const int withEncoders = converters.opened();
    for (int i = 0; i < 50; ++i)
        Readings(report, LetterCase::subject).include(QStringLiteral("\uFFFDĿ项目"), converters);
    EXPECT_EQ(converters.opened(), withEncoders);
    EXPECT_LE(withEncoders, 2 * opened);
}
