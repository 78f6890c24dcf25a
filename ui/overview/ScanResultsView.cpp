/*
 * Shows the scanned messages in a list column with a message detail beside it. Search text, sort
 * order, archived filter and year filter live in the scan list store: the header's controls write
 * there, and computeFacts reads the values back into one HeaderFacts that apply writes to the
 * widgets. m_facts ties these two steps to the stores it follows. The view itself keeps the
 * multiple selection and the last visible count. As the selection is not part of a store, code
 * that changes it has to schedule the facts itself.
 */
#include "ui/overview/ScanResultsView.h"

#include "ui/kit/DetailViews.h"
#include "ui/kit/Icons.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/overview/MessageDetailView.h"
#include "ui/overview/MessageRowDelegate.h"
#include "ui/overview/ScanResultsParts.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "state/CrossStoreOperations.h"
#include "state/library/LibraryStore.h"
#include "state/scan/ScanStore.h"
#include "state/YearSets.h"
#include "state/scan/ScanMessageListModel.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Limits for dragging the splitter handle: the list column can be between these two widths, and
// further window width goes to the detail pane.
constexpr int listMinWidth = 390;
constexpr int listMaxWidth = 620;

} // namespace

// Takes the visible count from the store at once, so the first change signal is compared with the
// real number and not with zero. scanContext may be empty; computeFacts checks it before calling.
ScanResultsView::ScanResultsView(Stores stores, std::function<QString()> scanContext, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_stores(stores)
    , m_scanContext(std::move(scanContext))
    , m_lastVisibleCount(stores.scan.list().visibleMessages().size())
    , m_facts(
          this, [this] { return computeFacts(); }, [this](const HeaderFacts& facts) { apply(facts); })
{
    setObjectName(QStringLiteral("threeColumnSplit"));
    setChildrenCollapsible(false);
    setHandleWidth(1);
    // Has to come before the connections below, which use m_list, and before the first facts
    // update, since apply writes to the widgets created here.
    addWidget(buildListColumn());
    m_detail = new MessageDetailView(stores, this);
    m_detail->setMinimumWidth(300);
    addWidget(m_detail);
    // Index 1 is the detail pane, the second widget added. With the list column at its default
    // stretch of 0, extra width goes to the detail.
    setStretchFactor(1, 1);

    const ScanListStore& list = stores.scan.list();
    connect(&list, &ScanListStore::visibleMessagesChanged, this, &ScanResultsView::visibleCountChanged);
    // The delegate asks for the selected message while painting, and the model need not report a
    // change when it moves, so the viewport is repainted explicitly.
    connect(&list, &ScanListStore::selectedMessageIDChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    for (const QObject* store : stores.scan.stores())
        m_facts.follow(store);
    m_facts.follow(&stores.library);
    // Fills the header and picks the list or the empty state for the first time, without waiting
    // for a store to change.
    m_facts.update();
}

ScanResultsView::~ScanResultsView() = default;

// Brings both halves up to date at once, for callers that cannot wait for scheduled updates. The
// detail pane has updates of its own, so flushing m_facts alone would leave it behind.
void ScanResultsView::flushUpdates()
{
    m_facts.flush();
    m_detail->flushUpdates();
}

// ---------------------------------------------------------------------------
// Building

QWidget* ScanResultsView::buildListColumn()
{
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("scanResultsPage"));
    column->setProperty("twRole", QStringLiteral("page"));
    // Lets a style sheet paint this widget's background.
    column->setAttribute(Qt::WA_StyledBackground, true);
    column->setMinimumWidth(listMinWidth);
    column->setMaximumWidth(listMaxWidth);
    auto* stack = Widgets::column(0, column);
    stack->addWidget(buildHeader(column));
    stack->addWidget(Widgets::divider(column));

    // Holds the list and the empty state as two pages in the same place; apply chooses which one
    // is shown.
    m_body = new QStackedWidget(column);
    m_listModel = new ScanMessageListModel(m_stores.scan.list(), m_stores.join, this);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("scanMessageList"));
    m_list->setProperty("twRole", QStringLiteral("messageList"));
    m_list->setModel(m_listModel);
    // Whether a row is drawn as marked is asked per message id at paint time, from the multiple
    // selection and the store's selected message together. The delegate holds no state about it,
    // so a change of either needs a repaint, not a model reset.
    m_delegate = new MessageRowDelegate(
        [this](const QString& id) { return m_selection.isMarked(id, m_stores.scan.list().selectedMessageID()); },
        m_list);
    m_list->setItemDelegate(m_delegate);
    // The view measures one row and uses its size for all, which spares it measuring long lists.
    // This holds as long as the delegate gives every row the same height.
    m_list->setUniformItemSizes(true);
    // Qt's own selection is off because m_selection and the store decide what is marked; a second
    // selection in the view could disagree with them.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // An always visible bar keeps the row width the same whether or not the filtered list fits the
    // page.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Up and Down are caught in eventFilter, as the list's own key handling would move just Qt's
    // current index and leave the store's selection alone.
    m_list->installEventFilter(this);
    // The clicked signal carries no modifiers, so they are read from the application. The row is
    // passed on by message id, which stays meaningful when sorting or filtering moves rows.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        selectHomeRow(index.data(ScanMessageListModel::idRole).toString(), QGuiApplication::keyboardModifiers());
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &ScanResultsView::showRowMenu);
    m_body->addWidget(m_list);

    m_empty = new ScanEmptyStateView(m_body);
    // Translates the button's action into a signal of this view; whoever owns the view starts the
    // scan or opens the settings.
    connect(m_empty, &ScanEmptyStateView::actionTriggered, this, [this](ScanResultsRules::EmptyStateButton::Action action) {
        using Action = ScanResultsRules::EmptyStateButton::Action;
        switch (action) {
        case Action::scan: emit startScanRequested(); break;
        case Action::openSettings: emit openPrivacySettingsRequested(); break;
        case Action::revealApp: emit revealAppRequested(); break;
        }
    });
    m_body->addWidget(m_empty);
    stack->addWidget(m_body, 1);
    return column;
}

