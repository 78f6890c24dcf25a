/*
 * Shows the page on which the user picks an archive location, scans, selects mail by year and asks
 * for it to be archived. What is visible comes from a HomeFacts value: currentFacts reads it from
 * the stores, showFacts keeps it in m_facts, chooses the main area and then fills the rows and
 * texts below. Store changes arrive through m_updates, a rebuilt tree calls refresh directly, and
 * a changed selection rewrites the summary texts alone. The rules in OrganizeRules decide on
 * wording and next steps, while the page passes actions on as signals or store calls.
 */
#include "ui/mainwindow/OrganizePage.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "records/CorvaneFormatters.h"
#include "state/CrossStoreOperations.h"
#include "state/StateStores.h"
#include "state/destinations/DestinationsStore.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanStore.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"
#include "ui/kit/Components.h"
#include "ui/kit/Icons.h"
#include "ui/mainwindow/CandidateTreeView.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/StatusViews.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <QCoreApplication>
#include <QFrame>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

using namespace OrganizeRules;

namespace {

// The look is carried by dynamic properties, and a null tone or weight leaves its property unset.
// The label has no parent yet: the layout it is added to hands it to a widget, which then owns it.
QLabel* textLabel(const QString& text, const char* size, const char* tone = nullptr, const char* weight = nullptr)
{
    auto* label = new QLabel(text);
    label->setProperty("twText", QString::fromLatin1(size));
    if (tone)
        label->setProperty("twTone", QString::fromLatin1(tone));
    if (weight)
        label->setProperty("twWeight", QString::fromLatin1(weight));
    return label;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setProperty("twRole", QStringLiteral("divider"));
    return line;
}

// The box is 4 larger than the symbol each way, 34 by 34 for size 30, and fixed, so swapping the
// symbol does not move what stands beside it. The name is also stored as a property, since a
// pixmap alone does not tell which symbol it shows.
void setSymbol(QLabel* label, const QString& symbol, int size, const QColor& color = {})
{
    label->setPixmap(Icons::pixmap(symbol, size, color));
    label->setProperty("twSymbol", symbol);
    label->setFixedSize(size + 4, size + 4);
    label->setAlignment(Qt::AlignCenter);
}

// A tap on the page's background (where no control takes it).
class BackgroundTap final : public QObject {
public:
    // The watched widget is also the parent, so the filter lives as long as the widget and the
    // caller need not keep a pointer to it.
    BackgroundTap(QWidget* target, std::function<void()> onTap) : QObject(target), m_onTap(std::move(onTap))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Acts on the release of the left button; other buttons do nothing. The event is not used
        // up, so the widget handles it as it would without the filter.
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_onTap();
        return false;
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// m_updates gets the two halves of a refresh, one that reads the facts and one that shows them,
// and runs them when a followed store changes. The body builds the widgets first, then connects
// the signals, and fills the page last.
OrganizePage::OrganizePage(const StateStores& stores, QWidget* parent)
    : QWidget(parent)
    , m_stores(stores)
    , m_updates(
          this, [this] { return currentFacts(); }, [this](const HomeFacts& facts) { showFacts(facts); })
{
    setObjectName(QStringLiteral("organizePage"));
    setProperty("twRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    // Has to be set before makeContent runs, which hands the model to the tree view, and before
    // the connection to its signal below.
    m_model = m_stores.runs.candidateTree().model();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(divider());
    layout->addWidget(makeDestinationBar());
    layout->addWidget(Widgets::faintDivider());

    // showFacts picks the visible view by its widget and not by its index, so the order in which
    // the three are added does not matter.
    m_main = new QStackedWidget;
    m_main->addWidget(makeScanningView());
    m_main->addWidget(makeAccessCard());
    m_main->addWidget(makeContent());
    layout->addWidget(m_main, 1);

    // A tick in the tree takes the short way: the texts are rewritten from the facts already held,
    // without reading the stores for a new set.
    connect(m_model, &OrganizeTreeModel::selectionChanged, this, &OrganizePage::refreshSelectionTexts);
    // The facts shown are worked out again once for a burst of the stores'
    // changes, and shown when they changed.
    for (const QObject* store : m_stores.scan.stores())
        m_updates.follow(store);
    // The casts bring four store types to one pointer type, so that a single loop can follow them.
    // A store that the facts start to depend on has to be added here, or the page will not notice
    // its changes.
    for (const QObject* store :
         {static_cast<const QObject*>(&m_stores.runs), static_cast<const QObject*>(&m_stores.destinations),
          static_cast<const QObject*>(&m_stores.library), static_cast<const QObject*>(&m_stores.join)})
        m_updates.follow(store);
    // Goes past m_updates because the facts can be equal while the tree is a new one. The signal
    // comes after the refresh, so listeners find the page already showing the new tree.
    connect(&m_stores.runs.candidateTree(), &CandidateTreeStore::treeChanged, this, [this] {
        refresh();
        emit treeRebuilt();
    });
    // Has to follow makeContent, which creates m_content. The facts are read when the tap happens;
    // if there is a year range to clear, the scope is applied again with the same account and an
    // empty range, and otherwise the tap does nothing.
    new BackgroundTap(m_content, [this] {
        const HomeFacts facts = currentFacts();
        if (const auto clear = clearHomeYearRangeSelection(facts))
            m_stores.operations.applyHomeScope(clear->accountPrefix, {});
    });
    // The first filling. Many labels were created empty above and have no text until this call.
    refresh();
}

OrganizePage::~OrganizePage() = default;

bool OrganizePage::isBuildingTree() const
{
    return m_stores.runs.candidateTree().isBuilding();
}

// Shows the page again at once, since the adjustment can change any fact. An empty function takes
// it away, because it is tested before each call.
void OrganizePage::setFactsAdjustment(std::function<void(OrganizeRules::HomeFacts&)> adjust)
{
    m_adjustFacts = std::move(adjust);
    refresh();
}

// The adjustment comes after the stores' values and so has the last word. Showing the page, the
// tap on the background and the primary button all read their facts here, so they see the same
// adjusted state.
HomeFacts OrganizePage::currentFacts()
{
    HomeFacts facts = HomeFacts::fromState(m_stores);
    if (m_adjustFacts)
        m_adjustFacts(facts);
    return facts;
}

QWidget* OrganizePage::makeHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(28, Style::Space::xl, 28, Style::Space::xl);
    row->setSpacing(Style::Space::s);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(Style::Space::xs);
    titles->addWidget(textLabel(L("归档 Mail 邮件"), "title2", nullptr, "semibold"));
    titles->addWidget(textLabel(L("把历史邮件放入归档库，以后在 App 里查找。"), "subheadline", "secondary"));
    row->addLayout(titles);
    // Pushes the buttons to the right edge; the titles keep the width they need.
    row->addStretch(1);
    // After a scan, the way to its messages: the list, the search and the
    // deletion-safety banner.
    m_scanResultsButton = Widgets::button(L("查看扫描结果"), QStringLiteral("magnifyingglass"), "bordered");
    m_scanResultsButton->setObjectName(QStringLiteral("organizeScanResultsButton"));
    m_scanResultsButton->setToolTip(L("列出扫描到的邮件：搜索、筛选，并查看哪些原件已可删除"));
    connect(m_scanResultsButton, &QPushButton::clicked, this, &OrganizePage::openScanResultsRequested);
    row->addWidget(m_scanResultsButton);
    // Created without text or icon, because showFacts sets them: the button offers a scan or,
    // while one runs, the stop. A click emits the same signal in both states.
    m_scanButton = new QPushButton;
    m_scanButton->setObjectName(QStringLiteral("organizeScanButton"));
    m_scanButton->setProperty("twRole", QStringLiteral("primary"));
    m_scanButton->setToolTip(L("重新读取所有 Mail 邮箱和全部年份的数据，找出可归档的邮件"));
    connect(m_scanButton, &QPushButton::clicked, this, &OrganizePage::refreshAllRequested);
    row->addWidget(m_scanButton);
    return header;
}

// Holds the chooser and the destination row, of which showFacts shows one: the chooser as long as
// the rule asks for a choice, the row once there is a location to name. The two warnings below
// them are shown on their own conditions.
QWidget* OrganizePage::makeDestinationBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("organizeLocationBar"));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(28, Style::Space::s, 28, Style::Space::s);
    column->setSpacing(Style::Space::s);

