#include "ui/library/LibraryDetailBody.h"

#include "state/ArchiveRoots.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/LibraryStore.h"
#include "ui/kit/Widgets.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/LibraryConfirmationRules.h"
#include "ui/library/LibraryConfirmations.h"
#include "ui/library/LibraryDetailRules.h"

#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

LibraryDetailBody::LibraryDetailBody(LibraryStore& library, const DestinationsStore& destinations, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_destinations(destinations)
{
    setObjectName(QStringLiteral("libraryDetailBody"));
    auto* column = Widgets::column(0, this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);
    m_preview = new ArchivedBodyPreview(library, destinations, m_stack);
    m_stack->addWidget(m_preview);

    const auto forgetAnswers = [this] { m_contentMissing.clear(); };
    connect(&library, &LibraryStore::archivedEntriesChanged, this, forgetAnswers);
    connect(&destinations, &DestinationsStore::archiveLocationsChanged, this, forgetAnswers);
    m_facts = std::make_unique<PageFacts<Facts>>(
        this, [this] { return computeFacts(); }, [this](const Facts& facts) { apply(facts); });
    m_facts->follow(&library);
    m_facts->follow(&destinations);
    // A reload that publishes the same entries may still find their files gone.
    connect(&library, &LibraryStore::libraryPublished, this, [this] {
        m_contentMissing.clear();
        m_facts->schedule();
    });
    m_facts->update();
}

LibraryDetailBody::~LibraryDetailBody() = default;

void LibraryDetailBody::setEntry(const std::optional<ArchivedEntry>& entry)
{
    m_entry = entry;
    // Decided now, so the preview never starts on a message the notice stands for.
    m_facts->update();
    if (!m_facts->applied() || !m_facts->applied()->notice)
        m_preview->setEntry(entry);
}

void LibraryDetailBody::setQuery(const QString& query)
{
    m_preview->setQuery(query);
}

QWidget* LibraryDetailBody::missingLocationNotice() const
{
    return m_stack->currentWidget() == m_notice ? m_notice : nullptr;
}

void LibraryDetailBody::flush()
{
    m_facts->flush();
}

bool LibraryDetailBody::contentMissing(const QString& root)
{
    const auto known = m_contentMissing.constFind(root);
    if (known != m_contentMissing.cend())
        return *known;
    const bool missing = m_library.archiveLocationContentMissing(root);
    m_contentMissing.insert(root, missing);
    return missing;
}

LibraryDetailBody::Facts LibraryDetailBody::computeFacts()
{
    Facts facts;
    if (!m_entry)
        return facts;
    facts.entryID = m_entry->id();
    facts.root = m_entry->locationRootPath;
    const std::optional<ArchiveLocation> location = m_destinations.location(facts.root);
    const ArchivedEntry& entry = *m_entry;
    facts.notice = LibraryConfirmationRules::showsMissingLocationNotice(
        LibraryDetailRules::locationConnected(location), LibraryDetailRules::locationRemovable(location),
        [&] {
            return ArchiveRoots::isArchiveFileGone(
                LibraryStore::archivedEmailURL(entry.record, entry.locationRootPath));
        },
        [&] { return contentMissing(entry.locationRootPath); });
    // As the destinations store last saw the folder (a hung mount holds its
    // look, never this page); before its first look, as the location's
    // connection state says.
    facts.rootExists = facts.notice
        && m_destinations.rootPresent(facts.root).value_or(LibraryDetailRules::locationConnected(location));
    return facts;
}

void LibraryDetailBody::apply(const Facts& facts)
{
    if (m_notice) {
        m_stack->removeWidget(m_notice);
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    if (!facts.notice) {
        m_stack->setCurrentWidget(m_preview);
        m_preview->setEntry(m_entry);
        return;
    }
    m_preview->setEntry(std::nullopt);
    QPointer<LibraryDetailBody> self(this);
    m_notice = LibraryConfirmations::missingLocationNotice(
        m_destinations, facts.root, facts.rootExists,
        [self](const LibraryConfirmationRules::ForgetLocationTarget& target) {
            if (self)
                emit self->forgetLocationRequested(target.rootPath, target.title);
        },
        m_stack);
    m_stack->addWidget(m_notice);
    m_stack->setCurrentWidget(m_notice);
}
