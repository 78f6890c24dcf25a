// What a new state starts with: the whole object on a first start and with
// the preferences it restores; the year cutoff on the scan side that keeps it.
#include "tests/state/StateTestSupport.h"

#include <gtest/gtest.h>

using StateTests::ScanSideFixture;
using StateTests::StateFixture;

// The values are read straight after make() and the state is settled only at the end, so a default
// that comes right only once later work has finished would fail here.
TEST(StateDefaults, FreshObjectStartsIdleAndEmpty)
{
    StateFixture fixture;
    auto model = fixture.make();
    EXPECT_EQ(model->scanRunStore().state(), MailScanState::idle());
    EXPECT_TRUE(model->scanListStore().messages().isEmpty());
    EXPECT_TRUE(model->scanListStore().visibleMessages().isEmpty());
    EXPECT_FALSE(model->scanListStore().selectedMessageID());
    EXPECT_FALSE(model->scanRunStore().cacheLoadedAt());
    EXPECT_FALSE(model->destinationsStore().transferDestinationURL());
    EXPECT_FALSE(model->runsStore().transferMaxYear());
    EXPECT_FALSE(model->runsStore().emailArchiveProgress());
    EXPECT_EQ(model->scanRunStore().summary().scannedMessages, 0);
    EXPECT_EQ(model->scanListStore().sortMode(), MailSortMode::newest);
    EXPECT_EQ(model->scanListStore().migratedFilter(), MigratedFilter::all);
    EXPECT_EQ(model->runsStore().transferMinimumSize(), TransferSizePreset::any);
    // With no messages the candidate count is ready at zero rather than pending, so a reader need
    // not wait for a first pass.
    EXPECT_TRUE(model->runsStore().archiveCandidateCountReady());
    EXPECT_EQ(model->runsStore().archiveCandidateCount(), 0);
    // The fixed 2023 relies on the fixture's clock standing in 2026: three years back, by the rule
    // the last test of this file checks.
    EXPECT_EQ(model->scanListStore().yearCutoff(), 2023);
    EXPECT_EQ(model->mailRootURL(), fixture.home.path() + "/Library/Mail");
    StateTests::settle(*model);
}

// A stored value counts when its whole shape is right. One bad element drops the lot: a list of a
// prefix and the number 7 restores no selection, not the one good prefix.
TEST(StateDefaults, PreferencesAreRestoredOnlyInTheirOwnShapes)
{
    const QString prefix = QStringLiteral("imap://1A2B3C4D-0000-4000-8000-00000000000A");
    struct Case {
        const char* name;
        QHash<QString, QVariant> stored;
        std::optional<QString> destination;
        QSet<QString> selected;
        QHash<QString, QString> rules;
        // The selection as written back; none: left as stored.
        std::optional<int> writtenSelectionSize;
    };
    // The destination on a volume that is gone still comes back, so restoring must not depend on
    // the folder being there.
    const Case cases[] = {
        {"nothing stored", {}, std::nullopt, {}, {}, std::nullopt},
        {"a destination whose folder is gone",
         {{CorvaneViewModel::transferDestinationKey, QStringLiteral("/Volumes/Gone/Archive")}},
         QStringLiteral("/Volumes/Gone/Archive"), {}, {}, std::nullopt},
        {"an empty destination", {{CorvaneViewModel::transferDestinationKey, QString()}}, std::nullopt, {}, {}, std::nullopt},
        {"a destination that is not text", {{CorvaneViewModel::transferDestinationKey, 42}}, std::nullopt, {}, {}, std::nullopt},
        {"a selection with duplicates",
         {{CorvaneViewModel::selectedAccountPrefixesKey, QStringList{prefix, prefix}}}, std::nullopt, {prefix}, {}, 1},
        {"a selection holding a number",
         {{CorvaneViewModel::selectedAccountPrefixesKey, QVariantList{prefix, 7}}}, std::nullopt, {}, {}, std::nullopt},
        {"merge rules of text",
         {{CorvaneViewModel::archiveAccountMergeRulesKey, QVariantMap{{QStringLiteral("email:a@x.cn"), QStringLiteral("usergroup:1")}}}},
         std::nullopt, {}, {{QStringLiteral("email:a@x.cn"), QStringLiteral("usergroup:1")}}, std::nullopt},
        {"merge rules with a value that is not text",
         {{CorvaneViewModel::archiveAccountMergeRulesKey,
           QVariantMap{{QStringLiteral("email:a@x.cn"), QStringLiteral("usergroup:1")}, {QStringLiteral("email:b@x.cn"), 3}}}},
         std::nullopt, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture fixture;
        // Stored before make(), because the object reads its preferences while it starts.
        for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it)
            fixture.preferences.setValue(it.key(), it.value());
        // Read back through the preferences rather than taken from the case, so a key that was
        // never stored compares as the same invalid value before and after.
        const QVariant storedSelection = fixture.preferences.value(CorvaneViewModel::selectedAccountPrefixesKey);
        auto model = fixture.make();
        EXPECT_EQ(model->destinationsStore().transferDestinationURL(), c.destination);
        EXPECT_EQ(model->scanRunStore().selectedAccountPrefixes(), c.selected);
        EXPECT_EQ(model->libraryStore().archiveAccountMergeRules(), c.rules);
        const QVariant written = fixture.preferences.value(CorvaneViewModel::selectedAccountPrefixesKey);
        // The restored set cannot show whether duplicates were cleaned up in the preferences, so
        // the written list is counted: two equal prefixes go in and one is left. The list with the
        // number stays as it was stored, though nothing was restored from it.
        if (c.writtenSelectionSize)
            EXPECT_EQ(written.toStringList().size(), *c.writtenSelectionSize);
        else
            EXPECT_EQ(written, storedSelection);
        StateTests::settle(*model);
    }
}

// The year alone decides: 2026 gives 2023, and the first day of 2027 already gives 2024. At noon
// UTC the year is the same in every time zone, so the result does not depend on where the test
// runs.
TEST(StateDefaults, YearCutoffIsThreeYearsBeforeTheYearOfCreation)
{
    struct Case {
        QDateTime now;
        int cutoff;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC), 2023},
        {QDateTime(QDate(2027, 1, 1), QTime(12, 0), Qt::UTC), 2024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
        ScanSideFixture fixture;
        // The clock has to be set before make(), since the cutoff is worked out when the store is
        // created.
        fixture.clock = c.now;
        const auto scan = fixture.make();
        EXPECT_EQ(scan->list().yearCutoff(), c.cutoff);
    }
}
