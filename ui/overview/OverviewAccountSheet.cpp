/*
 * Shows one account group of the archive as a sheet: a header with its totals, a list of years
 * with their folders and originals, and a footer that offers the smart mailbox guide. The figures
 * come from the overview store; m_facts gathers the page facts and hands them to apply, which
 * refreshes the subtitle, the rows and the footer. Which years are open is kept in m_expanded, not
 * in the tree, and showExpansion carries it over to the view. The guide, the partial messages and
 * the address collection open as further sheets through m_sheets, and each takes its data when its
 * button is clicked.
 */
#include "ui/overview/OverviewAccountSheet.h"

#include "ui/kit/Keyboard.h"
#include "ui/kit/PageFacts.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/overview/ArchiveAddressCollectionSheet.h"
#include "ui/overview/OverviewFacts.h"
#include "ui/overview/OverviewSheetDelegate.h"
#include "ui/overview/PartialMessagesSheet.h"
#include "ui/overview/SmartMailboxGuideView.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "records/CorvaneFormatters.h"
#include "state/library/LibraryStore.h"
#include "state/overview/OverviewStore.h"
#include "state/overview/OverviewSheetModel.h"
#include "state/overview/PartialMessagesModel.h"
#include "state/overview/SmartMailboxGuide.h"
#include "state/YearSets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using namespace ArchivedOverview;
using CorvaneFormatters::byteCount;
using CorvaneFormatters::groupedCount;

} // namespace

// The subtitle, the rows, the list and the footer are created before m_facts is set up, because
// apply writes to them.
OverviewAccountSheet::OverviewAccountSheet(OverviewStores stores, Group group, QSet<QString>& expandedYearKeys,
                                           QWidget* parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_group(std::move(group))
    , m_expanded(expandedYearKeys)
    , m_sheets(new SheetHost(this, this))
{
    setObjectName(QStringLiteral("overviewAccountSheet"));
    setMinimumSize(900, 540);
    auto* column = Widgets::column(0, this);
    Widgets::setPadding(column, 0, 0, 0, 0);

    auto* header = Widgets::row(10);
    Widgets::setPadding(header, 18, 14, 18, 14);
    auto* titles = Widgets::column(3);
    auto* title = Widgets::label(m_group.title, "headline");
    title->setObjectName(QStringLiteral("overviewSheetTitle"));
    Widgets::setMiddleElided(title);
    titles->addWidget(title);
    m_subtitle = Widgets::label({}, "caption", "secondary");
    m_subtitle->setObjectName(QStringLiteral("overviewSheetSubtitle"));
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    auto* addresses = Widgets::button(L("编辑地址"), QStringLiteral("envelope"), "small");
    addresses->setObjectName(QStringLiteral("overviewEditAddresses"));
    addresses->setToolTip(L("把这个分组对应的邮箱地址收集在一起,按地址归入同一账号。"));
    connect(addresses, &QPushButton::clicked, this, &OverviewAccountSheet::openAddressCollection);
    header->addWidget(addresses);
    auto* close = new WindowCloseButton;
    close->setObjectName(QStringLiteral("overviewSheetClose"));
    connect(close, &QAbstractButton::clicked, this, &OverviewAccountSheet::closeRequested);
    // Escape sends the same signal as the close button; the sheet does not close itself but leaves
    // that to whoever opened it.
    Keyboard::closeOnEscape(this, [this] { emit closeRequested(); });
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(Widgets::divider());

    m_rows = new OverviewSheetModel(m_group, this);
    m_list = new QTreeView;
    m_list->setObjectName(QStringLiteral("overviewYearList"));
    m_list->setModel(m_rows);
    auto* delegate = new OverviewSheetDelegate(m_list);
    m_list->setItemDelegate(delegate);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(0);
    // A year opens and closes on a click anywhere on its row; folders always
    // show their originals.
    m_list->setItemsExpandable(false);
    m_list->setExpandsOnDoubleClick(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The filter sits on the viewport, not on the list, because the viewport's width is what the
    // rows wrap at: it also changes when a scroll bar appears and the list keeps its size.
    m_list->viewport()->installEventFilter(this);
    // Rows of another kind ignore the click; a year passes on its key, by which m_expanded knows
    // it.
    const auto toggle = [this](const QModelIndex& index) {
        if (index.isValid() && m_rows->kindOf(index) == OverviewSheetModel::Kind::year)
            toggleYear(index.data(OverviewSheetModel::KeyRole).toString());
    };
    connect(m_list, &QAbstractItemView::clicked, this, toggle);
    connect(m_list, &QAbstractItemView::activated, this, toggle);
    connect(delegate, &OverviewSheetDelegate::openInMailClicked, this, [this](const QModelIndex& index) {
        // A row without an entry gives null and nothing happens.
        if (const ArchivedEntry* entry = m_rows->entryAt(index))
            m_stores.library.locateOriginalInMail(
                entry->record, [self = QPointer<OverviewAccountSheet>(this)](LocateOriginalOutcome outcome) {
                    if (self && outcome == LocateOriginalOutcome::noMailApplication)
                        Widgets::mailApplicationUnavailable(self);
                });
    });
    connect(delegate, &OverviewSheetDelegate::partialMessagesClicked, this, [this](const QModelIndex& index) {
        openPartialMessages(index.data(OverviewSheetModel::KeyRole).toString());
    });
    column->addWidget(m_list, 1);
    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("overviewGuideFooter"));
    column->addWidget(m_footer);

    // The first callback collects the facts from the stores, the second shows them. m_facts has to
    // exist before followOverviewStores is given a reference to it, and the update then asks for
    // the first filling: until apply has run, the subtitle and the footer are empty.
    m_facts = std::make_unique<PageFacts<OverviewPageFacts>>(
        this, [this] { return overviewFacts(m_stores); }, [this](const OverviewPageFacts& f) { apply(f); });
    followOverviewStores(*m_facts, m_stores);
    m_facts->update();
}

// Defined here because destroying the unique_ptr needs the complete types of the facts, which this
// file includes.
OverviewAccountSheet::~OverviewAccountSheet() = default;

bool OverviewAccountSheet::eventFilter(QObject* watched, QEvent* event)
{
    // What holds a year back wraps at the list's width, and the tree keeps the
    // heights it measured: they are measured again when the width changes
    // (after the resize, as the scroll bar that may come with it is placed).
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<const QResizeEvent*>(event);
        // A change of height alone wraps nothing anew: from 860 × 400 to 860 × 500 no layout is
        // queued, from 860 to 845 wide one is. The queued call runs once control is back in the
        // event loop.
        if (resize->size().width() != resize->oldSize().width())
            QMetaObject::invokeMethod(m_list, &QTreeView::doItemsLayout, Qt::QueuedConnection);
    }
    // The base class returns false, so the viewport still receives its resize.
    return QWidget::eventFilter(watched, event);
}

