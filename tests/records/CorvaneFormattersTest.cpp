/*
 * Pins the texts shown for dates, sizes and counts, and the reading of dates from mail headers.
 * Header parsing works through an ordered table of 26 patterns; matchMailHeaderDate reports the
 * UTC instant together with the row that accepted the text, and parseMailHeaderDate gives the
 * instant alone. Results that depend on the current zone are tested under a ScopedTimeZone, and
 * the default locale is changed and put back by hand. One test reads mail files from disk and
 * skips itself when it finds no matching header.
 */
#include "records/CorvaneFormatters.h"
#include "support/PythonEmailCorpus.h"

#include "support/ScopedTimeZone.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The text has to end in "Z": Qt reads an ISO text without an offset as local time, and toUTC
// would then shift it.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

TEST(CorvaneFormatters, ListDateIsZhCnMinutesInTheCurrentZone)
{
    struct Case {
        const char* zone;
        const char* instant;
        const char* expected;
    };
    // Seconds are cut off, not rounded: 06:07:59Z is 14:07:59 in Shanghai and shows as 14:07. The
    // New York case crosses into the previous day and year.
    const Case cases[] = {
        {"Asia/Shanghai", "2024-03-05T06:07:59Z", "2024-03-05 14:07"},
        {"UTC", "2024-03-05T14:07:00Z", "2024-03-05 14:07"},
        {"America/New_York", "2024-01-01T03:30:00Z", "2023-12-31 22:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        Fixtures::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(CorvaneFormatters::listDate(utc(c.instant)), QString::fromLatin1(c.expected));
    }
}

TEST(CorvaneFormatters, MailHeaderPatternsKeepTheirOrder)
{
    const QStringList& patterns = CorvaneFormatters::mailHeaderDatePatterns();
    // The order is part of the behaviour, since the match reports a position in this table.
    // Positions here count from 0, so at(4) is row 5 in the next test.
    ASSERT_EQ(patterns.size(), 26);
    EXPECT_EQ(patterns.first(), QStringLiteral("EEE, d MMM yyyy HH:mm:ss Z"));
    EXPECT_EQ(patterns.at(4), QStringLiteral("EEE, d MMM yyyy HH:mm:ss z"));
    EXPECT_EQ(patterns.at(16), QStringLiteral("EEE, d MMM yy HH:mm:ss Z"));
    EXPECT_EQ(patterns.last(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

TEST(CorvaneFormatters, MailHeaderDatesFromRealMessages)
{
    // The zone has no daylight saving, so zoneless texts shift by exactly 8 h.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    struct Case {
        const char* text;
        const char* expected; // nullptr: not accepted
        int pattern;          // 1-based table position; 0: any
    };
    // A weekday is not checked against the date: 22 Feb 2021 was a Monday, yet "Wed" is accepted.
    // "UTC" is taken by the numeric zone row 1, while "EDT" gets as far as row 5, where 20:18 at
    // four hours behind UTC becomes 00:18 the next day. Two-digit years pass over the four-digit
    // rows, with 01 read as 2001 and 98 as 1998, and they are refused when the seconds are left
    // out.
    const Case cases[] = {
        // Date headers as they stand in the test corpora on this machine.
        {"Fri, 20 Apr 2001 19:35:02 -0400", "2001-04-20T23:35:02Z", 1},
        {"Mon, 01 Feb 2010 12:21:16 +0100", "2010-02-01T11:21:16Z", 1},
        {"Wed, 22 Feb 2021 13:29:24 +0800", "2021-02-22T05:29:24Z", 1},
        {"Sun, 01 Jan 2017 13:14:15 +0000", "2017-01-01T13:14:15Z", 1},
        {"Sat, 27 Nov 2004 03:35:30 UTC", "2004-11-27T03:35:30Z", 1},
        // A trailing comment is the caller's to drop; the parsers refuse it.
        {"Fri, 26 Nov 2004 19:41:44 -0800 (PST)", nullptr, 0},
        {"Fri, 26 Nov 2004 19:41:44 -0800 extra", nullptr, 0},
        // The other rows of the table, each reached in its turn.
        {"20 Apr 2001 19:35:02 -0400", "2001-04-20T23:35:02Z", 3},
        {"Fri, 20 Apr 2001 20:18:00 EDT", "2001-04-21T00:18:00Z", 5},
        {"20 Apr 2001 20:18:00 PST", "2001-04-21T04:18:00Z", 7},
        {"Fri, 20 Apr 2001 19:35:02", "2001-04-20T11:35:02Z", 9},
        {"20 Apr 2001 19:35:02", "2001-04-20T11:35:02Z", 11},
        {"Fri, 20 Apr 2001 19:35 -0400", "2001-04-20T23:35:00Z", 13},
        {"20 Apr 2001 19:35 -0400", "2001-04-20T23:35:00Z", 15},
        {"Fri, 20 Apr 01 19:35:02 -0400", "2001-04-20T23:35:02Z", 17},
        {"20 Apr 98 19:35:02 -0400", "1998-04-20T23:35:02Z", 19},
        {"2024-03-05 14:07:00 +0800", "2024-03-05T06:07:00Z", 21},
        {"2024-03-05 14:07:00", "2024-03-05T06:07:00Z", 23},
        {"2024-03-05T14:07:00+0800", "2024-03-05T06:07:00Z", 24},
        {"2024-03-05T14:07:00+08:00", "2024-03-05T06:07:00Z", 24},
        {"2024-03-05T14:07:00", "2024-03-05T06:07:00Z", 0},
        // "Z" after the seconds is the UTC designator, not a local time.
        {"2024-03-05T14:07:00Z", "2024-03-05T14:07:00Z", 24},
        // English names are read case-insensitively, whatever the user's language.
        {"tue, 5 mar 2024 14:07:00 +0800", "2024-03-05T06:07:00Z", 1},
        // Strict: impossible fields, another language, a bare time are refused.
        {"Tue, 31 Feb 2024 14:07:00 +0800", nullptr, 0},
        {"Tue, 5 Mar 2024 25:07:00 +0800", nullptr, 0},
        {"周二, 5 3月 2024 14:07:00 +0800", nullptr, 0},
        {"Fri, 20 Apr 01 19:35 -0400", nullptr, 0},
        {"14:07", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto match = CorvaneFormatters::matchMailHeaderDate(QString::fromUtf8(c.text));
        if (!c.expected) {
            EXPECT_FALSE(match.has_value());
            continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->date, utc(c.expected));
        // Comparing two QDateTime values compares instants, so a local time equal to the expected
        // one would pass the line above; the spec needs its own check.
        EXPECT_EQ(match->date.timeSpec(), Qt::UTC);
        if (c.pattern > 0) {
            EXPECT_EQ(match->patternIndex + 1, c.pattern);
        }
        EXPECT_EQ(CorvaneFormatters::parseMailHeaderDate(QString::fromUtf8(c.text)), match->date);
    }
}

TEST(CorvaneFormatters, ZonelessHeaderDatesFollowTheCurrentZone)
{
    // Reading one text under two zones in the same process shows that the zone is looked up on
    // each call and not kept from the first. In April New York is four hours behind UTC, so
    // 19:35:02 becomes 23:35:02Z.
    const QString text = QStringLiteral("Fri, 20 Apr 2001 19:35:02");
    {
        Fixtures::ScopedTimeZone zone("UTC");
        EXPECT_EQ(CorvaneFormatters::parseMailHeaderDate(text), utc("2001-04-20T19:35:02Z"));
    }
    {
        Fixtures::ScopedTimeZone zone("America/New_York");
        EXPECT_EQ(CorvaneFormatters::parseMailHeaderDate(text), utc("2001-04-20T23:35:02Z"));
    }
}

TEST(CorvaneFormatters, EveryNumericZoneDateHeaderOfTheCorporaParses)
{
    const QStringList folders = {
        Fixtures::pythonEmailCorpus(),
        QStringLiteral("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"),
    };
    // Date headers with a numeric zone and no comment: the common RFC 5322 form.
    const QRegularExpression header(QStringLiteral("^Date: ((?:\\w{3}, )?\\d{1,2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4})\\r?$"),
                                    QRegularExpression::MultilineOption);
    // Counts the headers tested, so that a machine without the folders reports a skip and not an
    // empty success.
    int seen = 0;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Latin-1 maps each byte to one character, so mail in other encodings cannot fail to
            // decode here. Only the first 64 KiB of a file are searched.
            const QString text = QString::fromLatin1(file.read(64 * 1024));
            for (auto match = header.globalMatch(text); match.hasNext();) {
                const QString value = match.next().captured(1);
                SCOPED_TRACE(qPrintable(file.fileName() + QStringLiteral(": ") + value));
                EXPECT_TRUE(CorvaneFormatters::parseMailHeaderDate(value).has_value());
                ++seen;
            }
        }
    }
    if (seen == 0)
        GTEST_SKIP() << "no mail corpus installed";
}

TEST(CorvaneFormatters, ByteCountsInFileStyleUnits)
{
    struct Case {
        qint64 bytes;
        const char* expected;
    };
    // Units step by 1000. KB has no decimals, MB at most one and GB at most two, and the rounded
    // value picks the unit: 999500 bytes are 999.5 KB, which rounds to 1000 KB and so shows as 1
    // MB. Anything from 1 byte up shows at least 1 KB.
    const Case cases[] = {
        {0, "0 KB"},          // the digit, like every other size
        {1, "1 KB"},          // bytes are not an allowed unit
        {999, "1 KB"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"},     // rounds up into the next unit
        {1000000, "1 MB"},
        {1049999, "1 MB"},    // trailing zero dropped
        {1050000, "1.1 MB"},
        {1234567, "1.2 MB"},
        {999949999, "999.9 MB"},
        {999950000, "1 GB"},
        {1000000000, "1 GB"},
        {1230000000, "1.23 GB"},
        {1234567890, "1.23 GB"},
        {1500000000, "1.5 GB"},
        {5000000000000, "5,000 GB"}, // no terabytes
        {-1500000, "-1.5 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CorvaneFormatters::byteCount(c.bytes), QString::fromUtf8(c.expected));
    }
}

TEST(CorvaneFormatters, CountsAreGroupedByThousandsWhateverTheProcessLocale)
{
    struct Case {
        qint64 count;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {10120, "10,120"},
        {1234567, "1,234,567"},
        {-10120, "-10,120"},
    };
    // Holds the default locale as it was, because setDefault affects the whole process and the
    // tests that run later.
    const QLocale previous;
    // The C locale writes no separators: the count must not follow it.
    QLocale::setDefault(QLocale::c());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(CorvaneFormatters::groupedCount(c.count), QString::fromUtf8(c.expected));
    }
    // Reached even when a case fails, since EXPECT_EQ does not leave the function; an ASSERT in
    // the loop would skip the restore.
    QLocale::setDefault(previous);
}

} // namespace
