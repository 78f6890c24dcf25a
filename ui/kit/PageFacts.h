#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

// How a page follows the stores it shows: it names the stores, and every
// change signal they declare (every signal whose name ends in "Changed")
// leads to one update on the next turn of the event loop, however many of
// them fire in between. A signal added to a store later is followed without
// touching the page, and no page keeps a list of signals that can miss one.
class StoreChanges final : public QObject {
    Q_OBJECT
public:
    explicit StoreChanges(std::function<void()> update, QObject* parent = nullptr);

    // Follows every change signal of the store's class and its bases
    // (QObject's own excepted); the number of signals followed.
    int follow(const QObject* store);
    // One update on the next turn, however often asked before it runs.
    void schedule();
    // Runs an update asked for now, instead of on the next turn.
    void flush();
    bool isPending() const { return m_pending; }

private slots:
    void storeChanged();

private:
    void run();

    std::function<void()> m_update;
    bool m_pending = false;
};

// A page's facts: `compute` works out what the page shows from its stores
// (and its own view state), `apply` puts it on the widgets. A change of a
// followed store works the facts out again once per turn; they are applied
// only when they differ from those applied last, so a store that publishes
// the same value again, or a change the page does not show, redraws nothing.
template <typename Facts>
class PageFacts {
public:
    PageFacts(QObject* page, std::function<Facts()> compute, std::function<void(const Facts&)> apply)
        : m_compute(std::move(compute))
        , m_apply(std::move(apply))
        , m_changes(new StoreChanges([this] { update(); }, page))
    {
    }
    ~PageFacts() { delete m_changes.data(); }
    PageFacts(const PageFacts&) = delete;
    PageFacts& operator=(const PageFacts&) = delete;

    int follow(const QObject* store) { return m_changes->follow(store); }
    // An update on the next turn (a change of the page's own view state that may wait).
    void schedule() { m_changes->schedule(); }
    // Works the facts out now and applies them when they changed; whether they did.
    bool update()
    {
        Facts facts = m_compute();
        if (m_last && *m_last == facts)
            return false;
        m_last = std::move(facts);
        m_apply(*m_last);
        return true;
    }
    // Runs a scheduled update now (tests, and a page about to be shown).
    void flush() { m_changes->flush(); }
    bool isPending() const { return m_changes->isPending(); }
    // The facts applied last; none before the first update.
    const std::optional<Facts>& applied() const { return m_last; }

private:
    std::function<Facts()> m_compute;
    std::function<void(const Facts&)> m_apply;
    std::optional<Facts> m_last;
    QPointer<StoreChanges> m_changes;
};
