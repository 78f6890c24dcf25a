/*
 * Checks how a stored mail file is taken apart and compared: the message is cut out by its byte
 * count, the start of its body is found, and copies with equal bodies are grouped so that the
 * fullest one is kept. The last test covers telling a file that is probably not downloaded from
 * one that is present, and is the one that needs real files. The larger tables name their cases,
 * and SCOPED_TRACE puts that name into a failure.
 */
#include "archive/MailEmailArchiverExtraction.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace MailEmailArchiver;

namespace {

QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

} // namespace

TEST(ArchiveExtraction, messageDataReadsTheCountedBytes)
{
    // Longer than the counts 12 and 1234, so those cases are cut by the count and not by the end
    // of the data.
    const QByteArray twoThousand(2000, 'x');
    struct Case {
        const char* name;
        QByteArray emlx;
        std::optional<QByteArray> expected;
    };
    // The first line must be a whole number, with an optional plus sign and blanks or a carriage
    // return around it; otherwise there is no value. A count beyond the data is no error: 500 over
    // 300 bytes yields the 300, and the largest 64-bit count yields "abc". One more than that no
    // longer fits and is refused.
    const Case cases[] = {
        {"no line feed", bytes("1234"), std::nullopt},
        {"count with carriage return", "1234\r\n" + twoThousand, twoThousand.left(1234)},
        {"spaces around count", " 12 \n" + twoThousand, twoThousand.left(12)},
        {"plus sign", "+12\n" + twoThousand, twoThousand.left(12)},
        {"letter after digits", "12a\n" + twoThousand, std::nullopt},
        {"space between digits", "1 2\n" + twoThousand, std::nullopt},
        {"empty first line", "\n" + twoThousand, std::nullopt},
        {"negative count", "-5\n" + twoThousand, std::nullopt},
        {"lone sign", "+\n" + twoThousand, std::nullopt},
        {"above 64 bits", "9223372036854775808\n" + twoThousand, std::nullopt},
        {"largest 64-bit count", "9223372036854775807\nabc", bytes("abc")},
        {"not UTF-8", "\xff" "12\n" + twoThousand, std::nullopt},
        {"fewer bytes than counted", "500\n" + QByteArray(300, 'y'), QByteArray(300, 'y')},
        {"count of zero", "0\nabc", QByteArray()},
        {"trailing property list ignored", "5\nHello<?xml?>", bytes("Hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> got = messageData(c.emlx);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
            // QByteArray compares null and empty as equal, so the line above would accept a null
            // result. A count of 0 must give an array that is empty but not null.
            EXPECT_FALSE(got->isNull());
        }
    }
}

TEST(ArchiveExtraction, bodyStartsAfterTheFirstBlankLine)
{
    struct Case {
        const char* name;
        QByteArray message;
        qsizetype expected;
    };
    // The result is the offset just past the first blank line, or the message's length if there is
    // none. "A: b" takes 4 bytes, so two CR LF pairs put the body at 8, two LF at 6 and CR LF LF
    // at 7. A lone CR at the end makes no blank line.
    const Case cases[] = {
        {"CR LF blank line", bytes("A: b\r\n\r\nbody"), 8},
        {"LF blank line", bytes("A: b\n\nbody"), 6},
        {"no blank line", bytes("A: b\nC: d"), 9},
        {"single byte", bytes("x"), 1},
        {"empty", QByteArray(), 0},
        {"bare LF LF before CR LF CR LF", bytes("A\n\nB\r\n\r\nC"), 3},
        {"CR LF LF", bytes("A: b\r\n\nbody"), 7},
        {"CR LF CR at the end", bytes("A\r\n\r"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bodyStartIndex(c.message), c.expected);
    }
}

TEST(ArchiveExtraction, copiesGroupByBodyInFirstSeenOrder)
{
    const Copy a{"/a", "From: a\n\nsame body"};
    const Copy b{"/b", "From: b\n\nother body"};
    // The header differs in text and line endings, but the bytes after the blank line equal those
    // of a, so the two belong together.
    const Copy a2{"/a2", "From: a, with a longer header\r\n\r\nsame body"};
    const QByteArray head(80, 'h');
    const Copy long1{"/l1", "H: 1\n\n" + head + QByteArray(20, 'x') + "1"};
    const Copy long2{"/l2", "H: 2\n\n" + head + QByteArray(20, 'x') + "2"};

    EXPECT_TRUE(groupByBody({}).isEmpty());

    const auto single = groupByBody({b});
    ASSERT_EQ(single.size(), 1);
    EXPECT_EQ(single[0][0].url, "/b");

    const auto mixed = groupByBody({a, b, a2});
    ASSERT_EQ(mixed.size(), 2);
    ASSERT_EQ(mixed[0].size(), 2);
    EXPECT_EQ(mixed[0][0].url, "/a");
    EXPECT_EQ(mixed[0][1].url, "/a2");
    ASSERT_EQ(mixed[1].size(), 1);
    EXPECT_EQ(mixed[1][0].url, "/b");

    // The whole body is compared, not only its length and first 80 bytes.
    EXPECT_EQ(groupByBody({long1, long2}).size(), 2);
}

TEST(ArchiveExtraction, copyGroupsKeepTheFullestCopyOfEachBody)
{
    const QByteArray head(80, 'h');
    struct Case {
        const char* name;
        QList<Copy> copies;
        QStringList chosen;
        QList<int> counts;
    };
    // A longer header replaces the chosen copy, an equally long one does not: /a-long and /a-same
    // both have 9 header bytes, so the earlier stays while the count still rises to 3.
    const Case cases[] = {
        {"same body, fuller header wins",
         {{"/a", "A: 1\n\nbody"}, {"/a-long", "A: 1\nB: 2\n\nbody"}, {"/a-same", "A: 3\nB: 4\n\nbody"}},
         {"/a-long"},
         {3}},
        {"differs after byte 80",
         {{"/1", "H: 1\n\n" + head + "one"}, {"/2", "H: 2\n\n" + head + "two"}, {"/1b", "H: 3\n\n" + head + "one"}},
         {"/1", "/2"},
         {2, 1}},
        {"differs only at the last byte of a long body",
         {{"/x", "H: 1\n\n" + QByteArray(100000, 'b') + "x"}, {"/y", "H: 1\n\n" + QByteArray(100000, 'b') + "y"}},
         {"/x", "/y"},
         {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyGroups groups;
        for (const Copy& copy : c.copies)
            groups.add(copy);
        EXPECT_EQ(groups.copyCount(), c.copies.size());
        QStringList chosen;
        QList<int> counts;
        // Groups come in the order in which their bodies were first added: /1b joins the group of
        // /1, which gives the counts 2 and 1.
        for (const BodyGroup& group : groups.groups()) {
            chosen.append(group.chosen.url);
            counts.append(group.copyCount);
        }
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(counts, c.counts);
        // Adding copies one by one and grouping the whole list at once must find the same number
        // of distinct bodies.
        EXPECT_EQ(groupByBody(c.copies).size(), c.chosen.size());
    }
}

TEST(ArchiveExtraction, notDownloadedOnlyForMissingFilesUnderTheMailFolder)
{
    QTemporaryDir root;
    // This folder stands under a temporary root, not in the user's home, so the answer cannot
    // depend on the real mail folder.
    const QString versionFolder = root.path() + "/Library/Mail/V10/Box";
    ASSERT_TRUE(QDir().mkpath(versionFolder));
    const QString present = versionFolder + "/1.emlx";
    // Opening for writing creates an empty file, and its mere presence must be enough for the
    // check below.
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(isLikelyNotDownloaded(versionFolder + "/2.emlx"));
    EXPECT_FALSE(isLikelyNotDownloaded(present));
    EXPECT_FALSE(isLikelyNotDownloaded(root.path() + "/Elsewhere/2.emlx"));
}