// Creates the header's controls without their current values, which arrive with the first apply.
// Handlers here write to the scan list store and leave the display to apply.
QWidget* ScanResultsView::buildHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("scanResultsHeader"));
    auto* stack = Widgets::column(Style::Space::s, header);
    Widgets::setPadding(stack, 14, 10, 14, 10);

    m_modeHeader = new ModeHeader(header);
    stack->addWidget(m_modeHeader);

    // Search box and order menu.
    auto* searchRow = Widgets::row(Style::Space::s);
    auto* box = new QFrame(header);
    box->setProperty("twRole", QStringLiteral("searchBox"));
    auto* boxRow = Widgets::row(Style::Space::s, box);
    Widgets::setPadding(boxRow, 10, 6, 10, 6);
    boxRow->addWidget(Widgets::symbol(QStringLiteral("magnifyingglass"), 14, Style::secondaryText(), box));
    m_search = new QLineEdit(box);
    m_search->setObjectName(QStringLiteral("scanSearchField"));
    m_search->setPlaceholderText(L("搜索扫描结果：主题、发件人、邮箱、附件名"));
    m_search->setFrame(false);
    // textEdited fires for typing but not for setText, so the text apply puts into the field is
    // not sent back to the store.
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_stores.scan.list().setSearchText(text); });
    boxRow->addWidget(m_search, 1);
    m_clearSearch = new QPushButton(box);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearSearch->setProperty("twRole", QStringLiteral("plain"));
    m_clearSearch->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Style::secondaryText()));
    m_clearSearch->setIconSize(QSize(14, 14));
    m_clearSearch->setCursor(Qt::PointingHandCursor);
    // Clears the store's text and not the field. The field follows in apply, which finds the two
    // texts different, and the button then hides itself.
    connect(m_clearSearch, &QPushButton::clicked, this, [this] { m_stores.scan.list().setSearchText(QString()); });
    boxRow->addWidget(m_clearSearch);
    searchRow->addWidget(box, 1);

    m_sortButton = Widgets::button(QString(), QStringLiteral("arrow.up.arrow.down"), "plain", header);
    m_sortButton->setObjectName(QStringLiteral("sortMenuButton"));
    m_sortButton->setToolTip(L("选择排序方式与顺序"));
    auto* menu = new QMenu(m_sortButton);
    menu->setObjectName(QStringLiteral("sortMenu"));
    menu->addSection(L("排序方式"));
    // An action group is exclusive by default, so checking one mode unchecks the others. The
    // directions get a group of their own, which lets one mode and one direction be checked
    // together.
    auto* modes = new QActionGroup(menu);
    for (const MailSortMode mode : allCases<MailSortMode>()) {
        QAction* action = menu->addAction(title(mode));
        action->setCheckable(true);
        // The mode is stored as a string and the direction below as a bool; apply tells the two
        // kinds of entry apart by this type, so it must stay different.
        action->setData(toString(mode));
        modes->addAction(action);
        // triggered is emitted when the user picks an entry, not when apply calls setChecked, so
        // updating the check marks does not write to the store.
        connect(action, &QAction::triggered, this, [this, mode] { m_stores.scan.list().setSortMode(mode); });
    }
    menu->addSection(L("顺序"));
    auto* orders = new QActionGroup(menu);
    const std::pair<const char*, bool> directions[] = {{"降序（新/大在前）", false}, {"升序（旧/小在前）", true}};
    for (const auto& [text, ascending] : directions) {
        QAction* action = menu->addAction(L(text));
        action->setCheckable(true);
        action->setData(ascending);
        orders->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, ascending] { m_stores.scan.list().setSortAscending(ascending); });
    }
    // setMenu does not pass ownership to the button; the menu is deleted with it because the
    // button is its parent.
    m_sortButton->setMenu(menu);
    searchRow->addWidget(m_sortButton);
    stack->addLayout(searchRow);

    // Archived-state picker.
    QStringList filterTitles;
    for (const MigratedFilter filter : allCases<MigratedFilter>())
        filterTitles << title(filter);
    // Segments stand in the order of allCases, and both the handler below and apply convert
    // between index and filter through that same order.
    m_archivedFilter = new SegmentedControl(filterTitles, L("归档状态"), header);
    m_archivedFilter->setObjectName(QStringLiteral("archivedStatePicker"));
    connect(m_archivedFilter, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        const QList<MigratedFilter> filters = allCases<MigratedFilter>();
        // Guards the lookup against an index outside the list, such as -1 for no segment.
        if (index >= 0 && index < filters.size())
            m_stores.scan.list().setMigratedFilter(filters.at(index));
    });
    stack->addWidget(m_archivedFilter);

    // Year filter and count.
    auto* countRow = Widgets::row(Style::Space::s);
    m_yearFilter = new QWidget(header);
    m_yearFilter->setObjectName(QStringLiteral("yearFilter"));
    auto* yearRow = Widgets::row(Style::Space::xs, m_yearFilter);
    auto* allYears = Widgets::button(L("全部"), "plain", m_yearFilter);
    allYears->setObjectName(QStringLiteral("clearYearFilterButton"));
    Widgets::setTextStyle(allYears, "caption");
    Widgets::setTone(allYears, "secondary");
    allYears->setCursor(Qt::PointingHandCursor);
    // An empty set of years means no year filter; the label then becomes empty and apply hides
    // this whole part of the row.
    connect(allYears, &QPushButton::clicked, this, [this] { m_stores.scan.list().setFilterYears({}); });
    yearRow->addWidget(allYears);
    yearRow->addWidget(Widgets::symbol(QStringLiteral("chevron.right"), 10, Style::tertiaryText(), m_yearFilter));
    m_yearFilterLabel = Widgets::label(QString(), "caption", "", m_yearFilter);
    m_yearFilterLabel->setObjectName(QStringLiteral("yearFilterLabel"));
    Widgets::setWeight(m_yearFilterLabel, "medium");
    yearRow->addWidget(m_yearFilterLabel);
    countRow->addWidget(m_yearFilter);
    countRow->addStretch(1);
    m_count = Widgets::label(QString(), "caption", "secondary", header);
    m_count->setObjectName(QStringLiteral("scanResultsCount"));
    countRow->addWidget(m_count);
    stack->addLayout(countRow);

    m_partialNote = Widgets::label(QString(), "caption2", "warning", header);
    m_partialNote->setObjectName(QStringLiteral("scanPartialNote"));
    m_partialNote->setWordWrap(true);
    m_partialNote->hide();
    stack->addWidget(m_partialNote);

    m_banner = new DeletionSafetyBanner(header);
    stack->addWidget(m_banner);
    return header;
}