    m_chooseDestination = new QPushButton;
    m_chooseDestination->setObjectName(QStringLiteral("organizeChooseDestination"));
    m_chooseDestination->setCursor(Qt::PointingHandCursor);
    Style::setRole(m_chooseDestination, "chooser");
    {
        // The content is laid out inside the button, since a push button by itself holds one icon
        // and one text.
        auto* inner = new QHBoxLayout(m_chooseDestination);
        inner->setContentsMargins(Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::s);
        inner->setSpacing(Style::Space::s);
        auto* symbol = new QLabel;
        setSymbol(symbol, QStringLiteral("folder.badge.plus"), 20, Style::accent());
        inner->addWidget(symbol);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* title = textLabel(L("先选择归档位置"), "subheadline", "accent", "semibold");
        auto* detail = textLabel(L("云盘 / U 盘 / 外置硬盘"), "caption", "accent");
        texts->addWidget(title);
        texts->addWidget(detail);
        inner->addLayout(texts);
        inner->addStretch(1);
        auto* arrow = new QLabel;
        setSymbol(arrow, QStringLiteral("arrow.right"), 14, Style::accent());
        inner->addWidget(arrow);
        // Without this the labels would take the mouse events over their area, and presses on the
        // texts would depend on them instead of reaching the button.
        for (QLabel* l : {symbol, title, detail, arrow})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A push button takes its size hint from its own text and icon, and this one has neither,
        // so the height for the two lines is set by hand.
        m_chooseDestination->setMinimumHeight(52);
    }
    connect(m_chooseDestination, &QPushButton::clicked, this, &OrganizePage::chooseDestinationRequested);
    column->addWidget(m_chooseDestination);

    m_destinationRow = new QWidget;
    auto* row = new QHBoxLayout(m_destinationRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Style::Space::s);
    m_destinationSymbol = new QLabel;
    row->addWidget(m_destinationSymbol);
    row->addWidget(textLabel(L("归档到"), "subheadline", "secondary"));
    m_destinationName = textLabel(QString(), "subheadline", nullptr, "medium");
    m_destinationName->setObjectName(QStringLiteral("organizeDestinationName"));
    row->addWidget(m_destinationName);
    m_disconnectedTag = textLabel(L("未连接"), "caption", "warning", "semibold");
    m_disconnectedTag->setObjectName(QStringLiteral("organizeDisconnectedTag"));
    Style::setRole(m_disconnectedTag, "warningTag");
    row->addWidget(m_disconnectedTag);
    m_refusedTag = textLabel(L("不能使用"), "caption", "warning", "semibold");
    m_refusedTag->setObjectName(QStringLiteral("organizeRefusedTag"));
    Style::setRole(m_refusedTag, "warningTag");
    row->addWidget(m_refusedTag);
    row->addStretch(1);
    m_lastScan = new QPushButton;
    m_lastScan->setObjectName(QStringLiteral("organizeLastScan"));
    m_lastScan->setProperty("twRole", QStringLiteral("status"));
    m_lastScan->setCursor(Qt::PointingHandCursor);
    // The line that tells of the last scan is a button too, with the same signal as the scan
    // button in the header.
    connect(m_lastScan, &QPushButton::clicked, this, &OrganizePage::refreshAllRequested);
    row->addWidget(m_lastScan);
    auto* change = new QPushButton(L("更改"));
    change->setObjectName(QStringLiteral("organizeChangeDestination"));
    change->setProperty("twRole", QStringLiteral("small"));
    connect(change, &QPushButton::clicked, this, &OrganizePage::chooseDestinationRequested);
    row->addWidget(change);
    column->addWidget(m_destinationRow);

