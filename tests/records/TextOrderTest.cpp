/*
 * Checks that TextOrder::compare orders strings by code point, with no regard for case folding or
 * numeric value, while treating canonically equivalent spellings as equal.
 */
#include "records/TextOrder.h"

#include <gtest/gtest.h>

namespace {

TEST(TextOrder, PlainCodePointOrder)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"Zeta", "alpha", -1},
        {"Folder10", "Folder9", -1},
        {"Mail 归档邮箱", "收件箱", -1},
        {"Alpha-Home", "beta-share", -1},
        {"e\xCC\x81", "\xC3\xA9", 0},             // decomposed and composed é are equal
        {"\xF0\x9F\x93\x81", "\xEF\xBC\xA1", 1}, // U+1F4C1 after U+FF21, unlike UTF-16 order
        {"ab", "abc", -1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        // Exact equality requires results of -1, 0 or 1, not just the right sign. Swapping the
        // arguments must negate them.
        EXPECT_EQ(TextOrder::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order);
        EXPECT_EQ(TextOrder::compare(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.order);
    }
}

} // namespace
