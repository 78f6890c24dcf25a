/*
 * Builds the archive library page, a list beside the detail of the selected message, and keeps it
 * in step with the stores. A change in the list model, the library or the destinations leads to
 * update(), which settles the selection, refreshes the list, reports a new query and then works
 * out the detail. m_shown is the page's own copy of the selected entry, and the header and its
 * actions work from it. Answers from the library come through callbacks that first check that the
 * page still exists. Failures are kept as optional texts and, while alerts are on, also shown as
 * sheets.
 */
#include "ui/library/ArchiveLibraryView.h"

#include "ui/library/LibraryConfirmations.h"
#include "ui/library/LibraryDetailHeader.h"
#include "ui/library/LibraryDetailRules.h"
#include "ui/library/LibraryListPane.h"
#include "ui/library/LibrarySplitView.h"

#include "ui/kit/Components.h"
#include "ui/kit/PageFacts.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "records/CorvaneLogs.h"
#include "state/CrossStoreOperations.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"

#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

// The stores are kept by reference and must outlive the page. The widgets and the list model are
// children of the page or of its panes, so Qt deletes them with it.
ArchiveLibraryView::ArchiveLibraryView(LibraryStore& library, const DestinationsStore& destinations,
                                       CrossStoreOperations& operations, Platform::Preferences& preferences,
                                       QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_destinations(destinations)
    , m_operations(operations)
{
    setObjectName(QStringLiteral("archiveLibraryPage"));
    setProperty("twRole", QStringLiteral("page"));
    // A plain QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);

    LibraryStore& store = library;
    m_list = new LibraryListModel(this);
    m_list->attach(store);

    m_listPane = new LibraryListPane(*m_list, store, this);
    connect(m_listPane, &LibraryListPane::openOrganizeRequested, this, &ArchiveLibraryView::openOrganizeRequested);

    m_detail = new QStackedWidget(this);
    m_detail->setObjectName(QStringLiteral("libraryDetailPane"));
    m_placeholder = new EmptyState(EmptyState::Layout::centred, m_detail);
    m_placeholder->setObjectName(QStringLiteral("libraryDetailPlaceholder"));
    m_placeholder->setSymbol(QStringLiteral("envelope.open"));
    m_placeholder->setTitle(L("选择一封邮件"));
    m_placeholder->setText(L("在左侧选择已归档邮件，这里会显示完整内容（正文 + 附件）。"));
    m_detailContent = new QWidget(m_detail);
    auto* detail = Widgets::column(0, m_detailContent);
    m_header = new LibraryDetailHeader(m_detailContent);
    detail->addWidget(m_header);
    detail->addWidget(Widgets::divider(m_detailContent));
    m_bodySlot = new QWidget(m_detailContent);
    m_bodySlot->setObjectName(QStringLiteral("libraryBodySlot"));
    // Gives the slot its layout now, because replaceSlot() uses slot->layout() without a check.
    Widgets::column(0, m_bodySlot);
    detail->addWidget(m_bodySlot, 1);
    m_detail->addWidget(m_placeholder);
    m_detail->addWidget(m_detailContent);

    m_split = new LibrarySplitView(LibrarySplitMetrics::library(), preferences, m_listPane, m_detail, this);
    m_split->setObjectName(QStringLiteral("librarySplit"));
    // Comes to 560 by 400.
    m_split->setMinimumSize(860 - 300, 600 - 200);
    auto* layout = Widgets::column(0, this);
    layout->addWidget(m_split);

    connect(m_header, &LibraryDetailHeader::openRequested, this, &ArchiveLibraryView::openShownArchivedEmail);
    connect(m_header, &LibraryDetailHeader::locateOriginalRequested, this, &ArchiveLibraryView::locateShownOriginal);
    connect(m_header, &LibraryDetailHeader::revealRequested, this, &ArchiveLibraryView::revealShownArchivedEmail);
    connect(m_header, &LibraryDetailHeader::removeRequested, this, &ArchiveLibraryView::requestRemovingShownEntry);

    // The library is the start page once it holds mail; before the first
    // archive run the archiving page is where the user begins.
    connect(&store, &LibraryStore::libraryPublished, this, [this] {
        // The first publication settles the matter even if the page is hidden at that moment. A
        // library that is emptied later therefore doesn't send the user away from this page.
        if (m_startDecided)
            return;
        m_startDecided = true;
        if (m_library.archivedEntries().isEmpty() && isVisible())
            emit openOrganizeRequested();
    });

    m_changes = new StoreChanges([this] { update(); }, this);
    m_changes->follow(m_list);
    m_changes->follow(&store);
    m_changes->follow(&destinations);
    // The followed objects report later changes, so the first state has to be worked out here.
    // This calls the page's own update(), which hides QWidget::update().
    update();
}

ArchiveLibraryView::~ArchiveLibraryView() = default;

QString ArchiveLibraryView::searchQuery() const
{
    return m_list->debouncedQuery();
}

void ArchiveLibraryView::flush()
{
    m_changes->flush();
}

// A page in a stack is shown again on each visit; m_shownOnce keeps the log mark and the loading
// of the index to the first one.
void ArchiveLibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    ArchiveLibraryStartupLog::mark(QStringLiteral("ArchiveLibrary onAppear entries=%1 visible=%2")
                                       .arg(m_library.archivedEntries().size())
                                       .arg(m_list->visibleEntries().size()));
    m_operations.loadEmailArchiveIndex(false);
}

