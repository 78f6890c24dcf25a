/*
 * Shows the archive's account groups with the space each could free, read from the overview store,
 * and opens a detail sheet for a clicked group. Followed stores lead to new facts, and apply()
 * turns those into a column built from scratch, which replaces the previous one in the scroll
 * area. What must survive such a rebuild is therefore kept outside the column: the scroll
 * position, the folded section's state and the expanded years. The presence refresh is asked for
 * once per input revision, from showEvent() or apply(), and with force from the button.
 */
#include "ui/overview/ArchivedOverviewView.h"

#include "ui/kit/Components.h"
#include "ui/kit/Pills.h"
#include "ui/kit/Icons.h"
#include "ui/kit/PageFacts.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/overview/OverviewFacts.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "platform/Workspace.h"
#include "records/CorvaneFormatters.h"
#include "state/overview/OverviewStore.h"
#include "state/presence/PresenceStore.h"
#include "state/scan/ScanRunStore.h"
#include "state/presence/OriginalPresence.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using ArchivedOverview::Group;
using ArchivedOverview::Totals;
using CorvaneFormatters::byteCount;
using CorvaneFormatters::groupedCount;

// The widest the column gets, in pixels; in a narrower window it shrinks with the page.
constexpr int columnWidth = 720;

// Largest freeable size first; equal sizes keep the overview's order.
QList<Group> orderedByFreeable(const QList<Group>& groups, const ArchivedOverview::Figures& figures)
{
    // Groups without years are left out, by the same test apply() uses to choose the empty page.
    // The two must agree, or the page could show a card without rows.
    QList<Group> ordered;
    for (const Group& g : groups)
        if (!g.years.isEmpty())
            ordered.append(g);
    // Sizes of 5, 20 and 5 MB come out as 20, 5, 5, with the two equal groups in their former
    // order. A group that has no entry in groupFreeable is compared by a default-constructed
    // Totals.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Group& a, const Group& b) {
        return figures.groupFreeable.value(a.key).bytes > figures.groupFreeable.value(b.key).bytes;
    });
    return ordered;
}

QWidget* warningBlock(const QString& message, const QString& mailRootURL, QWidget* page)
{
    auto* block = new TintPanel(QStringLiteral("orange"), 0.10);
    block->setObjectName(QStringLiteral("overviewWarning"));
    auto* row = Widgets::row(Style::Space::m, block);
    Widgets::setPadding(row, Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::s);
    row->addWidget(Widgets::symbol(QStringLiteral("exclamationmark.triangle.fill"), 16, Style::orange()));
    auto* texts = Widgets::column(2);
    // Only an index that cannot be read at all is a matter of permissions.
    const bool noAccess = message == OriginalPresence::failureMessage(false);
    // noAccess comes from comparing texts, so it holds only while the message is exactly what
    // failureMessage(false) returns. It picks the title here and the visibility of both buttons
    // below.
    auto* title = Widgets::label(noAccess ? L("没有完整磁盘访问权限") : L("无法对照 Mail"), "footnote");
    Widgets::setWeight(title, "semibold");
    auto* text = Widgets::label(message, "caption", "secondary");
    text->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    auto* settings = Widgets::button(L("打开权限设置"), QStringLiteral("lock.shield"), "primary");
    settings->setObjectName(QStringLiteral("overviewOpenPrivacySettings"));
    // The page is the context object, so the connection ends with it. The folder path is captured
    // by value, since the handler runs long after this function has returned.
    QObject::connect(settings, &QPushButton::clicked, page, [mailRootURL, page] {
        if (ScanRunStore::openFullDiskAccessSettings())
            return;
        AlertSheet* alert = Widgets::alert(
            page, "privacySettingsUnavailableAlert", AlertSheet::Icon::information, L("无法打开权限设置"),
            L("本系统没有「完全磁盘访问权限」设置。能否读取邮件数据，取决于当前用户能否读取邮件文件夹“%@”。",
              QDir::toNativeSeparators(mailRootURL)));
        alert->addButton(L("好"), AlertSheet::Role::accept);
        alert->open();
    });
    auto* reveal = Widgets::button(L("显示本 App"), QStringLiteral("app.dashed"), "bordered");
    reveal->setObjectName(QStringLiteral("overviewRevealApp"));
    QObject::connect(reveal, &QPushButton::clicked, page, [page] {
        // Without a file manager that shows it, the user still needs the
        // application's path to add it to the list by hand.
        const QString path = QCoreApplication::applicationFilePath();
        // The pointer turns null if the page is destroyed before the answer arrives, and the
        // callback then shows nothing.
        QPointer<QWidget> shownOn(page);
        Platform::workspace().revealFile(path, [shownOn, path](bool shown) {
            if (shownOn && !shown)
                Widgets::applicationNotShown(shownOn, path);
        });
    });
    row->addWidget(settings);
    row->addWidget(reveal);
    // Both buttons are in the row by now and so have a parent; making a parentless widget visible
    // would open it as a window of its own. For other failures the block keeps just its title and
    // text.
    settings->setVisible(noAccess);
    reveal->setVisible(noAccess);
    return block;
}

