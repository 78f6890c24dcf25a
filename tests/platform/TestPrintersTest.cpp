// A failed comparison of Qt text shows the text, so that a test about Chinese
// texts says which text it got.
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

// Renders Qt strings, characters, lists, optionals and byte arrays through GoogleTest's
// PrintToString and compares each result with the exact text expected.
TEST(TestPrinters, QtTextPrintsAsUtf8Text)
{
    struct Case {
        const char* name;
        std::string printed;
        std::string expected;
    };
    // Everything is printed while this table is built, before the loop. The last case holds E0 65
    // 20 6F 6B: E0 opens a three-byte UTF-8 sequence that 65 does not continue, so E0 is expected
    // as an escape and 65 as a plain e.
    const Case cases[] = {
        {"Chinese text", testing::PrintToString(QStringLiteral("无主题")), "\"无主题\""},
        {"quotes and line ends", testing::PrintToString(QStringLiteral("a\"b\\c\nd\te")), "\"a\\\"b\\\\c\\nd\\te\""},
        {"a control character", testing::PrintToString(QString(QChar(0x01))), "\"\\x01\""},
        {"one character", testing::PrintToString(QChar(0x65E0)), "'无' (U+65E0)"},
        {"a list", testing::PrintToString(QStringList {QStringLiteral("甲"), QStringLiteral("乙")}),
         "{ \"甲\", \"乙\" }"},
        {"an optional", testing::PrintToString(std::optional<QString>(QStringLiteral("邮件"))), "(\"邮件\")"},
        {"UTF-8 bytes", testing::PrintToString(QByteArray("邮件")), "\"邮件\""},
        {"other bytes", testing::PrintToString(QByteArray("\xE0\x65 ok", 5)), "\"\\xE0e ok\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.printed, c.expected);
    }
}
