/*
 * Checks which messages and years the archiving sheet starts with when the message list is
 * filtered to other years than the archiving page. The runs store and the list store keep separate
 * year filters, and the sheet reconciles them when it is opened. The model is settled after each
 * change, so the next step works on finished state.
 */
#include "ui/mainwindow/ArchiveSettingsView.h"

#include "state/StateTestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

using StateTests::StateFixture;
using StateTests::record;
using StateTests::settle;
using StateTests::utc;

namespace {

// Messages picked on the archiving page under one year scope, while the
// message list shows other years: opening the sheet keeps every pick.
TEST(ArchiveSheetScope, OpeningTheSheetKeepsEveryPickedMessage)
{
    struct Case {
        const char* name;
        bool picked;
        QSet<int> candidateYearsAfter;
        int selectedAfter;
    };
    // With a pick, the archive scope stays at 2023 and the pick survives. Without one there is
    // nothing to lose, so the scope moves to the list's 2024.
    const Case cases[] = {
        {"picks made under 2023, list showing 2024", true, {2023}, 1},
        {"nothing picked: the list's years are the scope", false, {2024}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture fixture;
        auto model = fixture.make();
        settle(*model);
        const QString root = fixture.home.path();
        const MailMessageRecord older = record(root + "/m/2023.emlx", "older", utc(2023, 6, 1));
        const MailMessageRecord newer = record(root + "/m/2024.emlx", "newer", utc(2024, 6, 1));
        model->setMessages({older, newer});
        settle(*model);
        model->runsStore().setArchiveFilterYears({2023});
        settle(*model);
        if (c.picked)
            model->runsStore().setSelectedArchiveMessageIDs({older.id});
        model->scanListStore().setFilterYears({2024});
        settle(*model);
        // Checked before the sheet exists too, so a pick lost to the list's filter change is not
        // blamed on the sheet.
        ASSERT_EQ(model->runsStore().selectedArchiveTotals().count, c.selectedAfter);

        ArchiveSettingsView sheet(
            {model->runsStore(), model->destinationsStore(), model->scanStore().list(),
             model->environment().homeDirectory},
            [] {}, [](const EmailArchiveRunResult&) {}, true);
        sheet.show();
        settle(*model);
        EXPECT_EQ(model->runsStore().archiveFilterYears(), c.candidateYearsAfter);
        // The total and the message list are compared separately, because a count could be right
        // while the messages behind it were filtered away.
        EXPECT_EQ(model->runsStore().selectedArchiveTotals().count, c.selectedAfter);
        EXPECT_EQ(model->runsStore().selectedArchiveMessages().size(), c.selectedAfter);
    }
}

} // namespace
