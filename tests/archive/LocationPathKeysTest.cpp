/*
 * Pins the exact output of stableHash and canonicalPath with tables of inputs, each tried under
 * its own trace. The hash is taken of the text as given, so a trailing slash changes it until
 * canonicalPath drops it.
 */
#include "archive/LocationPathKeys.h"

#include <gtest/gtest.h>

TEST(LocationPathKeys, StableHashUsesTheShortenedStartValueWithoutLeadingZeros)
{
    struct Case {
        QString text;
        QString hash;
    };
    // "/Volumes/A/" hashes to 15 hex digits, not 16, so output padded with a leading zero fails.
    const Case cases[] = {
        {"", "14650fb0739d0383"},
        {"abc", "e16801510db89efd"},
        {"/", "44bd54d473cd3d44"},
        {"/Volumes/A", "b757da50057c9aa3"},
        {"/Volumes/A/", "6e281f952ba9be4"},
        {"归档", "c1aa8057b69e8f39"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(LocationPathKeys::stableHash(c.text), c.hash);
    }
}

TEST(LocationPathKeys, CanonicalPathStandardizesAndDropsOneTrailingSlash)
{
    struct Case {
        QString path;
        QString canonical;
    };
    const Case cases[] = {
        {"/Volumes/A", "/Volumes/A"},
        {"/Volumes/A/", "/Volumes/A"},
        {"/", "/"},
        {"/Users/me/./归档//2024/../旧", "/Users/me/归档/旧"},
        {"/../a", "/a"},
        {"/a%20b", "/a%20b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(LocationPathKeys::canonicalPath(c.path), c.canonical);
    }
}