// The order matters: the selection is settled before the list and the detail read it, and a new
// query is announced before selectedEntryChanged can go out.
void ArchiveLibraryView::update()
{
    m_list->selectFirstVisibleIfNeeded();
    m_listPane->refresh();
    if (m_list->debouncedQuery() != m_lastQuery) {
        m_lastQuery = m_list->debouncedQuery();
        emit searchQueryChanged(m_lastQuery);
    }
    updateDetail();
}

// Tells two kinds of change apart. Another id means another message, whose Cc line must be read
// anew; the same id with other contents keeps the Cc line but is still announced through
// selectedEntryChanged.
void ArchiveLibraryView::updateDetail()
{
    const std::optional<ArchivedEntry> entry = m_list->selectedEntry();
    // Both comparisons need the former m_shown, so they come before it is replaced. No entry
    // counts as an empty id.
    const bool changed = entry != m_shown;
    const bool otherEntry = (entry ? entry->id() : QString()) != (m_shown ? m_shown->id() : QString());
    m_shown = entry;
    m_detail->setCurrentWidget(entry ? m_detailContent : static_cast<QWidget*>(m_placeholder));
    if (otherEntry)
        loadDetailCC();
    // Runs even when the entry is the same, since its location may have been connected or removed,
    // or its opening may have ended.
    updateHeader();
    // Announced last, so that a receiver asking the page finds shownEntry() and the header already
    // up to date.
    if (changed)
        emit selectedEntryChanged(m_shown);
}

// Works all header facts out afresh from m_shown, the destinations and the two pieces of state
// that arrive late, m_detailCC and m_openingArchiveID. Whoever changes one of those calls this
// afterwards.
void ArchiveLibraryView::updateHeader()
{
    if (!m_shown)
        return;
    const ArchivedEmailRecord& record = m_shown->record;
    const QString& root = m_shown->locationRootPath;
    const std::optional<ArchiveLocation> location = m_destinations.location(root);
    const bool connected = LibraryDetailRules::locationReachable(location, m_destinations.rootPresent(root));
    const bool removable = LibraryDetailRules::locationRemovable(location);
    m_header->setFacts(LibraryDetailRules::headerFacts(record, location, connected, removable, m_detailCC), record.id);
    // An empty optional equals no id, so nothing counts as opening while m_openingArchiveID is
    // unset.
    const bool opening = m_openingArchiveID == m_shown->id();
    m_header->setOpenButton(
        LibraryDetailRules::openButton(LibraryDetailRules::archiveCloudName(location, root), connected, opening));
    m_header->setMenu(LibraryDetailRules::moreMenu(record, connected, Platform::hasMailApplication()));
}

// Drops the former message's Cc line at once, so the header never shows it beside the new message,
// then asks the library for the new one.
void ArchiveLibraryView::loadDetailCC()
{
    m_detailCC.reset();
    // Counted up before the check for an entry, so that clearing the selection also makes an
    // answer still on its way out of date. With requests 4 and 5 under way, the answer to 4 finds
    // 5 here and is dropped.
    const quint64 generation = ++m_ccGeneration;
    if (!m_shown)
        return;
    QPointer<ArchiveLibraryView> self(this);
    m_library.ccRecipients(m_shown->record, m_shown->locationRootPath, [self, generation](std::optional<QString> cc) {
        // A slow answer for a message shown earlier never replaces the current one.
        if (!self || self->m_ccGeneration != generation)
            return;
        self->m_detailCC = cc;
        self->updateHeader();
    });
}

// Does nothing when the location can't be reached or this same message is already being opened. A
// different message may be opened meanwhile; its id then takes the place of the first.
void ArchiveLibraryView::openShownArchivedEmail()
{
    if (!m_shown)
        return;
    // A copy, because the selection and with it m_shown can change while the opening goes on; the
    // id, cloud name and path for the end are fixed here for the same reason.
    const ArchivedEntry entry = *m_shown;
    const std::optional<ArchiveLocation> location = m_destinations.location(entry.locationRootPath);
    if (!LibraryDetailRules::locationReachable(location, m_destinations.rootPresent(entry.locationRootPath))
        || m_openingArchiveID == entry.id())
        return;
    const std::optional<QString> cloudName = LibraryDetailRules::archiveCloudName(location, entry.locationRootPath);
    const QString openID = entry.id();
    m_openingArchiveID = openID;
    // Shows the opening state before the library is asked, so the end reported by finishOpening()
    // comes after it.
    updateHeader();
    QPointer<ArchiveLibraryView> self(this);
    const QString path = LibraryStore::archivedEmailURL(entry.record, entry.locationRootPath);
    m_library.openArchivedEmail(entry, [self, openID, cloudName, path](auto failure) {
        if (self)
            self->finishOpening(openID, failure, cloudName, path);
    });
}