QWidget* hero(const ArchivedOverview::Headline& headline)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("overviewHero"));
    auto* column = Widgets::column(5, box);
    column->addWidget(Widgets::label(L("可释放空间"), "subheadline", "secondary"));
    auto* figure = Widgets::label(headline.figure, "hero");
    figure->setObjectName(QStringLiteral("overviewHeroFigure"));
    column->addWidget(figure);
    auto* note = Widgets::label(headline.note, "callout", "secondary");
    note->setObjectName(QStringLiteral("overviewHeroNote"));
    note->setWordWrap(true);
    column->addWidget(note);
    return box;
}

QWidget* accountRow(const Group& group, const Totals& freeable, ArchivedOverviewView* page)
{
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("overviewAccountRow"));
    button->setProperty("groupKey", group.key);
    Style::setRole(button, "tableRow");
    // The button has no text of its own, its content being labels in a layout, so assistive tools
    // get the group's title from here.
    button->setAccessibleName(group.title);
    auto* row = Widgets::row(Style::Space::m, button);
    Widgets::setPadding(row, 14, Style::Space::m, 14, Style::Space::m);
    auto* icon = Widgets::symbol(QStringLiteral("envelope"), 16, Style::accent());
    icon->setFixedWidth(22);
    row->addWidget(icon);
    auto* texts = Widgets::column(2);
    auto* title = Widgets::label(group.title, "headline");
    Widgets::setWeight(title, "medium");
    Widgets::setMiddleElided(title);
    // Eliding lets a long title give way to the figures on the right, and the minimum keeps 80 px
    // of it readable.
    title->setMinimumWidth(80);
    texts->addWidget(title);
    texts->addWidget(Widgets::label(L("%@ 封已备份", groupedCount(group.count)), "caption", "secondary"));
    row->addLayout(texts, 1);
    row->addSpacing(Style::Space::s);
    // The bytes decide, not the message count: a group with 3 messages and 0 bytes is shown as
    // having nothing to free. Either branch names its label the same, so the row's figure can be
    // found by one name.
    if (freeable.bytes >= 1) {
        auto* figures = Widgets::column(2);
        auto* size = Widgets::label(L("可释放 %@", byteCount(freeable.bytes)), "body");
        Widgets::setWeight(size, "semibold");
        size->setObjectName(QStringLiteral("overviewRowFreeable"));
        Widgets::setTone(size, "success");
        size->setAlignment(Qt::AlignRight);
        auto* count = Widgets::label(L("%@ 封", groupedCount(freeable.count)), "caption2", "secondary");
        count->setAlignment(Qt::AlignRight);
        figures->addWidget(size);
        figures->addWidget(count);
        row->addLayout(figures);
    } else {
        auto* none = Widgets::label(L("暂无可释放"), "caption", "secondary");
        none->setObjectName(QStringLiteral("overviewRowFreeable"));
        row->addWidget(none);
    }
    row->addWidget(Widgets::symbol(QStringLiteral("chevron.right"), 11, Style::tertiaryText()));
    // A push button takes its size hint from its own text and icon and ignores a layout placed
    // inside it. Without this minimum, measured once the row is complete, the two lines of text
    // would be squeezed.
    button->setMinimumHeight(row->sizeHint().height());
    // The key is copied into the handler because the group is a reference to an element of a
    // temporary list, gone by the time of a click.
    QObject::connect(button, &QPushButton::clicked, page, [page, key = group.key] { page->openAccount(key); });
    return button;
}

} // namespace

