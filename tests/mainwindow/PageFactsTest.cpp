/*
 * Drives PageFacts through fake stores and counts what comes out. A followed store's change signal
 * leaves an update pending; the next event loop turn works out the facts once and applies them
 * only if they differ from those applied before. Page wires that up with two lambdas that count
 * separately, so a test can tell facts that were computed and dropped from facts never computed.
 * Tests set a store's field first and then emit by hand, since the fakes emit nothing themselves.
 */
#include "ui/kit/PageFacts.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <functional>

// Stores as pages see them: change signals with and without arguments, and
// signals that are no change.
class FakeStore : public QObject {
    Q_OBJECT
public:
    int value = 0;
    QString text;

signals:
    void valueChanged();
    void textChanged(const QString& text);
    void rowsLoaded(); // an event, not a change of what the store holds
};

// The same store after a new published field was added to it.
class GrownStore final : public FakeStore {
    Q_OBJECT
public:
    bool flag = false;

signals:
    void flagChanged(bool flag);
};

namespace {

struct Facts {
    int value = 0;
    QString text;
    bool flag = false;
    bool operator==(const Facts&) const = default;
};

// A page that shows a store's facts and counts what it does.
struct Page {
    explicit Page(const FakeStore& store)
        : facts(&owner,
                [this, &store] {
                    ++computed;
                    // The cast gives null for a plain FakeStore, so flag then stays false and one
                    // Page serves both store types.
                    const auto* grown = qobject_cast<const GrownStore*>(&store);
                    return Facts{store.value, store.text, grown && grown->flag};
                },
                [this](const Facts& shown) {
                    ++applied;
                    last = shown;
                })
    {
    }

    QObject owner;
    int computed = 0;
    int applied = 0;
    Facts last;
    // Declared last so that it is destroyed first, while the owner and the counters its lambdas
    // reach through this still exist.
    PageFacts<Facts> facts;
};

void nextTurn()
{
    // Delivers the queued calls of every object in this thread without running an event loop;
    // posted events of other types stay queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

TEST(PageFacts, AnyChangeSignalOfAFollowedStoreUpdatesOncePerTurn)
{
    struct Case {
        const char* name;
        std::function<void(FakeStore&)> change;
        Facts shown;
    };
    const Case cases[] = {
        {"a signal without arguments", [](FakeStore& s) { s.value = 3; emit s.valueChanged(); }, {3, {}}},
        {"a signal with an argument", [](FakeStore& s) { s.text = "新"; emit s.textChanged(s.text); }, {0, "新"}},
        {"a burst of both",
         [](FakeStore& s) {
             // Ten signals in one turn: the facts are read only afterwards, so just the last
             // round, 5 and "5", is ever seen.
             for (int i = 1; i <= 5; ++i) {
                 s.value = i;
                 emit s.valueChanged();
                 s.text = QString::number(i);
                 emit s.textChanged(s.text);
             }
         },
         {5, "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        Page page(store);
        EXPECT_EQ(page.facts.follow(&store), 2);
        page.facts.update();
        ASSERT_EQ(page.applied, 1);
        // The first update already computed once; starting again from zero leaves only the work
        // caused by the change.
        page.computed = 0;
        c.change(store);
        EXPECT_EQ(page.computed, 0) << "nothing is worked out before the turn ends";
        EXPECT_TRUE(page.facts.isPending());
        nextTurn();
        EXPECT_EQ(page.computed, 1);
        EXPECT_EQ(page.applied, 2);
        EXPECT_EQ(page.last, c.shown);
        nextTurn();
        EXPECT_EQ(page.computed, 1) << "one update for the whole burst";
    }
}

TEST(PageFacts, TheSameFactsAreNotAppliedAgain)
{
    FakeStore store;
    Page page(store);
    page.facts.follow(&store);
    page.facts.update();
    ASSERT_EQ(page.applied, 1);
    // Published again with the same value, and an event that changes nothing shown.
    emit store.valueChanged();
    emit store.textChanged(store.text);
    // Both signals share one pending update, so computed goes from 1 to 2, while the equal facts
    // leave applied at 1.
    nextTurn();
    EXPECT_EQ(page.computed, 2);
    EXPECT_EQ(page.applied, 1);
    // An update asked for directly is compared the same way.
    EXPECT_FALSE(page.facts.update());
    store.value = 7;
    // No signal is emitted here: update() reads the store itself, finds 7 instead of 0 and returns
    // true because it applied.
    EXPECT_TRUE(page.facts.update());
    EXPECT_EQ(page.applied, 2);
}

TEST(PageFacts, OnlyChangeSignalsAreFollowedAndASignalAddedLaterIsToo)
{
    GrownStore store;
    Page page(store);
    // valueChanged, textChanged and flagChanged; not rowsLoaded, not QObject's objectNameChanged.
    EXPECT_EQ(page.facts.follow(&store), 3);
    EXPECT_EQ(page.facts.follow(&store), 0) << "a store followed twice updates once";
    page.facts.update();
    page.computed = 0;

    emit store.rowsLoaded();
    // The name really differs from the old one, so QObject does emit objectNameChanged and the
    // zero below means something.
    store.setObjectName(QStringLiteral("renamed"));
    nextTurn();
    EXPECT_EQ(page.computed, 0);

    store.flag = true;
    emit store.flagChanged(true);
    nextTurn();
    EXPECT_EQ(page.computed, 1);
    EXPECT_TRUE(page.last.flag);
}

TEST(PageFacts, AFlushRunsTheUpdateNowAndOnlyOnce)
{
    FakeStore store;
    Page page(store);
    page.facts.follow(&store);
    store.value = 1;
    emit store.valueChanged();
    page.facts.flush();
    EXPECT_EQ(page.applied, 1);
    EXPECT_FALSE(page.facts.isPending());
    nextTurn();
    // Still 1 from the flush: the turn after it must not compute again.
    EXPECT_EQ(page.computed, 1);
}

TEST(PageFacts, FactsGoneBeforeTheirPageFollowNothingMore)
{
    FakeStore store;
    QObject page;
    int computed = 0;
    // Held by pointer so it can be destroyed while the page object it was given lives on.
    auto facts = std::make_unique<PageFacts<Facts>>(
        &page, [&] { return Facts{++computed}; }, [](const Facts&) {});
    facts->follow(&store);
    emit store.valueChanged(); // an update still pending
    facts.reset();
    EXPECT_TRUE(page.findChildren<StoreChanges*>().isEmpty());
    emit store.valueChanged();
    nextTurn();
    // Either the update pending at the reset or the later signal would have raised this to 1.
    EXPECT_EQ(computed, 0);
}

} // namespace

#include "PageFactsTest.moc"
