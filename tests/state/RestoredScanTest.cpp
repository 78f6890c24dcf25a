#include "state/scan/RestoredScan.h"

#include "state/ScanStatistics.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

MailMessageRecord message(const QString& id, int year)
{
    MailMessageRecord record;
    record.id = id;
    record.fileURL = id;
    record.date = QDateTime(QDate(year, 6, 1), QTime(12, 0), Qt::UTC);
    record.messageSize = 1000;
    record.accountIdentifier = QStringLiteral("imap://A");
    return record;
}

QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// The messages on this Mac are those whose id the file names, whether the
// list holds every id once or repeats one, and whether the file names an id
// twice, names one the list lacks, or names them in any order.
TEST(RestoredScan, TheMessagesOnThisMacAreThoseTheFileNames)
{
    struct Case {
        const char* name;
        QStringList listed;
        QStringList named;
        QStringList local;
        qsizetype candidates;
    };
    const QList<Case> cases = {
        {"every id once", {"a", "b", "c", "d"}, {"d", "b"}, {"b", "d"}, 2},
        {"an id named twice", {"a", "b", "c"}, {"c", "a", "c"}, {"a", "c"}, 2},
        {"an id the list lacks", {"a", "b"}, {"x", "b"}, {"b"}, 1},
        {"none named", {"a", "b"}, {}, {}, 0},
        {"an id listed twice", {"a", "b", "a", "c"}, {"a", "c"}, {"a", "c"}, 2},
        {"an id listed twice, not named", {"a", "b", "b"}, {"a"}, {"a"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<MailMessageRecord> messages;
        for (const QString& id : c.listed)
            messages.append(message(id, 2020));
        RestoredScan::Inputs inputs;
        inputs.cachedLocalIDs = c.named;
        const RestoredScan::Figures figures = RestoredScan::workOut(messages, std::move(inputs));
        ASSERT_TRUE(figures.localIDs.has_value());
        EXPECT_EQ(sorted(*figures.localIDs), c.local);
        ASSERT_TRUE(figures.localYearStats.has_value());
        qsizetype counted = 0;
        for (const YearStat& stat : *figures.localYearStats)
            counted += stat.messageCount;
        EXPECT_EQ(counted, c.candidates);
    }
}
