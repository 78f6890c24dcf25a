/*
 * Draws the candidate tree and keeps its open rows and scroll position in step with the model. A
 * delegate paints every cell from the model's roles, while clicks and keys end in the model's
 * setData() or setExpanded(); the view opens or closes a year when expansionChanged comes back.
 * m_applying marks the view's own opening and closing, so it is not reported to the model as the
 * user's. Around a model reset, rememberTop() notes the top row's key and offset, and showModel()
 * opens the years again and puts that row back, through restorePageTop() when a page scrolls.
 */
#include "ui/mainwindow/CandidateTreeView.h"

#include "state/runs/OrganizeTreeModel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>

namespace {

using Level = OrganizeTreeModel::Level;
using Badge = OrganizeTreeModel::Badge;

// Row geometry, on the window's spacing grid: every row is as high as a
// badge with room around it; a year's text starts after its chevron, a
// folder's further in after its symbol.
constexpr int rowHeight = 44;
constexpr int leading = Style::Space::l;
constexpr int symbolBox = Style::Space::xl;
constexpr int spacing = Style::Space::m;
// The view's own indentation is 0, so these 28 pixels are what sets a folder apart from its year.
constexpr int folderLeading = leading + 28;
constexpr int yearTextWidth = 120;
constexpr int figurePadding = Style::Space::s;
// paintFigure() takes the padding off the right edge again, which leaves 88 pixels for the digits.
constexpr int countWidth = 88 + figurePadding;
constexpr int sizeWidth = 96 + figurePadding;
constexpr int badgeWidth = 56 + 2 * Style::Space::m;

// An invalid index has no data and would read as level 0, so callers check isValid() first.
Level levelOf(const QModelIndex& index)
{
    return Level(index.data(OrganizeTreeModel::levelRole).toInt());
}

// A partly ticked year is filled like a fully ticked one, so it is the cell's text that has to
// tell them apart.
RowPaint::Badge badgeLook(Badge badge)
{
    switch (badge) {
    case Badge::selected:
    case Badge::partial: return RowPaint::Badge::filled;
    case Badge::included: return RowPaint::Badge::included;
    case Badge::none:
    case Badge::select: break;
    }
    return RowPaint::Badge::plain;
}

// Paints the rows of the candidate tree: no check boxes and no branch lines,
// the badge in its own column and the levels set apart by their insets.
class CandidateRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height must be the same for each row: the view is set to uniform row heights, and its
    // sizeHint() multiplies this constant by the number of open rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight};
    }

    // Ticks and opening are the view's (a click on the row or its badge);
    // the stock check box handling must not toggle a box that is not drawn.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        return false;
    }

    // Works cell by cell: background first, then the divider, then the column's content, so that
    // nothing painted later is covered. Account rows keep their own background and show no hover.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Level level = levelOf(index);
        const QRect cell = option.rect;
        const QPalette& palette = option.palette;
        painter->save();
        if (level == Level::account)
            painter->fillRect(cell, palette.color(QPalette::AlternateBase));
        else if (option.state & QStyle::State_MouseOver)
            RowPaint::hover(painter, cell);
        const bool name = index.column() == OrganizeTreeModel::nameColumn;
        if (level == Level::account) {
            // The first account has nothing above it to be divided from.
            if (index.row() > 0)
                RowPaint::dividerAbove(painter, cell, 0);
        } else {
            // The line is inset in the name column alone; in the other columns it starts at the
            // cell's left edge, so the pieces join into one line across the row.
            RowPaint::dividerAbove(painter, cell, !name ? 0 : level == Level::year ? leading : folderLeading);
        }

        switch (index.column()) {
        case OrganizeTreeModel::nameColumn: paintName(painter, cell, palette, index, level); break;
        case OrganizeTreeModel::countColumn:
        case OrganizeTreeModel::sizeColumn: paintFigure(painter, cell, index, level); break;
        case OrganizeTreeModel::badgeColumn: {
            const auto badge = Badge(index.data(OrganizeTreeModel::badgeRole).toInt());
            // This leaves the switch and not the method, so restore() below still matches save().
            if (badge == Badge::none)
                break;
            bool hovered = false;
            if (option.widget && (option.state & QStyle::State_MouseOver)) {
                const QPoint at = option.widget->mapFromGlobal(QCursor::pos());
                hovered = RowPaint::badgeRect(cell).contains(at);
            }
            RowPaint::badge(painter, cell, index.data().toString(), badgeLook(badge), hovered);
            break;
        }
        default: break;
        }
        painter->restore();
    }