void ArchiveLibraryView::finishOpening(const QString& openID, std::optional<LibraryOpenAction::OpenFailure> failure,
                                       const std::optional<QString>& cloudName, const QString& filePath)
{
    // A late end of an earlier opening leaves a later opening's spinner alone.
    if (m_openingArchiveID == openID)
        m_openingArchiveID.reset();
    updateHeader();
    if (failure)
        setOpenArchiveError(LibraryOpenAction::openErrorText(*failure, cloudName, filePath));
}

// The text is stored and announced before any sheet appears. With alerts off it stays in the field
// until it is cleared or replaced; with alerts on, closing the sheet clears it.
void ArchiveLibraryView::setOpenArchiveError(const std::optional<QString>& text)
{
    m_openArchiveError = text;
    emit openArchiveErrorChanged();
    if (!text || !m_showsAlerts)
        return;
    AlertSheet* box = LibraryConfirmations::showOpenArchiveError(this, *text);
    connect(box, &AlertSheet::finished, this, [this] { clearOpenArchiveError(); });
}

void ArchiveLibraryView::clearOpenArchiveError()
{
    // Returns early so that openArchiveErrorChanged isn't sent when there was no error to clear.
    if (!m_openArchiveError)
        return;
    m_openArchiveError.reset();
    emit openArchiveErrorChanged();
}

// Follows the same course as setOpenArchiveError(), with its own field and signal, so one error
// can be cleared without touching the other.
void ArchiveLibraryView::setLocateOriginalError(const std::optional<QString>& text)
{
    m_locateOriginalError = text;
    emit locateOriginalErrorChanged();
    if (!text || !m_showsAlerts)
        return;
    AlertSheet* box = LibraryConfirmations::showLocateOriginalError(this, *text);
    connect(box, &AlertSheet::finished, this, [this] { clearLocateOriginalError(); });
}

void ArchiveLibraryView::clearLocateOriginalError()
{
    if (!m_locateOriginalError)
        return;
    m_locateOriginalError.reset();
    emit locateOriginalErrorChanged();
}

void ArchiveLibraryView::locateShownOriginal()
{
    if (!m_shown)
        return;
    QPointer<ArchiveLibraryView> self(this);
    m_library.locateOriginalInMail(m_shown->record, [self](LocateOriginalOutcome outcome) {
        if (!self)
            return;
        // A missing original becomes an error text that can be read from the page. A missing mail
        // application leaves that field alone and is said only in a sheet, so with alerts off it
        // passes silently. Other outcomes need no word.
        if (outcome == LocateOriginalOutcome::notFound)
            self->setLocateOriginalError(LibraryDetailRules::locateOriginalErrorText());
        else if (outcome == LocateOriginalOutcome::noMailApplication && self->m_showsAlerts)
            Widgets::mailApplicationUnavailable(self);
    });
}

void ArchiveLibraryView::revealShownArchivedEmail()
{
    // One show at a time: the copy's path is still being worked out.
    if (!m_shown || m_library.archivedEmailActionPending(m_shown->id()))
        return;
    QPointer<ArchiveLibraryView> self(this);
    // Worked out before the request, so a failure names the copy that was asked for even if
    // another message is shown by then.
    const QString path = LibraryStore::archivedEmailURL(m_shown->record, m_shown->locationRootPath);
    m_library.revealArchivedEmail(*m_shown, [self, path](bool shown) {
        if (self && !shown)
            self->setRevealArchiveError(LibraryOpenAction::revealErrorText(path));
    });
}

void ArchiveLibraryView::setRevealArchiveError(const std::optional<QString>& text)
{
    m_revealArchiveError = text;
    emit revealArchiveErrorChanged();
    if (!text || !m_showsAlerts)
        return;
    AlertSheet* box = LibraryConfirmations::showRevealArchiveError(this, *text);
    connect(box, &AlertSheet::finished, this, [this] {
        m_revealArchiveError.reset();
        emit revealArchiveErrorChanged();
    });
}

// Deletes nothing itself: it passes a copy of the entry on as a list of one, and whoever receives
// the signal decides.
void ArchiveLibraryView::requestRemovingShownEntry()
{
    if (m_shown)
        emit deleteRequested({*m_shown});
}

// Leaves the selection alone when another entry is selected. Once it is cleared, the next update()
// selects the first visible message.
void ArchiveLibraryView::clearSelectionIfShown(const QString& entryID)
{
    if (m_list->selectedID() == entryID)
        m_list->setSelectedID(std::nullopt);
}

// The slot holds one widget at a time. A null content just empties it.
void ArchiveLibraryView::replaceSlot(QWidget* slot, QWidget* content)
{
    QLayout* layout = slot->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // takeAt() hands over the layout item but not its widget, so both have to be disposed of.
        // The widget goes through deleteLater(), as it may still have events being handled.
        if (QWidget* old = item->widget())
            old->deleteLater();
        delete item;
    }
    if (content)
        layout->addWidget(content);
}

void ArchiveLibraryView::setBodyView(QWidget* view)
{
    replaceSlot(m_bodySlot, view);
}
