#include "state/presence/LastCopyCheck.h"

#include "platform/DriveClock.h"
#include "platform/TaskWaits.h"
#include "platform/Tasks.h"
#include "state/presence/SameMessage.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace LastCopy {

std::optional<Verdict> verdictOf(const Looks& looks)
{
    // One copy that holds this copy's bytes is enough, whatever the other
    // locations still do.
    if (looks.own && *looks.own) {
        for (const Looks::Other& other : looks.others) {
            if (other.state == Looks::Other::State::answered
                && std::find(other.copies.cbegin(), other.copies.cend(), *looks.own) != other.copies.cend())
                return Verdict {false, {}};
        }
    }
    if (!looks.own)
        return std::nullopt;
    // What this copy holds cannot be told: no other file can be shown to
    // hold it.
    if (!*looks.own)
        return Verdict {true, {}};
    Verdict verdict;
    for (const Looks::Other& other : looks.others) {
        if (other.state == Looks::Other::State::reading)
            return std::nullopt;
        if (other.state == Looks::Other::State::notAnswering)
            verdict.notAnswering << other.name;
    }
    return verdict;
}

QList<ArchivedEntry> candidatesIn(const ArchivedEntry& entry, const QList<ArchivedEntry>& library,
                                  const QString& location)
{
    QList<ArchivedEntry> candidates;
    for (const ArchivedEntry& other : library) {
        if (other.locationRootPath == location && SameMessage::mayHoldSameMessage(entry, other))
            candidates << other;
    }
    return candidates;
}

} // namespace LastCopy

// A read of one location's files (or of this copy) on the user's pool, on a
// drive clock of its own: the deadline counts only the time its drive took.
struct LastCopyCheck::Look {
    QString name;
    std::mutex mutex;
    bool done = false;
    std::vector<std::optional<QByteArray>> digests;
    Platform::DriveClock clock;
    // The window's side: set once the deadline passed; kept so.
    bool notAnswering = false;
};

namespace {

// Ticks at which the looks are sampled: their drive clocks take their net
// from these samples (DriveClock::overdue, at least every tenth of a second),
// and the sheet hears of a verdict no later than a tick after it is known.
constexpr int pollMs = 25;

template <typename Work>
void startLook(const std::shared_ptr<void>& keep, Platform::DriveClock& clock, Work work)
{
    Tasks::start(Tasks::userPool(), [keep, &clock, work = std::move(work)] {
        Tasks::waitingOutside(Tasks::userPool(), [&] {
            const Platform::DriveClock::OnThisThread onTheLook(&clock, Platform::DriveClock::Role::own);
            work();
        });
    });
}

} // namespace

LastCopyCheck::LastCopyCheck(const ArchivedEntry& entry, QList<ArchivedEntry> library, QList<LastCopy::Location> others,
                             std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , m_deadline(deadline)
{
    const auto finish = [](Look& look, std::vector<std::optional<QByteArray>> digests) {
        const std::lock_guard lock(look.mutex);
        look.digests = std::move(digests);
        look.done = true;
    };
    others.removeIf([&](const LastCopy::Location& location) { return location.root == entry.locationRootPath; });
    if (others.isEmpty()) {
        // No other location can be read now: nothing else holds a copy.
        m_verdict = LastCopy::Verdict {true, {}};
        return;
    }
    if (!entry.record.copyDigest.isEmpty()) {
        // The digest the copy was written and read back with.
        m_keptDigest = entry.record.copyDigest;
    } else {
        auto own = std::make_shared<Look>();
        m_ownRead = true;
        startLook(own, own->clock,
                  [look = own.get(), entry, finish] { finish(*look, {SameMessage::digestReadNow(entry)}); });
        m_looks.push_back(std::move(own));
    }
    for (const LastCopy::Location& location : std::as_const(others)) {
        auto look = std::make_shared<Look>();
        look->name = location.name;
        startLook(look, look->clock,
                  [look = look.get(), entry, library, root = location.root, kept = m_keptDigest, finish] {
                      std::vector<std::optional<QByteArray>> digests;
                      for (const ArchivedEntry& candidate : LastCopy::candidatesIn(entry, library, root)) {
                          digests.push_back(SameMessage::digestReadNow(candidate));
                          if (kept && digests.back() == kept)
                              break;
                      }
                      finish(*look, std::move(digests));
                  });
        m_looks.push_back(std::move(look));
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(pollMs);
    connect(m_timer, &QTimer::timeout, this, &LastCopyCheck::poll);
    poll();
    if (!m_verdict)
        m_timer->start();
}

LastCopyCheck::LastCopyCheck(LastCopy::Verdict known, QObject* parent)
    : QObject(parent)
    , m_verdict(std::move(known))
    , m_deadline(0)
{
}

// The reads under way keep their looks alive and end on their own.
LastCopyCheck::~LastCopyCheck() = default;

QStringList LastCopyCheck::reading() const
{
    QStringList names;
    for (size_t i = m_ownRead ? 1 : 0; i < m_looks.size(); ++i) {
        Look& look = *m_looks[i];
        const std::lock_guard lock(look.mutex);
        if (!look.done && !look.notAnswering)
            names << look.name;
    }
    return names;
}

void LastCopyCheck::poll()
{
    if (m_verdict)
        return;
    LastCopy::Looks looks;
    if (m_keptDigest)
        looks.own = m_keptDigest;
    for (size_t i = 0; i < m_looks.size(); ++i) {
        Look& look = *m_looks[i];
        std::optional<std::vector<std::optional<QByteArray>>> found;
        {
            const std::lock_guard lock(look.mutex);
            if (look.done)
                found = look.digests;
        }
        if (!found && !look.notAnswering && look.clock.overdue(m_deadline))
            look.notAnswering = true;
        if (m_ownRead && i == 0) {
            if (found)
                looks.own = found->empty() ? std::nullopt : found->front();
            else if (look.notAnswering)
                looks.own = std::optional<QByteArray>();
            continue;
        }
        LastCopy::Looks::Other other;
        other.name = look.name;
        if (found) {
            other.state = LastCopy::Looks::Other::State::answered;
            other.copies = std::move(*found);
        } else if (look.notAnswering) {
            other.state = LastCopy::Looks::Other::State::notAnswering;
        }
        looks.others.push_back(std::move(other));
    }
    m_verdict = LastCopy::verdictOf(looks);
    if (!m_verdict)
        return;
    m_timer->stop();
    emit decided();
}
