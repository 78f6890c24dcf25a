// The stores of the scan side, made and wired together.
#include "state/scan/ScanStore.h"

ScanStore::ScanStore(Setup setup)
{
    const QDateTime now = setup.now ? setup.now().toUTC() : QDateTime::currentDateTimeUtc();
    ScanAvailabilityStore::Setup availability {setup.mailRootPath};
    m_run = std::make_unique<ScanRunStore>(std::move(setup));
    m_list = std::make_unique<ScanListStore>(now.toLocalTime().date().year() - 3);
    m_availability = std::make_unique<ScanAvailabilityStore>(std::move(availability));
    m_previews = std::make_unique<ScanPreviewStore>();
    m_statistics = std::make_unique<ScanStatisticsStore>();
    m_safety = std::make_unique<DeletionSafetyStore>();

    const ScanParts parts {m_run.get(),      m_list.get(),       m_availability.get(),
                           m_previews.get(), m_statistics.get(), m_safety.get()};
    m_run->wire(parts);
    m_list->wire(parts);
    m_availability->wire(parts);
    m_previews->wire(parts);
    m_statistics->wire(parts);
    m_safety->wire(parts);

    // A new list, or the local files of one worked out: the counts may no longer (or now) belong to it.
    DeletionSafetyStore* safety = m_safety.get();
    QObject::connect(m_list.get(), &ScanListStore::messagesChanged, safety,
                     &DeletionSafetyStore::updateDeletionSafetyCurrent);
    QObject::connect(m_availability.get(), &ScanAvailabilityStore::localAvailabilityChanged, safety,
                     &DeletionSafetyStore::updateDeletionSafetyCurrent);
}

ScanStore::~ScanStore() = default;

void ScanStore::connectHandOffs()
{
    ScanListStore* list = m_list.get();
    QObject::connect(m_availability.get(), &ScanAvailabilityStore::availabilityApplied, list,
                     [list] { list->rebuildVisibleMessages(); });
    ScanPreviewStore* previews = m_previews.get();
    QObject::connect(list, &ScanListStore::selectedMessageIDChanged, previews, [list, previews] {
        if (const std::optional<QString>& id = list->selectedMessageID())
            previews->refreshPreviewIfNeeded(*id);
    });
}

QList<const QObject*> ScanStore::stores() const
{
    return {m_run.get(), m_list.get(), m_availability.get(), m_previews.get(), m_statistics.get(), m_safety.get()};
}

int ScanStore::runningJobCount() const
{
    return m_run->runningJobCount() + m_list->runningJobCount() + m_availability->runningJobCount()
        + m_previews->runningJobCount() + m_statistics->runningJobCount() + m_safety->runningJobCount();
}
