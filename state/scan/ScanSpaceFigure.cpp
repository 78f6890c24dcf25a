// The space panel's figure: worked out with every message counted as local
// when a list comes, then replaced by the availability pass's own.
#include "state/scan/ScanSpaceFigure.h"

#include "platform/Tasks.h"
#include "state/ScanStatistics.h"

#include <mutex>
#include <optional>
#include <utility>

namespace {

std::mutex firstFigureHookMutex;
std::function<void()> firstFigureHook;

void runFirstFigureHook()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(firstFigureHookMutex);
        hook = firstFigureHook;
    }
    if (hook)
        hook();
}

} // namespace

void ScanSpaceFigure::setFirstFigureStartHookForTests(std::function<void()> hook)
{
    const std::lock_guard lock(firstFigureHookMutex);
    firstFigureHook = std::move(hook);
}

ScanSpaceFigure::ScanSpaceFigure(QObject* parent)
    : QObject(parent)
{
}

// Running jobs are asked to stop and never waited for.
ScanSpaceFigure::~ScanSpaceFigure() = default;

void ScanSpaceFigure::followList(const ScannedListHandOff& handOff)
{
    m_list = handOff.list;
    m_availability = handOff.availability;
    if (m_list->messages.isEmpty()) {
        m_firstFigureTask.cancel();
        setUsage({});
        return;
    }
    // A scan's last list is followed by its availability pass at the scan's
    // end, and a list whose files are known has its pass started with it:
    // their figures come from the pass.
    if (handOff.scanTestedLocalIDs || availabilityKnown()) {
        m_firstFigureTask.cancel();
        return;
    }
    const quint64 version = m_list->version;
    StateJobs::start(
        m_jobs, &m_firstFigureTask, Tasks::utilityPool(),
        [list = m_list, accounts = m_accounts](StateJobs::JobContext&) {
            runFirstFigureHook();
            // From the list's facts, which its year statistics work out beside it.
            return ScanStatistics::spaceUsage(list->messages, list->facts(), std::nullopt, accounts);
        },
        [this, version](QList<SpaceAccountUsage> usage) {
            // A pass applied meanwhile has the better figure.
            if (version == m_list->version && !availabilityKnown())
                setUsage(std::move(usage));
        });
}

void ScanSpaceFigure::setUsage(QList<SpaceAccountUsage> usage)
{
    if (usage == m_usage)
        return;
    qint64 total = 0;
    for (const SpaceAccountUsage& row : std::as_const(usage))
        total += row.localBytes;
    m_usage = std::move(usage);
    m_localTotalBytes = total;
    emit usageChanged();
}