    m_internalWarning = textLabel(QString(), "caption", "warning");
    m_internalWarning->setObjectName(QStringLiteral("organizeInternalDiskWarning"));
    m_internalWarning->setWordWrap(true);
    // The text stays the same for the life of the page; showFacts only switches its visibility.
    m_internalWarning->setText(QStringLiteral("⚠ ") + internalDiskWarningText());
    column->addWidget(m_internalWarning);

    // Unlike the warning above, its text comes from the facts, because it gives the reason why the
    // location is refused.
    m_refusalWarning = textLabel(QString(), "caption", "warning");
    m_refusalWarning->setObjectName(QStringLiteral("organizeDestinationRefusal"));
    m_refusalWarning->setWordWrap(true);
    column->addWidget(m_refusalWarning);
    return bar;
}

QWidget* OrganizePage::makeScanningView()
{
    m_scanningView = new QWidget;
    m_scanningView->setObjectName(QStringLiteral("organizeScanningView"));
    auto* column = new QVBoxLayout(m_scanningView);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(0);
    // This stretch and its twin at the end share the spare height equally, which centres the texts
    // on the page.
    column->addStretch(1);
    auto* busy = new QProgressBar;
    // With both ends at 0 the bar runs as a busy sign and gives no share of the work done.
    busy->setRange(0, 0);
    busy->setFixedWidth(96);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addSpacing(Style::Space::xxl);
    auto* title = textLabel(L("正在扫描 Mail…"), "largeTitle");
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(Style::Space::s);
    column->addWidget(textLabel(L("读取邮箱，确认哪些邮件需要放入归档库"), "body", "secondary"), 0, Qt::AlignHCenter);
    column->addSpacing(Style::Space::l);
    m_scanningCount = textLabel(QString(), "callout", "tertiary", "medium");
    column->addWidget(m_scanningCount, 0, Qt::AlignHCenter);
    column->addSpacing(Style::Space::s);
    column->addWidget(textLabel(L("扫描期间无需操作，完成后会在这里列出可归档的邮件"), "caption", "tertiary"), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
    return m_scanningView;
}

QWidget* OrganizePage::makeAccessCard()
{
    // The card scrolls as a whole when the window is too low for it, and its
    // texts wrap at any width: a long explanation is never cut at its top and
    // bottom.
    auto* scroll = new QScrollArea;
    // The member points to the scroll area and not to its content, because the scroll area is the
    // page in the stack that showFacts switches to.
    m_accessCard = scroll;
    m_accessCard->setObjectName(QStringLiteral("organizeAccessCard"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("organizeAccessCardContent"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(Style::Space::l);
    column->addStretch(1);
    // Its symbol follows the failure, set with the card's other facts.
    m_accessSymbol = new QLabel;
    m_accessSymbol->setObjectName(QStringLiteral("organizeAccessSymbol"));
    // A first symbol only; showFacts replaces it with the one for the failure at hand when the
    // card is shown.
    setSymbol(m_accessSymbol, QStringLiteral("lock.shield"), 46, Style::accent());
    column->addWidget(m_accessSymbol, 0, Qt::AlignHCenter);
    // Centred lines of at most `width`, as wide as the column allows.
    const auto centred = [column](QLabel* label, int width) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setMaximumWidth(width);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // With 100 against 1 and 1, the label gets nearly the whole row until it reaches its
        // maximum width. In a row of 1000 a label limited to 540 leaves about 230 on each side,
        // while in a narrow window it shrinks and wraps.
        row->addWidget(label, 100);
        row->addStretch(1);
        column->addLayout(row);
    };
    auto* title = Widgets::wrappingLabel(L("还不能读取你的 Mail"), "title2");
    title->setObjectName(QStringLiteral("organizeAccessTitle"));
    Widgets::setWeight(title, "semibold");
    centred(title, 540);
    m_accessMessage = Widgets::wrappingLabel(QString(), "callout", "secondary");
    m_accessMessage->setObjectName(QStringLiteral("organizeAccessMessage"));
    centred(m_accessMessage, 540);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Style::Space::m);
    m_accessSettingsButton = new QPushButton(Icons::icon(QStringLiteral("lock.shield"), Qt::white), L("打开完全磁盘访问设置"));
    auto* open = m_accessSettingsButton;
    open->setProperty("twRole", QStringLiteral("primary"));
    connect(open, &QPushButton::clicked, this,
            [this] { StateBridge::openPrivacySettings(m_stores.mailRootURL, this); });
    m_accessRecheckButton = new QPushButton(Icons::icon(QStringLiteral("arrow.clockwise")), L("已授权，重新检查"));
    m_accessRecheckButton->setObjectName(QStringLiteral("organizeAccessRecheck"));
    m_accessRecheckButton->setProperty("twRole", QStringLiteral("bordered"));
    // The same call as the recheckAccounts step of the primary button, so both ways of checking
    // again act alike.
    connect(m_accessRecheckButton, &QPushButton::clicked, this, [this] { m_stores.scan.run().loadAccounts(true); });
    buttons->addStretch(1);
    buttons->addWidget(open);
    buttons->addWidget(m_accessRecheckButton);
    buttons->addStretch(1);
    column->addSpacing(Style::Space::xs);
    column->addLayout(buttons);
    // Kept as a member because it goes together with the settings button: showFacts shows both by
    // the same flag, since advice on granting access is of no use where no access can be granted.
    m_accessRestartHint
        = Widgets::wrappingLabel(L("授权后通常需要「完全退出」本 App 再重新打开才生效。"), "caption", "tertiary");
    centred(m_accessRestartHint, 540);
    column->addStretch(1);
    scroll->setWidget(inner);
    return m_accessCard;
}

// Creates the steps as empty rows. Their texts, their ticks and what their buttons do are filled
// in by refreshStatusRows whenever the guide is shown.
QWidget* OrganizePage::makeGuide()
{
    m_guide = new QWidget;
    m_guide->setObjectName(QStringLiteral("organizeGuide"));
    auto* column = new QVBoxLayout(m_guide);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Style::Space::s);
    column->addWidget(textLabel(L("开始归档"), "title3", nullptr, "semibold"));
    m_guideLead = textLabel(QString(), "subheadline", "secondary");
    m_guideLead->setObjectName(QStringLiteral("organizeGuideLead"));
    column->addWidget(m_guideLead);
    column->addSpacing(Style::Space::xs);
    for (int i = 0; i < 4; ++i) {
        auto* row = new StatusViews::GuideStepRow(i + 1);
        row->setObjectName(QStringLiteral("organizeGuideStep%1").arg(i + 1));
        // The action is looked up at the moment of the click, because refreshStatusRows rebuilds
        // m_guideActions. The index test covers a row that has no action in the current list.
        connect(row, &StatusViews::GuideStepRow::buttonClicked, this, [this, i] {
            if (i < m_guideActions.size())
                runGuideAction(m_guideActions[i]);
        });
        m_guideRows << row;
        column->addWidget(row);
    }
    // 980 less the column's margins of 28 on both sides, which is 924. The banners, the summary
    // card and the space panel use the same limit, so their edges line up in a wide window.
    m_guide->setMaximumWidth(980 - 56);
    // The height may not grow past what the rows need, so spare height does not stretch the guide.
    m_guide->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return m_guide;
}

// Replaces the panel above the guide and takes charge of it: the former one is deleted, which also
// removes it from the layout. A null panel just takes the former one away. The new panel must be
// another widget than the one held, since that is gone by the time the new one is put in.
void OrganizePage::setSpacePanel(QWidget* panel)
{
    delete m_spacePanel;
    m_spacePanel = panel;
    if (!panel)
        return;
    // The cast relies on makeContent giving m_content a QVBoxLayout; another kind of layout there
    // would have to be followed here.
    auto* column = static_cast<QVBoxLayout*>(m_content->layout());
    panel->setMaximumWidth(980 - 56);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The place is looked up through the guide and not given as a number, so it stays right when
    // banners are added above.
    column->insertWidget(column->indexOf(m_guide), panel);
}

// There is no default case, so the compiler can point out an action that was added to the enum and
// is not handled here.
void OrganizePage::runGuideAction(GuideAction action)
{
    switch (action) {
    case GuideAction::none: return;
    case GuideAction::chooseDestination: emit chooseDestinationRequested(); return;
    case GuideAction::scan: emit refreshAllRequested(); return;
    }
}

QWidget* OrganizePage::makeContent()
{
    // The column scrolls as a whole when the window is too low for it, so
    // nothing in it is ever drawn over another part.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("organizeScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("organizeContent"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(Style::Space::l);

    // How the last run ended, a stopped scan, the scan range.
    m_runBanner = new StatusViews::Banner(true);
    m_runBanner->setObjectName(QStringLiteral("organizeRunBanner"));
    m_runBanner->setMaximumWidth(980 - 56);
    // The run's end is dismissed in the store and not by hiding the banner. The banner goes when
    // the facts no longer contain it, and so does not return with the next refresh.
    connect(m_runBanner, &StatusViews::Banner::closeClicked, this, [this] { m_stores.runs.dismissLastRunEnd(); });
    column->addWidget(m_runBanner);
    // Notices of a list that may not be the whole store, each offering a new scan.
    const auto rescanBanner = [&](const QString& name) {
        // The column takes the banners in the order of the calls, so the calls below also set
        // their order on the page.
        auto* banner = new StatusViews::Banner(false);
        banner->setObjectName(name);
        banner->setMaximumWidth(980 - 56);
        banner->setAction(L("重新扫描"));
        connect(banner, &StatusViews::Banner::actionClicked, this, &OrganizePage::refreshAllRequested);
        column->addWidget(banner);
        return banner;
    };
    m_scanFailedBanner = rescanBanner(QStringLiteral("organizeScanFailed"));
    m_lastScanBanner = rescanBanner(QStringLiteral("organizeLastScanNotice"));
    m_walkedFoldersBanner = rescanBanner(QStringLiteral("organizeWalkedFolders"));
    m_stoppedBanner = rescanBanner(QStringLiteral("organizeScanStopped"));
    m_storeChangedBanner = rescanBanner(QStringLiteral("organizeStoreChanged"));
    m_indexReadInPartBanner = rescanBanner(QStringLiteral("organizeIndexReadInPart"));
    m_rangeChip = new StatusViews::FilterChip;
    m_rangeChip->setObjectName(QStringLiteral("organizeScanRangeChip"));
    // Clears the limit in the scan list store, the same value that the sidebar's range card sets.
    // The chip itself disappears with the next facts.
    connect(m_rangeChip, &StatusViews::FilterChip::clearClicked, this,
            [this] { m_stores.scan.list().setOnlyBeforeCutoff(false); });
    column->addWidget(m_rangeChip, 0, Qt::AlignLeft);

    column->addWidget(makeGuide());

    // Summary card.
    auto* card = new Card;
    m_summaryCard = card;
    card->setObjectName(QStringLiteral("organizeSummaryCard"));
    card->setMaximumWidth(980 - 56);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* cardRow = card->row();
    // The symbol and the texts of the card are left empty here; refreshSelectionTexts fills them
    // for each of its states.
    m_summarySymbol = new QLabel;
    cardRow->addWidget(m_summarySymbol);
    auto* heroColumn = new QVBoxLayout;
    heroColumn->setSpacing(Style::Space::xs);
    m_hero = new QLabel;
    m_hero->setObjectName(QStringLiteral("organizeHeroValue"));
    Widgets::setTextStyle(m_hero, "hero");
    m_supporting = textLabel(QString(), "subheadline", "secondary");
    m_supporting->setObjectName(QStringLiteral("organizeHeroSupporting"));
    m_supporting->setWordWrap(true);
    heroColumn->addWidget(m_hero);
    heroColumn->addWidget(m_supporting);
    // The texts take the spare width, so the size and the button stay at the right edge however
    // long the texts are.
    cardRow->addLayout(heroColumn, 1);
    cardRow->addSpacing(Style::Space::l);
    m_displayedBytes = textLabel(QString(), "title3", "accent", "semibold");
    m_displayedBytes->setObjectName(QStringLiteral("organizeDisplayedBytes"));
    cardRow->addWidget(m_displayedBytes);
    m_primary = new QPushButton;
    m_primary->setObjectName(QStringLiteral("organizePrimaryButton"));
    m_primary->setProperty("twRole", QStringLiteral("primary"));
    m_primary->setIcon(Icons::icon(QStringLiteral("arrow.right.circle.fill"), Qt::white));
    connect(m_primary, &QPushButton::clicked, this, &OrganizePage::runOrganizePrimaryAction);
    cardRow->addWidget(m_primary);
    column->addWidget(card);

    // Tree header.
    auto* treeSection = new SectionHeader(L("按年份查看"), QStringLiteral("calendar"));
    m_treeHeaderRow = treeSection;
    // The header creates its own detail label and button. The page keeps pointers to both, because
    // refreshSelectionTexts changes their texts with the selection.
    m_treeHeader = treeSection->detailLabel();
    m_treeHeader->setObjectName(QStringLiteral("organizeTreeHeader"));
    m_selectAll = treeSection->action();
    m_selectAll->setObjectName(QStringLiteral("organizeSelectAll"));
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_model->toggleSelectAll(); });
    column->addWidget(treeSection);
    // Above the tree, which is as long as its rows: what its figures count
    // is read before them.
    m_footnote = textLabel(QStringLiteral("ⓘ ") + treeFootnote() + QLatin1Char(' ')
                               + treeFiguresNote(Platform::hasMailApplication()),
                           "caption", "secondary");
    m_footnote->setObjectName(QStringLiteral("organizeFootnote"));
    m_footnote->setWordWrap(true);
    column->addWidget(m_footnote);

    // Empty row or tree.
    auto* emptyState = new EmptyState(EmptyState::Layout::compact);
    m_emptyRow = emptyState;
    m_emptyRow->setObjectName(QStringLiteral("organizeEmptyRow"));
    // These parts belong to the empty state widget and are filled when there is no tree to show.
    m_emptyIcon = emptyState->symbolLabel();
    m_emptyTitle = emptyState->titleLabel();
    m_emptySubtitle = emptyState->textLabel();
    column->addWidget(m_emptyRow);

    // The tree shows all its open rows and the column is the one thing
    // that scrolls: a list scrolling inside a scrolling page showed a few
    // rows at a time.
    m_tree = new CandidateTreeView(m_model);
    m_tree->setObjectName(QStringLiteral("organizeTree"));
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fixed in height, the tree gets exactly its size hint from the column, neither squeezed nor
    // stretched; with its own scroll bar off, rows beyond that height could not be reached.
    m_tree->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Style::setRole(m_tree, "itemView");
    column->addWidget(m_tree);

    // While the figures of a new list are worked out: rows in the tree's shape.
    m_skeleton = new StatusViews::SkeletonRows(5);
    m_skeleton->setObjectName(QStringLiteral("organizeSkeleton"));
    column->addWidget(m_skeleton);

    // With the tree hidden the spare height goes below the footnote, not into the cards.
    column->addStretch(0);
    m_scroll->setWidget(m_content);
    return m_scroll;
}