private:
    // Each level places its symbol first and starts the text behind it. QRect::right() is the last
    // pixel inside a box (left 10 and width 20 give 29), hence the + 1 before the spacing.
    static void paintName(QPainter* painter, const QRect& cell, const QPalette& palette, const QModelIndex& index,
                          Level level)
    {
        const QString text = index.data().toString();
        const QColor ink = palette.color(QPalette::Text);
        switch (level) {
        case Level::account: {
            const QRect symbol(cell.left() + leading, cell.top(), symbolBox, cell.height());
            drawSymbol(painter, symbol, QStringLiteral("envelope"), 16, Style::accent());
            // adjusted() wants a distance from the cell's own left edge, while symbol.right() is a
            // position in the viewport; taking cell.left() off turns one into the other.
            const QRect title = cell.adjusted(symbol.right() + 1 + spacing - cell.left(), 0, -spacing, 0);
            drawText(painter, title, text, RowPaint::font(RowPaint::Text::headline, QFont::DemiBold), ink);
            return;
        }
        case Level::year: {
            const bool open = index.data(OrganizeTreeModel::expandedRole).toBool();
            const QRect chevron(cell.left() + leading, cell.top(), symbolBox, cell.height());
            drawSymbol(painter, chevron, open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 12,
                       Style::secondaryText());
            const QFont yearFont = RowPaint::font(RowPaint::Text::subheadline, QFont::DemiBold);
            const int x = chevron.right() + 1 + spacing;
            // Texts that fit into 120 pixels all take 120, so the folder counts behind them line
            // up from year to year; a wider text pushes its own count to the right instead of
            // running into it.
            const int width = std::max(yearTextWidth, QFontMetrics(yearFont).horizontalAdvance(text) + spacing);
            // In a narrow column the width left over can be zero or negative; drawText() then
            // paints nothing.
            drawText(painter, QRect(x, cell.top(), std::min(width, cell.right() - x), cell.height()), text, yearFont,
                     ink);
            const int folders = x + width;
            // The folder count is the first thing to go when the column gets narrow.
            if (folders < cell.right() - spacing)
                drawText(painter, QRect(folders, cell.top(), cell.right() - spacing - folders, cell.height()),
                         index.data(OrganizeTreeModel::folderCountRole).toString(),
                         RowPaint::font(RowPaint::Text::caption), Style::secondaryText());
            return;
        }
        case Level::folder: {
            const QRect symbol(cell.left() + folderLeading, cell.top(), symbolBox, cell.height());
            drawSymbol(painter, symbol, QStringLiteral("folder"), 15, Style::secondaryText());
            const QRect title = cell.adjusted(symbol.right() + 1 + spacing - cell.left(), 0, -spacing, 0);
            drawText(painter, title, text, RowPaint::font(RowPaint::Text::subheadline, QFont::Medium), ink);
            return;
        }
        }
    }

    // Right-aligned, so the digits of a column stand under each other. Sizes of years and folders
    // carry the most weight, since they use the text colour and a bolder font; an account's
    // figures stay in the secondary colour.
    static void paintFigure(QPainter* painter, const QRect& cell, const QModelIndex& index, Level level)
    {
        const bool size = index.column() == OrganizeTreeModel::sizeColumn;
        const QFont::Weight weight = level == Level::account ? QFont::Medium
                                   : size                    ? QFont::DemiBold
                                                             : QFont::Normal;
        const QColor ink = size && level != Level::account ? QApplication::palette().color(QPalette::Text)
                                                           : Style::secondaryText();
        painter->setFont(RowPaint::font(RowPaint::Text::subheadline, weight));
        painter->setPen(ink);
        painter->drawText(cell.adjusted(0, 0, -figurePadding, 0), Qt::AlignRight | Qt::AlignVCenter,
                          index.data().toString());
    }

    static void drawSymbol(QPainter* painter, const QRect& box, const QString& symbol, int size, const QColor& color)
    {
        const QPixmap pixmap = Icons::pixmap(symbol, size, color);
        // A pixmap for a dense screen has more pixels than it covers: 32 pixels at a ratio of 2
        // are shown 16 wide. Centring has to use the shown size.
        const QSize shown = pixmap.deviceIndependentSize().toSize();
        // QRect::center() rounds down, which the + 1 makes up for: a box from 0 with width 20 has
        // its centre at 9, so a symbol 16 wide starts at 9 - 8 + 1 = 2 and leaves 2 pixels on both
        // sides.
        painter->drawPixmap(QRect(QPoint(box.center().x() - shown.width() / 2 + 1,
                                         box.center().y() - shown.height() / 2 + 1),
                                  shown),
                            pixmap);
    }

    // One line, cut in the middle when it does not fit.
    static void drawText(QPainter* painter, const QRect& box, const QString& text, const QFont& font,
                         const QColor& color)
    {
        if (box.width() <= 0)
            return;
        painter->setFont(font);
        painter->setPen(color);
        // Measured with the same font that was just set on the painter; with another one the cut
        // text could be too long for the box.
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideMiddle, box.width());
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

} // namespace

