// Whether two texts are one run of raw 8-bit bytes read two ways: the
// evidence the presence check needs before it takes an index row whose
// subject or sender differs from the archived one for the same message.
#include "mailstore/RawTextReadings.h"

#include <gtest/gtest.h>

using RawTextReadings::LetterCase;
using RawTextReadings::mayBeOneTextReadTwice;

TEST(RawTextReadings, OnlyTheSameBytesReadAnotherWayAreOneText)
{
    struct Case {
        const char* name;
        QString scanned;
        QString indexed;
        bool oneText;
    };
    const Case cases[] = {
        {"GBK read as Latin-1", QStringLiteral("年度报告"), QString::fromLatin1("\xC4\xEA\xB6\xC8\xB1\xA8\xB8\xE6"),
         true},
        {"GBK read as Windows-1252 by the scan, GBK by the index",
         QString::fromLatin1("\xC4\xEA\xB6\xC8\xB1\xA8\xB8\xE6"), QStringLiteral("年度报告"), true},
        {"KOI8-R read as Windows-1251", QStringLiteral("Привет"), QStringLiteral("рТЙЧЕФ"), true},
        {"one undeclared pound sign replaced", QStringLiteral("Save £5.00 on tickets"),
         QStringLiteral("Save \uFFFD5.00 on tickets"), true},
        {"GBK replaced byte by byte, valid UTF-8 kept", QStringLiteral("项目进度"),
         QStringLiteral("\uFFFD\uFFFDĿ\uFFFD\uFFFD\uFFFD\uFFFD"), true},
        {"the scan replaced, the index read", QStringLiteral("\uFFFD\uFFFD"), QString::fromLatin1("\xC4\xEA\xB6\xC8"),
         true},
        {"both replaced the same bytes", QStringLiteral("Re: \uFFFD\uFFFD"), QStringLiteral("Re: \uFFFD"), true},
        {"two clean Chinese subjects", QStringLiteral("会议通知"), QStringLiteral("项目进度"), false},
        {"two clean accented subjects", QStringLiteral("Réunion prévue"), QStringLiteral("Réunion annulée"), false},
        {"replacements where the ASCII differs", QStringLiteral("Save £5.00 on tickets"),
         QStringLiteral("Save \uFFFD6.00 on tickets"), false},
        {"replacements for ASCII text", QStringLiteral("Save 5.00"), QStringLiteral("Save \uFFFD.00"), false},
        {"more bytes than the replacements can stand for", QStringLiteral("项目进度项目进度"), QStringLiteral("\uFFFD"),
         false},
        {"ASCII on one side", QStringLiteral("Weekly"), QStringLiteral("Wéekly"), false},
        {"both replaced, other words between", QStringLiteral("Re: \uFFFD"), QStringLiteral("Fw: \uFFFD"), false},
        {"the same text", QStringLiteral("年度报告"), QStringLiteral("年度报告"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mayBeOneTextReadTwice(c.scanned, c.indexed), c.oneText);
        EXPECT_EQ(mayBeOneTextReadTwice(c.indexed, c.scanned), c.oneText);
    }
}

// A local part in Big5 whose last byte is ASCII ("寬" ends in "e"), read as
// UTF-8: the ASCII stays, the rest is replaced. Letter case of ASCII does not
// count in an address, which either side may hold lower-cased.
TEST(RawTextReadings, AnAddressReadTwiceKeepsItsAsciiBytes)
{
    const QString indexed = QStringLiteral("\uFFFD\uFFFD\uFFFDe@mx.serv.net");
    EXPECT_TRUE(mayBeOneTextReadTwice(QStringLiteral("ㄚ寬@mx.serv.net"), indexed, LetterCase::asciiCaseless));
    EXPECT_TRUE(mayBeOneTextReadTwice(QStringLiteral("ㄚ寬@MX.serv.net"), indexed, LetterCase::asciiCaseless));
    EXPECT_FALSE(mayBeOneTextReadTwice(QStringLiteral("ㄚ寬@MX.serv.net"), indexed, LetterCase::exact));
    EXPECT_FALSE(mayBeOneTextReadTwice(QStringLiteral("小吳@mx.serv.net"), indexed, LetterCase::asciiCaseless));
    EXPECT_FALSE(mayBeOneTextReadTwice(QStringLiteral("ㄚ寬@mx.serv.org"), indexed, LetterCase::asciiCaseless));
}