// ---------------------------------------------------------------------------

// Shown again even when the facts are the same: what else the page shows
// (the tree, the clock, a staged scene) changed.
void OrganizePage::refresh()
{
    showFacts(currentFacts());
}

// The order matters. The facts are stored first, then the main area is worked out, and
// refreshStatusRows and refreshSelectionTexts come last because both read m_facts and m_area
// instead of taking them as arguments.
void OrganizePage::showFacts(const HomeFacts& facts)
{
    // A copy is kept, since refreshSelectionTexts also runs on its own when a tick changes and
    // needs the facts last shown.
    m_facts = facts;
    const HomeFacts& f = m_facts;

    m_scanButton->setText(f.scanning ? L("停止扫描") : L("扫描所有 Mail 邮件"));
    // Without accounts there is nothing to read, so the button is disabled even where it stays
    // visible.
    m_scanButton->setEnabled(!f.availableAccounts.isEmpty());
    m_scanButton->setVisible(headerOffersScan(f));
    m_scanResultsButton->setVisible(offersScanResults(f));

    const DestinationBar bar = destinationBar(f);
    m_chooseDestination->setVisible(bar.chooser);
    m_destinationRow->setVisible(!bar.chooser);
    if (!bar.chooser) {
        setSymbol(m_destinationSymbol, bar.symbol, 18, bar.symbolOrange ? Style::orange() : Style::accent());
        // Cut in the middle at 360 pixels, which keeps the start and the end of a long name
        // readable. The full location is in the tool tip, which is empty when there is none.
        m_destinationName->setText(
            m_destinationName->fontMetrics().elidedText(bar.name, Qt::ElideMiddle, 360));
        m_destinationName->setToolTip(f.transferDestinationURL.value_or(QString()));
        m_disconnectedTag->setVisible(bar.disconnectedTag);
        m_refusedTag->setVisible(bar.refusal.has_value());
        // The current time goes into this line, so its text can change while the facts stay equal.
        // Only a new call of showFacts brings it up to date.
        const auto indicator = organizeLastScanIndicator(f, QDateTime::currentDateTimeUtc());
        m_lastScan->setVisible(indicator.has_value());
        if (indicator) {
            m_lastScan->setText(indicator->text);
            m_lastScan->setToolTip(indicator->help);
            m_lastScan->setIcon(Icons::icon(indicator->symbol,
                                            indicator->stale ? Style::orange() : Style::secondaryText()));
            Widgets::setTone(m_lastScan, indicator->stale ? "warning" : "secondary");
        }
    }
    m_internalWarning->setVisible(bar.internalDiskWarning);
    m_refusalWarning->setVisible(bar.refusal.has_value());
    // The text is emptied along with hiding the label, so an old reason does not stay behind.
    m_refusalWarning->setText(bar.refusal ? QStringLiteral("⚠ ") + *bar.refusal : QString());

    // The former answer goes in together with the new facts, so this flag depends on what came
    // before and not on the facts alone. It is stepped once for each showFacts, and before
    // mainArea, which needs the new value.
    m_awaitingFigures = awaitsFigures(m_awaitingFigures, f);
    m_area = OrganizeRules::mainArea(f, m_awaitingFigures);
    switch (m_area) {
    case MainArea::scanning: {
        m_main->setCurrentWidget(m_scanningView);
        // The line under the title is optional: without one the label is hidden as well as
        // emptied, so no blank line is left.
        const auto line = scanningScopeLine(f);
        m_scanningCount->setVisible(line.has_value());
        m_scanningCount->setText(line.value_or(QString()));
        break;
    }
    case MainArea::accessCard:
        m_main->setCurrentWidget(m_accessCard);
        setSymbol(m_accessSymbol, SidebarRules::accessFailureSymbol(f.privacy), 46,
                  f.privacy.aboutAccess ? Style::accent() : Style::orange());
        // The message is read without a test, so mainArea may choose this card only for facts that
        // have one.
        m_accessMessage->setText(SidebarRules::withPrivacyHint(*f.accountLoadFailureMessage, f.privacy));
        m_accessSettingsButton->setVisible(f.privacy.buttons);
        m_accessRecheckButton->setText(SidebarRules::recheckAccountsTitle(f.privacy));
        m_accessRecheckButton->setVisible(accessCardOffersRecheck(f));
        m_accessRestartHint->setVisible(f.privacy.buttons);
        break;
    // These three areas share the scrolling page. What differs is which parts of it are visible,
    // and the two methods called below settle that.
    case MainArea::counting:
    case MainArea::firstRun:
    case MainArea::summary: m_main->setCurrentWidget(m_scroll); break;
    }
    // Before any scan the guide's current step holds the one primary button.
    Style::setRole(m_scanButton, m_area == MainArea::firstRun ? "bordered" : "primary");
    // The icon's colour follows the role set above: white on the filled primary button, and the
    // default text colour on the bordered one, where white could vanish into the background.
    m_scanButton->setIcon(Icons::icon(f.scanning ? QStringLiteral("stop.circle") : QStringLiteral("arrow.clockwise"),
                                      m_area == MainArea::firstRun ? QColor() : QColor(Qt::white)));
    refreshStatusRows();
    refreshSelectionTexts();
}