// ---------------------------------------------------------------------------
// Facts

ScanResultsView::HeaderFacts ScanResultsView::computeFacts() const
{
    // Collects everything the header and the body's choice of page depend on, without touching a
    // widget. A value read from a store that m_facts does not follow would go stale here unless
    // its change schedules an update, as the handlers for m_selection do.
    const ScanRunStore& run = m_stores.scan.run();
    const ScanListStore& list = m_stores.scan.list();
    const DeletionSafetyStore& safety = m_stores.scan.safety();
    HeaderFacts facts;
    // The scan context is asked for during a running scan and if a callback was given; otherwise
    // an empty string goes in its place.
    facts.header = ScanResultsRules::header(run.state(), list.messages().size(), run.summary().bytes,
                                            run.state().isScanning() && m_scanContext ? m_scanContext() : QString(),
                                            Platform::hasMailApplication(), run.summary().walkedFolders);
    facts.searchText = list.searchText();
    facts.sortMode = list.sortMode();
    facts.sortAscending = list.sortAscending();
    // The archived filter is offered once the library holds at least one archived entry; before
    // that there is nothing for it to tell apart.
    facts.showsArchivedFilter = !m_stores.library.archivedEntries().isEmpty();
    facts.migratedFilter = list.migratedFilter();
    facts.yearFilter = YearSets::yearFilterLabel(list.filterYears());
    facts.count = ScanResultsRules::countLine(m_selection.ids().size(), list.visibleMessages().size());
    // The header speaks of the range the list shows: its years up to the
    // scan range's last one as well.
    const std::optional<int> lastYear = list.onlyBeforeCutoff() ? std::optional<int>(list.yearCutoff()) : std::nullopt;
    // The same years and last year go into the safety figures and into the wording, so both speak
    // of one range. With a cutoff of 2015 and the list limited to it, lastYear is 2015; without
    // the limit it is unset.
    ScanResultsRules::RangeNotes notes = ScanResultsRules::rangeNotes(
        safety.deletionSafety(list.filterYears(), lastYear), list.filterYears(), lastYear,
        safety.deletionSafetyCurrent(), !m_stores.library.archivedEmailBaseIDs().isEmpty(),
        Platform::hasMailApplication());
    facts.partialNote = std::move(notes.partialNote);
    facts.banner = std::move(notes.banner);
    // empty stays unset while any message is visible, which is how apply knows to show the list.
    // Whether the scan has messages at all is passed along, so a filter that hides everything can
    // be told from a scan that found nothing.
    if (list.visibleMessages().isEmpty())
        facts.empty = ScanResultsRules::emptyState(run.state(), run.summary().scannedMessages,
                                                   !list.messages().isEmpty(), run.scanFailureIsYearRangeInfo(),
                                                   run.needsFullDiskAccess(), ScanRunStore::canOpenPrivacySettings());
    return facts;
}

