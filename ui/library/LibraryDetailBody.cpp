/*
 * Shows either the body preview or the missing-location notice for the current message, as two
 * pages of one stack. `computeFacts` reduces the entry and the stores' published state to a small
 * comparable value, and `apply` turns that value into the visible page. Changes of the two stores
 * and a new entry both take this path. The preview lives as long as the pane, while a notice is
 * built anew for each `apply` that needs one.
 */
#include "ui/library/LibraryDetailBody.h"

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

    // Made after the stack and the preview because `apply` uses both. It is also the last member
    // declared, so it is destroyed first and its callbacks do not outlive the members they read.
    m_facts = std::make_unique<PageFacts<Facts>>(
        this, [this] { return computeFacts(); }, [this](const Facts& facts) { apply(facts); });
    m_facts->follow(&library);
    m_facts->follow(&destinations);
    m_facts->update();
}

LibraryDetailBody::~LibraryDetailBody() = default;

// The entry is stored before the update because `computeFacts` reads it from the member.
void LibraryDetailBody::setEntry(const std::optional<ArchivedEntry>& entry)
{
    m_entry = entry;
    // Decided now, so the preview never starts on a message the notice stands for.
    m_facts->update();
    // The facts hold only the entry's id and root, so an entry that differs in other fields gives
    // equal facts. Handing it over here gets it to the preview in that case too.
    if (!m_facts->applied() || !m_facts->applied()->notice)
        m_preview->setEntry(entry);
}

void LibraryDetailBody::setQuery(const QString& query)
{
    // Passed on even while the notice shows, so the preview has the current query when it comes
    // back.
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

// Without an entry the default facts come back, which mean the preview and no notice. Everything
// here is read from the stores, so it can run on each of their changes.
LibraryDetailBody::Facts LibraryDetailBody::computeFacts()
{
    using LibraryConfirmationRules::LocationNoticeCase;
    Facts facts;
    if (!m_entry)
        return facts;
    facts.entryID = m_entry->id();
    facts.root = m_entry->locationRootPath;
    const std::optional<ArchiveLocation> location = m_destinations.location(facts.root);
    const bool answering = m_library.locationAnswering(facts.root);
    const bool contentMissing = m_library.archiveLocationContentMissing(facts.root);
    const std::optional<bool> folderPresent = m_destinations.rootPresent(facts.root);
    const bool folderGone = LibraryDetailRules::locationFolderGone(location, folderPresent);
    facts.notice = LibraryConfirmationRules::showsMissingLocationNotice(
        answering, LibraryDetailRules::locationConnected(location), LibraryDetailRules::locationRemovable(location),
        contentMissing, folderGone);
    // Whether the folder is there: as the library's load found it when its
    // files are all gone, else as the destinations store last looked (a hung
    // mount holds its look, never this page); before its first look, as the
    // location's connection state says.
    LocationNoticeCase which = LocationNoticeCase::folderMissing;
    // The first case that fits wins, and a silent drive comes first, since nothing found about its
    // folder can then be relied on. For example, a location that answers, is not connected, has no
    // folder look yet and no missing content falls through to `folderMissing`, because `value_or`
    // yields false.
    if (!answering)
        which = LocationNoticeCase::notAnswering;
    else if (!folderGone && (contentMissing || folderPresent.value_or(LibraryDetailRules::locationConnected(location))))
        which = LocationNoticeCase::contentMissing;
    // Fixed at 0 without a notice, so that a change of the reason alone does not make the facts
    // differ while the preview shows. The 0 is not read as a case then.
    facts.noticeCase = facts.notice ? int(which) : 0;
    return facts;
}

void LibraryDetailBody::apply(const Facts& facts)
{
    // Taking a page out of the stack does not delete it. Deletion is put off because this may run
    // from inside the notice's own button click, and the pointer is cleared at once so that a
    // dying notice is not returned as the current one.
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
    // The preview is emptied while hidden, so it does not go on with a message whose files are out
    // of reach.
    m_preview->setEntry(std::nullopt);
    QPointer<LibraryDetailBody> self(this);
    m_notice = LibraryConfirmations::missingLocationNotice(
        m_destinations, facts.root, LibraryConfirmationRules::LocationNoticeCase(facts.noticeCase),
        [self](const LibraryConfirmationRules::ForgetLocationTarget& target) {
            if (self)
                emit self->forgetLocationRequested(target.rootPath, target.title);
        },
        m_stack);
    // The stack can only switch to a page it already holds, so the notice is added first.
    m_stack->addWidget(m_notice);
    m_stack->setCurrentWidget(m_notice);
}