ArchivedOverviewView::ArchivedOverviewView(OverviewStores stores, QWidget* parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_sheets(new SheetHost(this, this))
{
    setObjectName(QStringLiteral("archivedOverviewPage"));
    setProperty("twRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* page = Widgets::column(0, this);
    Widgets::setPadding(page, 0, 0, 0, 0);

    auto* header = Widgets::row(10);
    Widgets::setPadding(header, Style::Space::page, Style::Space::xl, Style::Space::page, Style::Space::xl);
    auto* titles = Widgets::column(3);
    titles->addWidget(Widgets::label(L("已归档概览"), "title2"));
    titles->addWidget(Widgets::label(L("一眼看清每个邮箱能释放多少空间，点开去处理。"), "subheadline", "secondary"));
    header->addLayout(titles, 1);
    m_recheck = Widgets::button(L("重新检查"), QStringLiteral("arrow.clockwise"), "primary");
    m_recheck->setObjectName(QStringLiteral("overviewRecheckButton"));
    m_recheck->setToolTip(L("重新对照 Mail，更新“在 Mail / 已删 / 待确认”状态。"));
    // True asks for the live check; the calls in showEvent() and apply() pass false.
    connect(m_recheck, &QPushButton::clicked, this, [this] { m_stores.presence.refreshIfNeeded(true); });
    header->addWidget(m_recheck);
    page->addLayout(header);
    page->addWidget(Widgets::divider());

    // apply() switches pages by index, so the order of adding counts: the empty state is 0 and the
    // scroll area 1.
    m_stack = new QStackedWidget;
    auto* empty = new EmptyState(EmptyState::Layout::centred);
    empty->setObjectName(QStringLiteral("overviewEmptyState"));
    empty->setSymbol(QStringLiteral("archivebox"));
    empty->setTitle(L("还没有归档邮件"));
    empty->setText(L("去「归档邮件」把邮件放入归档库后，这里会按邮箱、文件夹和年份显示。"));
    m_stack->addWidget(empty);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("overviewScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_scroll);
    page->addWidget(m_stack, 1);

    // Created after the widgets, because apply() writes to the button, the stack and the scroll
    // area. The stores are followed before the first update, so that changes from then on reach
    // the page.
    m_facts = std::make_unique<PageFacts<OverviewPageFacts>>(
        this, [this] { return overviewFacts(m_stores); }, [this](const OverviewPageFacts& f) { apply(f); });
    followOverviewStores(*m_facts, m_stores);
    m_facts->update();
}

// Defined here, where PageFacts is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ArchivedOverviewView::~ArchivedOverviewView() = default;

void ArchivedOverviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Brings the page up to date before the revision is compared. If this already leads apply() to
    // take up the new revision, the test below finds equal numbers and asks for nothing more.
    m_facts->update();
    // Showing the page restores a cached presence result for the entries of
    // the moment; only the button starts the live check.
    if (m_presenceKeySeen != m_stores.presence.inputRevision()) {
        // Noted before the refresh, so that an apply() set off by the refresh does not ask again
        // for the same revision. The number starts at -1, so with a revision of 0 the first
        // showing asks, and a second showing at 0 does not.
        m_presenceKeySeen = m_stores.presence.inputRevision();
        m_stores.presence.refreshIfNeeded(false);
    }
}

void ArchivedOverviewView::apply(const OverviewPageFacts& facts)
{
    const bool checking = facts.gates().presenceChecking;
    m_recheck->setText(checking ? L("检查中…") : L("重新检查"));
    m_recheck->setIcon(checking ? Icons::icon(QStringLiteral("hourglass"), Style::accent())
                                : Icons::icon(QStringLiteral("arrow.clockwise"), Qt::white));
    // Disabled during a check, so that clicks cannot ask for another one, and also when the facts
    // report no groups.
    m_recheck->setEnabled(!checking && facts.hasGroups);
    // A hidden page leaves the revision unseen on purpose of the test: showEvent() then finds the
    // difference and asks for the refresh.
    if (isVisible() && m_presenceKeySeen != facts.presenceKey) {
        m_presenceKeySeen = facts.presenceKey;
        m_stores.presence.refreshIfNeeded(false);
    }

    bool any = false;
    for (const Group& g : m_stores.overview.groups())
        any = any || !g.years.isEmpty();
    if (!any) {
        // An earlier column stays in the scroll area behind the empty state until a later call
        // with something to show replaces it.
        m_stack->setCurrentIndex(0);
        return;
    }
    // Read before setWidget(), which deletes the old column. The first time there is no column,
    // and the position is 0.
    const int scrollValue = m_scroll->widget() ? m_scroll->verticalScrollBar()->value() : 0;
    auto* outer = new QWidget;
    auto* centre = Widgets::row(0, outer);
    Widgets::setPadding(centre, 0, 0, 0, 0);
    centre->addStretch(1);
    // The column takes nearly the whole width until it meets its maximum, and the rest is split
    // between the two sides. In a 1000 px viewport the column gets 720 px and each side 140.
    centre->addWidget(buildColumn(facts), 100);
    centre->addStretch(1);
    m_scroll->setWidget(outer);
    // The bar keeps the value within its range, so a position beyond the end of a shorter column
    // becomes the end.
    m_scroll->verticalScrollBar()->setValue(scrollValue);
    m_stack->setCurrentIndex(1);
}

// Builds a complete column without a parent; the caller's layout takes it over. Nothing in it is
// updated later except the folded section, which its own toggle opens and closes.
QWidget* ArchivedOverviewView::buildColumn(const OverviewPageFacts& facts)
{
    const OverviewStore& store = m_stores.overview;
    const ArchivedOverview::Figures& figures = store.figures();
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("overviewColumn"));
    column->setMaximumWidth(columnWidth);
    auto* layout = Widgets::column(18, column);
    Widgets::setPadding(layout, Style::Space::page, Style::Space::page, Style::Space::page, Style::Space::page);
    if (facts.failureMessage)
        layout->addWidget(warningBlock(*facts.failureMessage, m_stores.mailRootURL, this));
    // The headline is told only whether there was a failure; the text of it is shown by the
    // warning above.
    layout->addWidget(hero(ArchivedOverview::headline(figures, facts.gates(), facts.failureMessage.has_value(),
                                                      Platform::hasMailApplication())));

    auto* card = new Card(Card::Look::raised);
    card->setObjectName(QStringLiteral("overviewAccountCard"));
    auto* rows = card->column();
    rows->setContentsMargins(0, Style::Space::xs, 0, Style::Space::xs);
    rows->setSpacing(0);
    bool first = true;
    for (const Group& group : orderedByFreeable(store.groups(), figures)) {
        // A divider goes before each row but the first, so none is left over at the card's top or
        // bottom. It sits in a wrapper that indents it by 48 px, past the row's 14 px padding and
        // 22 px icon.
        if (!first) {
            auto* line = new QWidget;
            auto* indent = Widgets::row(0, line);
            Widgets::setPadding(indent, 48, 0, 0, 0);
            indent->addWidget(Widgets::faintDivider());
            rows->addWidget(line);
        }
        first = false;
        rows->addWidget(accountRow(group, figures.groupFreeable.value(group.key), this));
    }
    layout->addWidget(card);

    // The folded section: messages already freed, and mail the mail client
    // holds but not on this machine in full.
    const Totals removed = figures.removed;
    const qint64 undownloaded = figures.undownloaded;
    // One of the two figures is enough: with no removed messages and 3 not downloaded, the section
    // appears without the line on freed space.
    if (removed.count >= 1 || undownloaded >= 1) {
        auto* section = new QWidget;
        section->setObjectName(QStringLiteral("overviewSecondary"));
        auto* sectionLayout = Widgets::column(Style::Space::s, section);
        Widgets::setPadding(sectionLayout, Style::Space::xs, 0, Style::Space::xs, 0);
        auto* toggle = Widgets::button(L("其他"), m_secondaryExpanded ? QStringLiteral("chevron.down")
                                                                      : QStringLiteral("chevron.right"),
                                       "plain");
        toggle->setObjectName(QStringLiteral("overviewSecondaryToggle"));
        Widgets::setTextStyle(toggle, "subheadline");
        sectionLayout->addWidget(toggle, 0, Qt::AlignLeft);
        auto* content = new QWidget;
        auto* lines = Widgets::column(Style::Space::s, content);
        Widgets::setPadding(lines, 0, Style::Space::s, 0, 0);
        if (removed.count >= 1) {
            auto* line = Widgets::row(Style::Space::s);
            line->addWidget(Widgets::symbol(QStringLiteral("checkmark.circle"), 12, Style::secondaryText()));
            line->addWidget(Widgets::label(L("已释放 %@ 封 · %@(已从 Mail 删除)",
                                             {groupedCount(removed.count), byteCount(removed.bytes)}),
                                           "caption", "secondary"),
                            1);
            lines->addLayout(line);
        }
        // One row for each line of text returned, so an empty list adds nothing.
        for (const QString& line : ArchivedOverview::undownloadedLines(figures, Platform::hasMailApplication())) {
            auto* row = Widgets::row(Style::Space::s);
            row->addWidget(Widgets::symbol(QStringLiteral("lock.icloud"), 12, Style::secondaryText()));
            auto* text = Widgets::label(line, "caption", "secondary");
            text->setWordWrap(true);
            row->addWidget(text, 1);
            lines->addLayout(row);
        }
        content->setVisible(m_secondaryExpanded);
        sectionLayout->addWidget(content);
        // Opens and closes in place, without a rebuild. The flag is a member so that the next
        // column starts in the same state; the captured content and toggle belong to one column
        // and are deleted together.
        connect(toggle, &QPushButton::clicked, this, [this, content, toggle] {
            m_secondaryExpanded = !m_secondaryExpanded;
            content->setVisible(m_secondaryExpanded);
            toggle->setIcon(Icons::icon(m_secondaryExpanded ? QStringLiteral("chevron.down")
                                                             : QStringLiteral("chevron.right")));
        });
        layout->addWidget(section);
    }
    // Takes up the height left over, so that the blocks stay together at the top of a tall window.
    layout->addStretch(1);
    return column;
}

void ArchivedOverviewView::openAccount(const QString& groupKey)
{
    const QList<Group>& groups = m_stores.overview.groups();
    // The key is looked up in the store's present groups rather than in the rows on screen, so a
    // key the store no longer has opens nothing.
    const auto found = std::find_if(groups.cbegin(), groups.cend(), [&](const Group& g) { return g.key == groupKey; });
    if (found == groups.cend())
        return;
    // A copy, because the reference points into the store's list, which may change while the sheet
    // is in use.
    const Group group = *found;
    m_sheets->open(group.title, QSize(900, 540), {}, [this, group] {
        // The sheet is given the page's own set of expanded years, which outlives any single
        // sheet. Its close request goes to the host, which does the closing.
        auto* sheet = new OverviewAccountSheet(m_stores, group, m_expandedYearKeys);
        connect(sheet, &OverviewAccountSheet::closeRequested, m_sheets, &SheetHost::close);
        return sheet;
    });
}