void ScanResultsView::apply(const HeaderFacts& facts)
{
    m_modeHeader->setContent(facts.header.title, facts.header.subtitle, facts.header.symbol, Style::accent());
    // setText would move the cursor to the end and drop the undo history, even for equal text.
    // Skipping it when nothing differs keeps typing in the middle of a word undisturbed.
    if (m_search->text() != facts.searchText)
        m_search->setText(facts.searchText);
    m_clearSearch->setVisible(!facts.searchText.isEmpty());
    m_sortButton->setText(title(facts.sortMode));
    const QList<QAction*> actions = m_sortButton->menu()->actions();
    for (QAction* action : actions) {
        // The menu's section headings are actions too, but not checkable ones, so they are passed
        // over.
        if (!action->isCheckable())
            continue;
        const QVariant data = action->data();
        // A bool marks a direction entry, which is checked if it equals the current direction:
        // with ascending order, the entry holding true is checked and the one holding false is
        // not. Other entries compare their mode string.
        if (data.typeId() == QMetaType::Bool)
            action->setChecked(data.toBool() == facts.sortAscending);
        else
            action->setChecked(data.toString() == toString(facts.sortMode));
    }
    m_archivedFilter->setVisible(facts.showsArchivedFilter);
    m_archivedFilter->setCurrentIndex(int(allCases<MigratedFilter>().indexOf(facts.migratedFilter)));
    m_yearFilter->setVisible(!facts.yearFilter.isEmpty());
    m_yearFilterLabel->setText(facts.yearFilter);
    m_count->setText(facts.count.text);
    // The count stands out in colour and weight while it speaks of selected rows, and goes back to
    // the quiet style otherwise.
    Widgets::setTone(m_count, facts.count.showsSelection ? "accent" : "secondary");
    Widgets::setWeight(m_count, facts.count.showsSelection ? "medium" : "regular");
    m_partialNote->setText(facts.partialNote);
    m_partialNote->setVisible(!facts.partialNote.isEmpty());
    m_banner->setVisible(bool(facts.banner));
    // Without banner facts the banner is merely hidden and keeps its last content, which is
    // replaced before it is needed again.
    if (facts.banner)
        m_banner->setFacts(*facts.banner);
    if (facts.empty) {
        // Setting the facts rebuilds the page and would drop the reader's text selection, so equal
        // facts are skipped while the page is showing. Coming from the list it is always filled,
        // which also covers the first time, when it has no content yet and its default facts could
        // happen to match.
        if (m_empty->facts() != *facts.empty || m_body->currentWidget() != m_empty)
            m_empty->setFacts(*facts.empty);
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_list);
    }
}