// The order of the steps counts: rememberTop() is connected before setModel(), showModel() after
// it, and the selection model can be connected once setModel() has created it.
CandidateTreeView::CandidateTreeView(OrganizeTreeModel* model, QWidget* parent)
    : QTreeView(parent), m_model(model)
{
    setItemDelegate(new CandidateRowDelegate(this));
    // The top row is read before the view lets go of its rows for a new tree,
    // so this comes first; the years open again once the view took the new one.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &CandidateTreeView::rememberTop);
    setModel(model);
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    // No branch area is left, so the name cell starts at the view's left edge and the delegate's
    // insets are the whole indentation.
    setIndentation(0);
    // The second click of a double click already reaches rowClicked(); opening by the view as well
    // would toggle the year once more.
    setExpandsOnDoubleClick(false);
    setAllColumnsShowFocus(true);
    // Without a selection there is still a current row, and that is what the keys act on.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The scroll bar then counts pixels, as m_topOffset does; by item its value would be a row
    // number and adding the offset would jump over rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);

    QHeaderView* top = header();
    // The last column is the badge's, which has a fixed width; the name column takes the spare
    // room instead.
    top->setStretchLastSection(false);
    top->setSectionsMovable(false);
    top->setSectionResizeMode(OrganizeTreeModel::nameColumn, QHeaderView::Stretch);
    for (const auto& [column, width] : {std::pair {OrganizeTreeModel::countColumn, countWidth},
                                        std::pair {OrganizeTreeModel::sizeColumn, sizeWidth},
                                        std::pair {OrganizeTreeModel::badgeColumn, badgeWidth}}) {
        top->setSectionResizeMode(column, QHeaderView::Fixed);
        top->resizeSection(column, width);
    }
    top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connect(this, &QTreeView::clicked, this, &CandidateTreeView::rowClicked);
    // A double click is two clicks on a button: the second one counts too.
    connect(this, &QTreeView::doubleClicked, this, &CandidateTreeView::rowClicked);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { followView(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { followView(index, false); });
    connect(model, &OrganizeTreeModel::expansionChanged, this, [this](const QModelIndex& year, bool open) {
        // setExpanded() emits expanded or collapsed before it returns, and followView() would send
        // the model's own change back to it.
        m_applying = true;
        setExpanded(year, open);
        m_applying = false;
    });
    // The view forgets what was open with the old tree: it opens it again
    // from the model's keys once the new one is in.
    connect(model, &QAbstractItemModel::modelReset, this, &CandidateTreeView::showModel);
    // Its height follows the rows it shows.
    for (auto signal : {&QTreeView::expanded, &QTreeView::collapsed})
        connect(this, signal, this, &QWidget::updateGeometry);
    connect(model, &QAbstractItemModel::rowsInserted, this, &QWidget::updateGeometry);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QWidget::updateGeometry);
    // Covers the mouse and the keys alike, since both move the current index.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { showCurrentInPage(current); });
    // A model that already has rows sends no reset for them, so they are opened here.
    showModel();
}

