#include "platform/TextCompare.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

TEST(TextCompareTest, FileManagerOrder)
{
    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    const Case cases[] = {
        {"file2.pdf", "file10.pdf", -1},
        {"a.txt", "B.txt", -1},
        {"B.txt", "a.txt", 1},
        {"Report.PDF", "report.pdf", 0},
        {"img9", "img09a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const int result = Platform::localizedStandardCompare(QString::fromUtf8(c.left), QString::fromUtf8(c.right));
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

// The short ways give what the locale's own rules give, in languages whose
// rules differ, for every kind of text a subject or an address holds.
TEST(TextCompareTest, LowerCaseIsTheLocalesLowerCase)
{
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::Chinese, QLocale::China),
                               QLocale(QLocale::Turkish, QLocale::Turkey),
                               QLocale(QLocale::Azerbaijani),
                               QLocale(QLocale::Lithuanian),
                               QLocale(QLocale::Greek),
                               QLocale::c()};
    const char* const texts[] = {
        "",
        "already lower, with digits 2024 and <a@b.cn>",
        "James O'Neil <James.ONeil@Example.CO.UK>",
        "ISTANBUL",
        "ISTANBUL Iİıi",
        "I\u0307 with a dot above",
        "\u5173\u4e8e\u5b63\u5ea6\u62a5\u544a\u7684\u901a\u77e5",
        "\u5f20\u4f1f <Zhang.Wei@Example.CN>",
        "\u039f\u0394\u039f\u03a3 \u03bf\u03b4\u03bf\u03c2",
        "Stra\u00dfe STRA\u1e9eE",
        "\U0001F600 smile \U00010400\U00010428",
        "caf\u00e9 \u00c9T\u00c9",
    };
    for (const QLocale& locale : locales) {
        for (const char* text : texts) {
            const QString original = QString::fromUtf8(text);
            SCOPED_TRACE((locale.name() + QStringLiteral(": ") + original).toStdString());
            EXPECT_EQ(Platform::lowerCase(locale, original), locale.toLower(original));
            // Appended after a text of its own, from a view of the middle of
            // a longer text.
            const QString around = QStringLiteral("ZZ") + original + QStringLiteral("ZZ");
            QString appended = QStringLiteral("Key|");
            Platform::appendLowerCase(appended, locale, QStringView(around).mid(2, original.size()));
            EXPECT_EQ(appended, QStringLiteral("Key|") + locale.toLower(original));
        }
    }
}

// Every character of the Basic Multilingual Plane alone: the ranges taken
// as having no case (CJK, Hangul) must have none in Qt's tables either.
TEST(TextCompareTest, EveryCharacterAloneLowersAsTheLocaleLowersIt)
{
    for (const QLocale& locale :
         {QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::Turkish, QLocale::Turkey)}) {
        for (char32_t code = 0; code <= 0xffff; ++code) {
            if (QChar::isSurrogate(code))
                continue;
            const QString text {QChar(char16_t(code))};
            ASSERT_EQ(Platform::lowerCase(locale, text), locale.toLower(text))
                << locale.name().toStdString() << " U+" << std::hex << unsigned(code);
        }
    }
}

} // namespace