void OrganizePage::refreshStatusRows()
{
    const HomeFacts& f = m_facts;
    const auto banner = runEndBanner(f);
    m_runBanner->setVisible(banner.has_value());
    if (banner) {
        // Maps the tone from the rules to the widget's own enum. Whatever is neither a failure nor
        // a warning is shown as a success.
        const auto tone = banner->tone == RunBanner::Tone::failure ? StatusViews::Banner::Tone::failure
                        : banner->tone == RunBanner::Tone::warning ? StatusViews::Banner::Tone::warning
                                                                   : StatusViews::Banner::Tone::success;
        m_runBanner->setContent(tone, banner->title, banner->detail);
    }
    // A run ends with its sheet closing over a page that may be scrolled
    // down to the tree: the result is brought up to where it is read.
    const bool newRunEnd = f.lastRunEnd.has_value() && f.lastRunEnd != m_shownRunEnd;
    m_shownRunEnd = f.lastRunEnd;
    // Put off until the event loop runs again, because the rest of this method and
    // refreshSelectionTexts still show and hide parts that move the banner.
    if (newRunEnd && banner)
        QTimer::singleShot(0, this, &OrganizePage::bringRunBannerIntoView);
    // Each notice of how the list came to be: shown with its title and
    // detail while it applies, hidden otherwise.
    const auto notice = [](StatusViews::Banner* shown, StatusViews::Banner::Tone tone, const auto& said) {
        shown->setVisible(said.has_value());
        if (said)
            shown->setContent(tone, said->title, said->detail);
    };
    // Some rules give a bare text. It becomes a notice with that text as title and an empty
    // detail, so it can go through the same helper.
    const auto line = [](const std::optional<QString>& text) {
        return text ? std::optional<ScanNotice>(ScanNotice {*text, QString()}) : std::nullopt;
    };
    notice(m_scanFailedBanner, StatusViews::Banner::Tone::failure, scanFailureNotice(f));
    notice(m_lastScanBanner, StatusViews::Banner::Tone::warning, lastScanNotice(f));
    notice(m_walkedFoldersBanner, StatusViews::Banner::Tone::warning, walkedFoldersNotice(f));
    notice(m_stoppedBanner, StatusViews::Banner::Tone::info, line(scanStoppedNotice(f)));
    notice(m_storeChangedBanner, StatusViews::Banner::Tone::info, line(storeChangedNotice(f)));
    const auto readInPart = indexReadInPartNotice(f);
    notice(m_indexReadInPartBanner, StatusViews::Banner::Tone::warning, readInPart);
    // This banner got the rescan label in makeContent like the others, but its notice does not
    // offer a scan in each case, so the label is set again whenever it is shown.
    if (readInPart)
        m_indexReadInPartBanner->setAction(readInPart->offersRescan ? L("重新扫描") : QString());
    const auto chip = scanRangeChip(f);
    m_rangeChip->setVisible(chip.has_value());
    if (chip)
        m_rangeChip->setText(*chip, L("清除：扫描全部历史邮件"));
    m_rangeChip->setToolTip(L("侧栏的扫描和「扫描结果」只包括截止年份及以前的邮件。"));

    const bool guide = m_area == MainArea::firstRun;
    m_guide->setVisible(guide);
    if (guide) {
        m_guideLead->setText(firstRunLead(f));
        const QList<GuideStep> steps = firstRunGuide(f);
        // Cleared and filled in the same loop as the rows, so that entry i belongs to row i; the
        // click handlers from makeGuide depend on that. The loop ends with the shorter of the two
        // lists.
        m_guideActions.clear();
        for (qsizetype i = 0; i < steps.size() && i < m_guideRows.size(); ++i) {
            const GuideStep& step = steps[i];
            m_guideRows[i]->setStep(step.title, step.detail, step.done, step.current, step.button);
            m_guideActions << step.action;
        }
        // Scanning needs the accounts; without them the step waits.
        if (m_guideRows.size() > 1)
            m_guideRows[1]->button()->setEnabled(!f.availableAccounts.isEmpty());
    }
    // During the first run the guide takes the place of the summary. The tree, the empty row and
    // the skeleton are not handled here but in refreshSelectionTexts, which tests the area itself.
    m_summaryCard->setVisible(!guide);
    m_treeHeaderRow->setVisible(!guide);
    m_footnote->setVisible(!guide);
}