// Counts what the view has open, not what the model remembers. One account with two years, one of
// them open with 3 folders, gives 1 + 2 + 3 = 6.
int CandidateTreeView::openRowCount() const
{
    int rows = 0;
    for (int s = 0; s < m_model->rowCount(); ++s) {
        const QModelIndex account = m_model->index(s, 0);
        ++rows;
        if (!isExpanded(account))
            continue;
        for (int y = 0; y < m_model->rowCount(account); ++y) {
            const QModelIndex year = m_model->index(y, 0, account);
            ++rows;
            if (isExpanded(year))
                rows += m_model->rowCount(year);
        }
    }
    return rows;
}

// In a scrolling page, every open row: the tree never scrolls inside the page.
QSize CandidateTreeView::sizeHint() const
{
    const QSize base = QTreeView::sizeHint();
    if (!enclosingScroll())
        return base;
    const int headerHeight = header()->isHidden() ? 0 : header()->sizeHint().height();
    // The :: is needed, as QTreeView has a member called rowHeight too. Six open rows take 6 * 44
    // = 264 pixels, besides the header and the frame at top and bottom.
    return {base.width(), 2 * frameWidth() + headerHeight + openRowCount() * ::rowHeight};
}

// In a page the minimum height equals the wanted height; otherwise the page's layout could squeeze
// the tree, which would then scroll inside the page.
QSize CandidateTreeView::minimumSizeHint() const
{
    if (!enclosingScroll())
        return QTreeView::minimumSizeHint();
    return {QTreeView::minimumSizeHint().width(), sizeHint().height()};
}

// The nearest QScrollArea up the parent chain wins. It is looked up on each call, so the answer
// stays right when the view gets another parent.
QScrollArea* CandidateTreeView::enclosingScroll() const
{
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(widget))
            return area;
    }
    return nullptr;
}

// Positive when the page has scrolled past the tree's top edge: 100 means that the tree's first
// 100 pixels are hidden above. Negative while the tree starts further down in the page's view, and
// 0 without a page.
int CandidateTreeView::pageViewTop() const
{
    const QScrollArea* area = enclosingScroll();
    return area ? viewport()->mapFrom(area->viewport(), QPoint(0, 0)).y() : 0;
}

void CandidateTreeView::showCurrentInPage(const QModelIndex& current)
{
    QScrollArea* area = enclosingScroll();
    if (!area || !current.isValid() || !area->widget())
        return;
    const QRect row = visualRect(current);
    const QPoint centre = viewport()->mapTo(area->widget(), row.center());
    // ensureVisible() takes a point, so the margin carries the rest of the row: 22 pixels for half
    // of a 44 pixel row, and a small gap to the edge. The point must be in the coordinates of the
    // page's content, hence mapTo() above.
    area->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + Style::Space::s);
}

// Takes an index of any column and asks the same RowPaint function as the delegate, so the
// rectangle and the painted badge cannot drift apart.
QRect CandidateTreeView::badgeRect(const QModelIndex& index) const
{
    if (!index.isValid() || levelOf(index) == Level::account)
        return {};
    return RowPaint::badgeRect(visualRect(index.siblingAtColumn(OrganizeTreeModel::badgeColumn)));
}

// The whole cell of the badge column ticks, not just the drawn badge. Elsewhere a click opens or
// closes a year and does nothing on a folder.
void CandidateTreeView::rowClicked(const QModelIndex& index)
{
    if (!index.isValid() || levelOf(index) == Level::account)
        return;
    if (index.column() == OrganizeTreeModel::badgeColumn)
        toggleTick(index);
    else if (levelOf(index) == Level::year)
        toggleOpen(index);
}

void CandidateTreeView::toggleTick(const QModelIndex& index)
{
    const QModelIndex name = index.siblingAtColumn(OrganizeTreeModel::nameColumn);
    // A partly ticked year is not Checked, so the first click ticks all of it and the next one
    // clears it.
    const bool ticked = name.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    m_model->setData(name, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void CandidateTreeView::toggleOpen(const QModelIndex& index)
{
    const QModelIndex name = index.siblingAtColumn(OrganizeTreeModel::nameColumn);
    // Only the model is told; the view follows through expansionChanged, so both keep the same
    // state.
    m_model->setExpanded(name, !m_model->isExpanded(name));
}

void CandidateTreeView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        const Level level = levelOf(current);
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
            // Space is taken on an account as well, where it does nothing, so the base class does
            // not act on it.
            if (level != Level::account)
                toggleTick(current);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return on a folder or an account goes on to the base class.
            if (level == Level::year) {
                toggleOpen(current);
                event->accept();
                return;
            }
            break;
        case Qt::Key_Left:
            // An account header does not close; Left stays where it is.
            if (level == Level::account) {
                event->accept();
                return;
            }
            break;
        default: break;
        }
    }
    QTreeView::keyPressEvent(event);
}

