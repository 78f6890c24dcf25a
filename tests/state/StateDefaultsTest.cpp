#include "tests/state/StateTestSupport.h"

#include <gtest/gtest.h>

using StateTests::StateFixture;

TEST(StateDefaults, FreshObjectStartsIdleAndEmpty)
{
    StateFixture fixture;
    auto model = fixture.make();
    EXPECT_EQ(model->state(), MailScanState::idle());
    EXPECT_TRUE(model->messages().isEmpty());
    EXPECT_TRUE(model->visibleMessages().isEmpty());
    EXPECT_FALSE(model->selectedMessageID());
    EXPECT_FALSE(model->cacheLoadedAt());
    EXPECT_FALSE(model->transferDestinationURL());
    EXPECT_FALSE(model->transferMaxYear());
    EXPECT_FALSE(model->emailArchiveProgress());
    EXPECT_EQ(model->summary().scannedMessages, 0);
    EXPECT_EQ(model->sortMode(), MailSortMode::newest);
    EXPECT_EQ(model->migratedFilter(), MigratedFilter::all);
    EXPECT_EQ(model->transferMinimumSize(), TransferSizePreset::any);
    EXPECT_TRUE(model->archiveCandidateCountReady());
    EXPECT_EQ(model->archiveCandidateCount(), 0);
    EXPECT_EQ(model->yearCutoff(), 2023);
    EXPECT_EQ(model->mailRootURL(), fixture.home.path() + "/Library/Mail");
    StateTests::settle(*model);
}