void OrganizePage::bringRunBannerIntoView()
{
    // The call comes late, so the banner may have been hidden in between. Visibility is asked
    // relative to the content, which gives the right answer even if the page or the window is not
    // on screen.
    if (!m_runBanner->isVisibleTo(m_content))
        return;
    // Forces the pending layout to be worked out now. Otherwise the scroll position would be based
    // on where the banner was before the parts above it changed.
    m_content->layout()->activate();
    m_scroll->ensureWidgetVisible(m_runBanner, 0, Style::Space::xl);
}

// Fills the summary card, the tree header and the tree's place for one of three states, tested in
// this order: counting, updating after a run, and settled. The first two return early, so the
// settled texts cannot overwrite theirs. It runs at the end of showFacts and by itself on a
// changed selection, so it has to set each part it uses in each state.
void OrganizePage::refreshSelectionTexts()
{
    const HomeFacts& f = m_facts;
    const auto& summary = m_model->summary();
    if (m_area == MainArea::counting) {
        // One state until the figures and the tree agree: no interim "已完成",
        // no count beside a size of nothing, no empty tree.
        const CountingTexts texts = countingTexts(f);
        setSymbol(m_summarySymbol, QStringLiteral("clock.arrow.circlepath"), 30, Style::secondaryText());
        m_hero->setText(texts.hero);
        m_supporting->setText(texts.supporting);
        m_displayedBytes->setVisible(false);
        m_primary->setVisible(false);
        m_treeHeader->setText(L("正在统计…"));
        m_selectAll->setVisible(false);
        m_emptyRow->setVisible(false);
        m_tree->setVisible(false);
        m_skeleton->setVisible(true);
        return;
    }
    // Takes back what the counting state hid. The size, the select-all button, the empty row and
    // the tree are set in both branches below, so they need no reset here.
    m_skeleton->setVisible(false);
    m_primary->setVisible(true);
    // The selection changes at once at a run's result (its ticks go), before
    // the facts are read again: whether the run's figures are still pending
    // is read now.
    HomeFacts current = f;
    // Only the copy gets the fresh value, and m_facts stays as it was shown. The adjustment runs
    // over the copy again, so that it still wins over what was just read from the store.
    current.runFiguresPending = m_stores.operations.archiveRunFiguresPending();
    if (m_adjustFacts)
        m_adjustFacts(current);
    const bool updating = summaryFiguresUpdating(current);
    const auto tone = [](QLabel* label, const char* name) {
        // The tone is set only when it differs, which spares restyling at each tick. A label
        // without the property reads as an empty string and so already matches the empty tone used
        // for the hero text.
        if (label->property("twTone").toString() != QLatin1String(name))
            Widgets::setTone(label, name);
    };
    tone(m_hero, updating ? "secondary" : "");
    tone(m_displayedBytes, updating ? "secondary" : "accent");
    if (updating) {
        const UpdatingTexts texts = updatingTexts();
        setSymbol(m_summarySymbol, QStringLiteral("clock.arrow.circlepath"), 30, Style::secondaryText());
        m_hero->setText(texts.hero);
        m_supporting->setText(texts.supporting);
        m_displayedBytes->setVisible(true);
        m_displayedBytes->setText(texts.size);
        m_primary->setText(organizePrimaryTitle(current, summary.isEmpty()));
        // Disabled while the figures are pending, so nothing can be started on numbers that are
        // about to change; the title still names the step.
        m_primary->setEnabled(false);
        m_treeHeader->setText(texts.hero);
        m_selectAll->setVisible(false);
        const auto empty = treeEmptyRow(current, m_model->tree().isEmpty());
        m_emptyRow->setVisible(empty.has_value() && m_area == MainArea::summary);
        m_tree->setVisible(!empty.has_value() && m_area == MainArea::summary);
        return;
    }
    const SummarySymbol symbol = summarySymbol(f);
    // Picks the symbol and its colour from the same value. Candidates get the accent colour and a
    // finished state green, while stopped and outdated share the secondary text colour and differ
    // by symbol.
    setSymbol(m_summarySymbol,
              symbol == SummarySymbol::candidates     ? QStringLiteral("tray.and.arrow.down.fill")
                  : symbol == SummarySymbol::stopped  ? QStringLiteral("stop.circle")
                  : symbol == SummarySymbol::outdated ? QStringLiteral("exclamationmark.arrow.circlepath")
                                                      : QStringLiteral("checkmark.seal.fill"),
              30,
              symbol == SummarySymbol::candidates ? Style::accent()
                  : symbol == SummarySymbol::done ? Style::green()
                                                  : Style::secondaryText());
    m_hero->setText(organizeHeroValue(f, summary.count));
    m_supporting->setText(heroSupportingText(f, summary.count));
    // Hidden when there is nothing to archive, so no size of zero stands beside the text. From one
    // candidate on it is shown, even if nothing is selected.
    m_displayedBytes->setVisible(f.archiveCandidateCount >= 1);
    m_displayedBytes->setText(
        CorvaneFormatters::byteCount(organizeDisplayedBytes(f, summary.count, summary.bytes)));
    m_primary->setText(organizePrimaryTitle(f, summary.isEmpty()));
    m_primary->setEnabled(!organizePrimaryDisabled(f));

    const bool treeEmpty = m_model->tree().isEmpty();
    m_treeHeader->setText(treeHeaderText(f, summary.count, summary.bytes));
    // Read once, so that the button's title and its tool tip speak of the same state.
    const bool all = m_model->allSelected();
    // Offered only when a scan has given data and the tree has rows, since otherwise there is
    // nothing to select.
    m_selectAll->setVisible(f.hasScanDisplayData && !treeEmpty);
    m_selectAll->setText(selectAllTitle(all));
    m_selectAll->setToolTip(selectAllHelp(all));
    const auto empty = treeEmptyRow(f, treeEmpty);
    // In the summary area exactly one of the empty row and the tree is visible. In the other areas
    // that reach this point both are hidden, so that neither shows below the first-run guide.
    m_emptyRow->setVisible(empty.has_value() && m_area == MainArea::summary);
    m_tree->setVisible(!empty.has_value() && m_area == MainArea::summary);
    if (empty) {
        setSymbol(m_emptyIcon, empty->icon, 20, Style::secondaryText());
        m_emptyTitle->setText(empty->title);
        m_emptySubtitle->setText(empty->subtitle);
    }
}

