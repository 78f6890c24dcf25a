/*
 * Checks how the width of a split view's left pane is restored, limited and saved. The first two
 * tests do the arithmetic on LibrarySplitMetrics alone; the others show a real view over in-memory
 * preferences and run the event loop after each resize, since layout waits for it.
 */
#include "ui/library/LibrarySplitView.h"

#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

namespace {

const LibrarySplitMetrics metrics = LibrarySplitMetrics::library();

// The preferences are declared before the view, so they are destroyed after it.
struct Split {
    Platform::InMemoryPreferences preferences;
    std::unique_ptr<LibrarySplitView> view;
    void make()
    {
        view = std::make_unique<LibrarySplitView>(metrics, preferences, new QLabel, new QLabel);
    }
};

} // namespace

TEST(LibrarySplitView, RestoredWidthIsTheStoredOneWithinItsBounds)
{
    // The bounds act differently: below 260 the stored width is dropped for the default 300, while
    // above 520 it is cut to 520.
    struct Case {
        double stored;
        int left;
    } cases[] = {{0, 300}, {100, 300}, {259.9, 300}, {260, 260}, {410, 410}, {900, 520}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(metrics.restoredLeft(c.stored), c.left);
    }
}

TEST(LibrarySplitView, StoresRoundedWidthsOnlyWhenTheyMoveAPoint)
{
    EXPECT_EQ(metrics.widthToStore(300.5, 0), 301.0);
    // 300.4 rounds to the 300 already stored, so there is nothing to write.
    EXPECT_EQ(metrics.widthToStore(300.4, 300), std::nullopt);
    EXPECT_EQ(metrics.widthToStore(301.2, 300), 301.0);
    EXPECT_EQ(metrics.widthToStore(0.2, 0), std::nullopt);
}

TEST(LibrarySplitView, OpensAtTheDefaultWidthOnceWideEnough)
{
    // Narrow panes, so the split can be laid out narrower than maxLeft.
    const LibrarySplitMetrics narrow {metrics.widthKey, 100, 520, 300, 100};
    Split split;
    split.view = std::make_unique<LibrarySplitView>(narrow, split.preferences, new QLabel, new QLabel);
    split.view->resize(400, 600); // not wider than maxLeft: nothing restored yet
    split.view->show();
    QApplication::processEvents();
    EXPECT_FALSE(split.view->didApplyInitial());
    split.view->resize(1100, 600);
    QApplication::processEvents();
    EXPECT_TRUE(split.view->didApplyInitial());
    EXPECT_EQ(split.view->sizes().value(0), 300);
    // Opening at the default stores nothing; only a moved splitter does, as the next test shows.
    EXPECT_FALSE(split.preferences.contains(metrics.widthKey));
}

TEST(LibrarySplitView, RestoresAStoredWidthAndStoresADrag)
{
    Split split;
    split.preferences.setValue(metrics.widthKey, 410.0);
    split.make();
    split.view->resize(1100, 600);
    split.view->show();
    QApplication::processEvents();
    EXPECT_EQ(split.view->sizes().value(0), 410);
    split.view->setSizes({360, 739});
    // QSplitter does not emit this signal from setSizes, so the test sends it to stand for the
    // user's drag.
    emit split.view->splitterMoved(360, 1);
    EXPECT_EQ(split.preferences.value(metrics.widthKey).toDouble(), 360.0);
}