// ---------------------------------------------------------------------------
// Rows

void ScanResultsView::visibleCountChanged()
{
    // The number of visible messages decides whether the multiple selection is dropped: going from
    // 40 to 38 clears it, while a signal that leaves 40 at 40, as after a mere change of order,
    // keeps it.
    const qsizetype count = m_stores.scan.list().visibleMessages().size();
    if (count == m_lastVisibleCount)
        return;
    m_lastVisibleCount = count;
    m_selection.clear();
    // The count line includes the size of the selection just cleared, which no store reports.
    m_facts.schedule();
}

// Common path for mouse clicks and arrow keys. The visible messages are handed to m_selection in
// their present order, which a shift range needs, and the clicked message becomes the selected one
// in the stores as well.
void ScanResultsView::selectHomeRow(const QString& id, Qt::KeyboardModifiers modifiers)
{
    // The platform's command key is Qt's control modifier.
    m_selection.click(m_stores.scan.list().visibleMessages(), id, modifiers.testFlag(Qt::ShiftModifier),
                      modifiers.testFlag(Qt::ControlModifier));
    m_stores.operations.setSelectedMessageID(id);
    // A click can change the marks while the selected message stays the same, so the repaint does
    // not rely on the store's signal.
    m_list->viewport()->update();
    m_facts.schedule();
}

bool ScanResultsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The row count check also protects the clamping below, which would give -1 for Down in an
        // empty list.
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && m_listModel->rowCount() > 0) {
            const std::optional<QString>& selected = m_stores.scan.list().selectedMessageID();
            int row = selected ? m_listModel->rowOf(*selected) : -1;
            // Moves by one row and stops at the ends. With nothing selected row is -1, so Up gives
            // max(0, -2) = 0 and Down gives -1 + 1 = 0: both start at the first row. In a list of
            // five, Down on row 4 gives min(4, 5) and stays.
            row = key->key() == Qt::Key_Up ? std::max(0, row - 1) : std::min(m_listModel->rowCount() - 1, row + 1);
            const QModelIndex index = m_listModel->index(row);
            // Control is removed so that an arrow key cannot act as a toggling click; Shift
            // remains and extends the range.
            selectHomeRow(index.data(ScanMessageListModel::idRole).toString(), key->modifiers() & ~Qt::ControlModifier);
            m_list->scrollTo(index);
            // Consumes the key, so the list does not also move its own current index and scroll
            // for it.
            return true;
        }
    }
    return QSplitter::eventFilter(watched, event);
}

void ScanResultsView::showRowMenu(const QPoint& at)
{
    // The list reports the position in viewport coordinates, which is what indexAt expects and why
    // the viewport maps it to the screen below. A click beneath the last row hits no index and
    // opens no menu.
    const QModelIndex index = m_list->indexAt(at);
    if (!index.isValid())
        return;
    // Both texts are copied before the menu opens, because exec runs an event loop in which the
    // model can change and the index can become invalid. The actions capture the copies by value.
    const QString subject = index.data(ScanMessageListModel::subjectRole).toString();
    const QString sender = index.data(ScanMessageListModel::senderRole).toString();
    QMenu menu(m_list);
    menu.setObjectName(QStringLiteral("scanRowMenu"));
    menu.addAction(L("复制标题"), [subject] { QApplication::clipboard()->setText(subject); });
    if (!sender.isEmpty())
        menu.addAction(L("复制发件人"), [sender] { QApplication::clipboard()->setText(sender); });
    // Blocks until the menu closes, so the menu can live on the stack.
    menu.exec(m_list->viewport()->mapToGlobal(at));
}
