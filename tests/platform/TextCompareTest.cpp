#include "platform/TextCompare.h"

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

} // namespace