// What the view opened or closed itself (the arrow keys) goes to the model.
void CandidateTreeView::followView(const QModelIndex& index, bool expanded)
{
    // Changes made under m_applying came from the model or from this view, so there is nothing to
    // report.
    if (m_applying || !index.isValid())
        return;
    if (levelOf(index) == Level::account) {
        // An account that closed by whatever way is opened again at once. The flag keeps the
        // signal of that expand() from coming back in here, and the model never hears of accounts.
        if (!expanded) {
            m_applying = true;
            expand(index);
            m_applying = false;
        }
        return;
    }
    m_model->setExpanded(index, expanded);
}

// Leaves m_topKey empty when there is no row to hold on to; showModel() then falls back to the
// plain scroll value, or leaves the page alone.
void CandidateTreeView::rememberTop()
{
    m_scrollValue = verticalScrollBar()->value();
    m_topKey.clear();
    m_topOffset = 0;
    // Inside a page, the top of the page's view; the tree's own top else.
    const int viewTop = std::max(0, pageViewTop());
    // At the very top no key is kept, so rows that a new tree puts first come into view instead of
    // being scrolled past.
    if (m_scrollValue == 0 && viewTop == 0)
        return;
    const QModelIndex top = indexAt(QPoint(1, viewTop + 1));
    if (!top.isValid())
        return;
    m_topKey = top.data(OrganizeTreeModel::keyRole).toString();
    // With the page's view starting at 100 and rows 44 high, the third row starts at 88, and the
    // offset is 12.
    m_topOffset = viewTop - visualRect(top).top();
}

// Moves the page and not the tree. When the remembered row is gone, the page's scroll value is
// left as it is.
void CandidateTreeView::restorePageTop()
{
    QScrollArea* area = enclosingScroll();
    const QModelIndex top = m_topKey.isEmpty() ? QModelIndex() : m_model->indexOfKey(m_topKey);
    if (!area || !top.isValid())
        return;
    // The page takes the tree's new height first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int viewTop = pageViewTop();
    const int rowTop = visualRect(top).top();
    QScrollBar* bar = area->verticalScrollBar();
    // The bar moves by what the row is off. If the row at offset 12 now starts at 132 and the view
    // still at 100, that is 132 + 12 - 100 = 44 further down, and the view again starts 12 pixels
    // into the row.
    bar->setValue(bar->value() + (rowTop + m_topOffset - viewTop));
}

// Runs once from the constructor and after each reset. Accounts are opened without asking; a year
// is opened if the model has it as open.
void CandidateTreeView::showModel()
{
    // These expand() calls repeat what the model already holds and must not be written back to it.
    m_applying = true;
    for (int s = 0; s < m_model->rowCount(); ++s) {
        const QModelIndex account = m_model->index(s, 0);
        expand(account);
        for (int y = 0; y < m_model->rowCount(account); ++y) {
            const QModelIndex year = m_model->index(y, 0, account);
            if (m_model->isExpanded(year))
                expand(year);
        }
    }
    m_applying = false;
    updateGeometry();
    if (enclosingScroll()) {
        // The page scrolls, once it has laid the new tree out.
        if (!m_topKey.isEmpty())
            QTimer::singleShot(0, this, &CandidateTreeView::restorePageTop);
        return;
    }
    // The row that was at the top stays there; when it is gone, the same
    // distance from the top as far as the new tree reaches.
    const QModelIndex top = m_topKey.isEmpty() ? QModelIndex() : m_model->indexOfKey(m_topKey);
    // scrollTo() puts the row's upper edge at the top; adding the offset then hides as much of the
    // row as was hidden before.
    if (top.isValid()) {
        scrollTo(top, QAbstractItemView::PositionAtTop);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + m_topOffset);
    } else {
        // Opening the rows has only scheduled a new layout. Without doing it now, the scroll bar
        // would still have its old range and cut the value down to it.
        executeDelayedItemsLayout();
        verticalScrollBar()->setValue(m_scrollValue);
    }
}