// Changes the set first and then brings the view in line with it; the tree's own state is not
// consulted.
void OverviewAccountSheet::toggleYear(const QString& yearKey)
{
    YearSets::toggleSetMembership(yearKey, m_expanded);
    showExpansion();
}

// Goes through all years, so one whose key has left the set is closed as well. Keys in the set
// that have no row are passed over.
void OverviewAccountSheet::showExpansion()
{
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex year = m_rows->index(row, 0);
        const bool open = m_expanded.contains(year.data(OverviewSheetModel::KeyRole).toString());
        // The folders are expanded along with their year, since the user has no way to open them
        // singly.
        if (open)
            for (int folder = 0; folder < m_rows->rowCount(year); ++folder)
                m_list->setExpanded(m_rows->index(folder, 0, year), true);
        m_list->setExpanded(year, open);
    }
}

// Runs for each new set of facts, so it must leave the open years and the scroll position as the
// user had them, and may be repeated without piling up footers.
void OverviewAccountSheet::apply(const OverviewPageFacts& facts)
{
    const Figures& figures = m_stores.overview.figures();
    const Totals freeable = figures.groupFreeable.value(m_group.key);
    // The two texts count different things: with nothing to free, the whole group (300 of 300
    // messages); otherwise the messages that can be freed (40 of them, say), with their size.
    if (freeable.bytes < 1) {
        m_subtitle->setText(L("%@ 封已备份", groupedCount(m_group.count)));
        Widgets::setTone(m_subtitle, "secondary");
    } else {
        m_subtitle->setText(L("可释放 %@ · %@ 封", {byteCount(freeable.bytes), groupedCount(freeable.count)}));
        Widgets::setTone(m_subtitle, "success");
    }

    // Read before the rows change and put back after showExpansion: a scroll bar limits its value
    // to its range, and with the years still closed the list could be too short for the old
    // position.
    const int scrollValue = m_list->verticalScrollBar()->value();
    // The originals listed are judged from the same presence results as the
    // figures beside them.
    const StatusInputs& inputs = m_stores.overview.statusInputs();
    m_rows->setState({figures, inputs, inputs.presenceByEntryID, facts.gates(), facts.failureMessage,
                      Platform::hasMailApplication()});
    showExpansion();
    m_list->verticalScrollBar()->setValue(scrollValue);

    // The footer: the guide for a group of one mail account with cleanable
    // years; a group that names no single account gets the reason instead.
    delete m_footer->layout();
    qDeleteAll(m_footer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    const QList<int> years = guideYears(facts);
    // Without years to offer the footer stays hidden and empty, divider included.
    m_footer->setVisible(!years.isEmpty());
    if (years.isEmpty())
        return;
    auto* footer = Widgets::column(0, m_footer);
    Widgets::setPadding(footer, 0, 0, 0, 0);
    footer->addWidget(Widgets::divider());
    auto* row = Widgets::row(10);
    Widgets::setPadding(row, 18, Style::Space::m, 18, Style::Space::m);
    row->addWidget(Widgets::symbol(QStringLiteral("wand.and.stars"), 16, Style::accent()));
    auto* texts = Widgets::column(2);
    // Eligibility is judged anew on each refresh, as it depends on the store's accounts as well as
    // on the group.
    const SmartMailboxGuide::Eligibility eligible
        = SmartMailboxGuide::eligibility(m_group, m_stores.overview.accounts());
    if (eligible.accountName) {
        auto* ask = Widgets::label(L("想一次删掉这些已备份的邮件？"), "subheadline");
        Widgets::setWeight(ask, "medium");
        texts->addWidget(ask);
        texts->addWidget(
            Widgets::label(L("建一个智能邮箱把它们集中起来，在 Mail 里全选删除、释放空间。"), "caption", "secondary"));
        row->addLayout(texts, 1);
        auto* button = Widgets::button(L("建立智能邮箱"), QStringLiteral("wand.and.stars"), "primary");
        button->setObjectName(QStringLiteral("overviewOpenGuide"));
        connect(button, &QPushButton::clicked, this, &OverviewAccountSheet::openGuide);
        row->addWidget(button);
    } else {
        auto* refusal = Widgets::label(eligible.refusal, "caption", "secondary");
        refusal->setObjectName(QStringLiteral("overviewGuideRefusal"));
        refusal->setWordWrap(true);
        texts->addWidget(refusal);
        row->addLayout(texts, 1);
    }
    footer->addLayout(row);
}

// Looks up the group by its key in the store and asks for the years on offer from that one, not
// from the copy in m_group. A group that is no longer in the store offers none. Both the footer
// and openGuide go by this answer.
QList<int> OverviewAccountSheet::guideYears(const OverviewPageFacts& facts) const
{
    // The figures must be those of the group as it stands now: a sheet
    // opened on an earlier library offers nothing until they are.
    const OverviewStore& store = m_stores.overview;
    const auto current = std::find_if(store.groups().cbegin(), store.groups().cend(),
                                      [&](const Group& g) { return g.key == m_group.key; });
    if (current == store.groups().cend())
        return {};
    return SmartMailboxGuide::offeredYears(*current, store.figures(), facts.gates(), facts.figuresCurrent);
}

// Works out years and eligibility again at the click, since the button was built from the facts of
// the last refresh; if either no longer holds, nothing opens.
void OverviewAccountSheet::openGuide()
{
    const QList<int> years = guideYears(overviewFacts(m_stores));
    const SmartMailboxGuide::Eligibility eligible
        = SmartMailboxGuide::eligibility(m_group, m_stores.overview.accounts());
    if (years.isEmpty() || !eligible.accountName)
        return;
    const QString name = *eligible.accountName;
    const QHash<int, YearHold> holds
        = SmartMailboxGuide::yearHolds(m_group, m_stores.overview.figures(), m_stores.overview.statusInputs());
    const QSet<int> shown = SmartMailboxGuide::shownYears(m_group);
    // The builder captures the name, years, holds and shown years by value, so the guide keeps
    // what was true at the click and does not follow later changes of the store.
    m_sheets->open(L("建立智能邮箱，批量删除已备份的邮件"), QSize(560, 600), {}, [this, name, years, holds, shown] {
        auto* guide = new SmartMailboxGuideView(name, years, holds, shown);
        // Closes the sheet on top through m_sheets; this account sheet stays open.
        connect(guide, &SmartMailboxGuideView::closeRequested, m_sheets, &SheetHost::close);
        return guide;
    });
}

// Opens the list of partial messages for one year. The accounts come from the year's row; an empty
// list, which an invalid index yields too, ends it before anything is read.
void OverviewAccountSheet::openPartialMessages(const QString& yearKey)
{
    const QModelIndex year = m_rows->yearIndex(yearKey);
    const QStringList accounts = year.data(OverviewSheetModel::PartialAccountsRole).toStringList();
    if (accounts.isEmpty())
        return;
    const int yearNumber = std::find_if(m_group.years.cbegin(), m_group.years.cend(), [&](const YearGroup& y) {
                               return y.key == yearKey;
                           })->year;
    // The reading is started before the sheet opens; the sheet is given the same store to show the
    // result from.
    m_stores.overview.readPartialMessages(accounts, yearNumber);
    m_sheets->open(PartialMessagesTexts::title(yearNumber), QSize(640, 520), {}, [this, yearNumber] {
        auto* sheet = new PartialMessagesSheet(m_stores.overview, m_group.title, yearNumber);
        connect(sheet, &PartialMessagesSheet::closeRequested, m_sheets, &SheetHost::close);
        return sheet;
    });
}

// Collects what the address sheet starts from: the account keys found in the group's messages and,
// for a group made by the user's rules, the addresses already assigned. The rules change when the
// sheet reports saved; cancelling leaves them alone.
void OverviewAccountSheet::openAddressCollection()
{
    // The base keys of the group's mail and the addresses its rules gather.
    ArchiveAddressCollectionEdit edit;
    edit.id = QUuid::createUuid();
    edit.title = m_group.title;
    // Keeps each key once, in the order of first appearance: messages with the keys A, B, A give
    // A, B. The set answers the lookup, the list holds the order.
    QSet<QString> seen;
    for (const YearGroup& year : m_group.years)
        for (const FolderRow& folder : year.folders)
            for (const ArchivedEntry& entry : folder.entries) {
                // The key is worked out from the message and not taken from m_group.key, because
                // one group can gather messages of several accounts.
                const QString key = ArchiveAccountScope::keyAndTitle(entry.record, m_stores.overview.accounts()).key;
                if (!seen.contains(key)) {
                    seen.insert(key);
                    edit.baseKeys.append(key);
                }
            }
    const QHash<QString, QString>& rules = m_stores.library.archiveAccountMergeRules();
    // For a group with another kind of key the address list starts empty.
    if (m_group.key.startsWith(QLatin1String("usergroup:"))) {
        QStringList keys = rules.keys();
        // A QHash has no fixed order; sorting shows the addresses in the same order at each
        // opening.
        keys.sort();
        for (const QString& key : keys)
            if (key.startsWith(QLatin1String("email:")) && rules.value(key) == m_group.title)
                edit.addresses.append(key.mid(6));
    }
    m_sheets->open(L("收集邮箱地址"), QSize(520, 420), {}, [this, edit] {
        auto* sheet = new ArchiveAddressCollectionSheet(edit);
        connect(sheet, &ArchiveAddressCollectionSheet::saved, this,
                [this](const ArchiveAddressCollectionSheet::Result& result) {
                    // The result is handed to the library before the sheet that sent it is closed.
                    m_stores.library.setArchiveAccountAddressCollection(result.baseKeys, result.addresses,
                                                                        result.displayName);
                    m_sheets->close();
                });
        connect(sheet, &ArchiveAddressCollectionSheet::cancelled, m_sheets, &SheetHost::close);
        return sheet;
    });
}