// The facts are read again at the click instead of using m_facts, so the step fits the state of
// the stores at that moment and not the one last drawn.
void OrganizePage::runOrganizePrimaryAction()
{
    const HomeFacts facts = currentFacts();
    switch (organizePrimaryStep(facts, m_model->summary().isEmpty())) {
    case PrimaryStep::openLibrary: emit openLibraryRequested(); return;
    case PrimaryStep::nothing: return;
    case PrimaryStep::openPrivacySettings:
        StateBridge::openPrivacySettings(m_stores.mailRootURL, this);
        return;
    case PrimaryStep::recheckAccounts:
        m_stores.scan.run().loadAccounts(true);
        return;
    case PrimaryStep::startScan: emit startScanRequested(); return;
    case PrimaryStep::selectAllAndConfirm:
        // The selection goes into the store before the signal, because the signal carries no IDs.
        m_stores.runs.selectAllArchiveCandidates();
        emit archiveConfirmationRequested();
        return;
    // A chosen selection passes through backupMessageIDs, which checks the destination before it
    // asks for confirmation.
    case PrimaryStep::confirmSelection: backupMessageIDs(m_model->selectedMessageIDs()); return;
    }
}

// Decides from two facts, whether there are IDs and whether a usable destination exists. If a
// destination has to be chosen first, the IDs are not kept: the store's selection stays as it was,
// and the user sends again afterwards.
void OrganizePage::backupMessageIDs(const QSet<QString>& ids)
{
    switch (sendStep(ids.isEmpty(), hasUsableDestination(currentFacts()))) {
    case SendStep::nothing: return;
    case SendStep::chooseDestination: emit chooseDestinationRequested(); return;
    case SendStep::send:
        // Stored before the signal, as in runOrganizePrimaryAction, so that the confirmation finds
        // this selection in the store.
        m_stores.runs.setSelectedArchiveMessageIDs(ids);
        emit archiveConfirmationRequested();
        return;
    }
}
