/*
 * Builds the library's list column: a header with a sort toggle, the filter strip, a search field,
 * and either the rows or an empty-state panel. The rows have no stored positions: painting,
 * hit-testing, scrolling and the scroll range are all worked out from a row's number, one shared
 * height and the vertical scroll bar's value. Clicks, keys and typed text go to the list model,
 * whose signals then bring the view's current row and scroll position into line. The pane's
 * refresh() copies the model's and the store's state into the widgets; the pane connects no signal
 * to it, so a caller runs it after such a change.
 */
#include "ui/library/LibraryListPane.h"

#include "ui/library/ArchivedEmailRowDelegate.h"
#include "ui/library/LibraryFilterStrip.h"
#include "ui/library/LibraryRowLoads.h"

#include "ui/kit/Components.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "state/library/LibraryList.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QClipboard>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHoverEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace {

// Shows the library's subtitle whole: on one line where it fits, else its
// facts (the count and the size) on a line of their own under the words
// before them (see librarySubtitleShown).
class FactsKeepingElider final : public QObject {
public:
    // The label is also the parent, so it deletes this object and m_label stays valid for as long
    // as the filter can be called.
    explicit FactsKeepingElider(QLabel* label)
        : QObject(label)
        , m_label(label)
    {
        label->installEventFilter(this);
        label->setMinimumWidth(20);
        // With the width ignored, a long subtitle cannot push the pane wider; the label takes the
        // room it is given and the text is fitted to that.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setText(const QString& text)
    {
        // The label itself may hold a shortened text, so the whole one is kept here to be fitted
        // again when the label grows.
        m_text = text;
        m_label->setToolTip(text);
        show();
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            show();
        // The resize is only watched: returning true would keep it from the label.
        return false;
    }

private:
    void show()
    {
        const QString shown = librarySubtitleShown(m_text, m_label->fontMetrics(), m_label->contentsRect().width());
        // Setting a text can change the label's height and so bring another resize. Setting it
        // only when it differs ends that round.
        if (shown != m_label->text())
            m_label->setText(shown);
    }

    QLabel* m_label;
    QString m_text;
};

} // namespace

QString librarySubtitleShown(const QString& text, const QFontMetrics& metrics, int width)
{
    // A label without a width yet gets the text whole, not an ellipsis; its first real resize fits
    // it.
    if (width <= 0 || metrics.horizontalAdvance(text) <= width)
        return text;
    // "所有已保存的邮件 · 5,699 封 · 7.1 MB": the facts follow the first separator.
    const QString separator = QStringLiteral(" · ");
    const qsizetype cut = text.indexOf(separator);
    if (cut < 0)
        return metrics.elidedText(text, Qt::ElideRight, width);
    // In the example above the first separator is at 8 and is 3 characters long, so the facts
    // start at 11: "5,699 封 · 7.1 MB". Later separators stay inside the facts. Eliding them in the
    // middle keeps the start of the count and the unit of the size, while the words before them
    // lose their end.
    const QString facts = text.mid(cut + separator.size());
    return metrics.elidedText(text.left(cut), Qt::ElideRight, width) + u'\n'
        + metrics.elidedText(facts, Qt::ElideMiddle, width);
}

// The row height is kept at 1 or more because hit-testing, paging and painting divide by it. The
// model and the delegate are held by reference, so both must outlive the view's use of them.
LibraryListView::LibraryListView(LibraryListModel& model, ArchivedEmailRowDelegate& delegate, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_delegate(delegate)
    , m_rowHeight(std::max(1, ArchivedEmailRowDelegate::rowHeight()))
{
    setObjectName(QStringLiteral("libraryList"));
    setModel(&model);
    setItemDelegate(&delegate);
    setUniformItemSizes(true);
    setSpacing(0);
    // The model owns the selection (with its anchor and the thread rules);
    // the view only paints what the model says is highlighted.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Makes the viewport receive the hover events from which viewportEvent() works out the row
    // under the pointer.
    viewport()->setAttribute(Qt::WA_Hover, true);
    // The current row (where the keyboard is, with its ring) follows what
    // the model selects, also from a search or a filter. On the next turn:
    // a new index changes the selection before the rows are laid out anew,
    // and no row may be read in between.
    connect(&model, &LibraryListModel::selectionChanged, this, &LibraryListView::followSelection, Qt::QueuedConnection);
    // A reset also clears the current index, so the row is looked up again from the selected
    // entry.
    connect(&model, &QAbstractItemModel::modelReset, this, &LibraryListView::followSelection, Qt::QueuedConnection);
}

// The rectangle is in viewport coordinates and may lie outside the viewport. With rows of 50
// pixels scrolled by 120, row 3 starts at 150 - 120 = 30 and row 1 at -70.
QRect LibraryListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    return QRect(0, rowTop(index.row()), viewport()->width(), m_rowHeight);
}

void LibraryListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    // A reset may still wait for its layout: the scroll range must be the new list's.
    executeDelayedItemsLayout();
    // These are positions in the whole list, not in the viewport, so they compare directly with
    // the scroll bar's value. With rows of 50 pixels, a viewport of 300 and a value of 0, row 10
    // spans 500 to 550; EnsureVisible then scrolls to 550 - 300 = 250, just enough to show it at
    // the bottom.
    const int top = index.row() * m_rowHeight;
    const int bottom = top + m_rowHeight;
    const int height = viewport()->height();
    int value = verticalScrollBar()->value();
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        value = bottom - height;
        break;
    case PositionAtCenter:
        value = top - (height - m_rowHeight) / 2;
        break;
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (bottom > value + height)
            value = bottom - height;
        break;
    }
    // The scroll bar holds the value to its range, so centring the first row, which works out
    // negative, ends at 0.
    verticalScrollBar()->setValue(value);
}

QModelIndex LibraryListView::indexAt(const QPoint& point) const
{
    // A point above the viewport is refused before the division, which rounds towards zero: at the
    // top of the list, y = -10 would otherwise give row 0.
    if (point.x() < 0 || point.x() >= viewport()->width() || point.y() < 0)
        return {};
    // With rows of 50 pixels scrolled by 120, y = 30 gives 150 / 50 = row 3. A point below the
    // last row gives an invalid index, whose row() is -1.
    const int row = (point.y() + verticalOffset()) / m_rowHeight;
    return row < m_model.rowCount() ? m_model.index(row) : QModelIndex();
}

void LibraryListView::doItemsLayout()
{
    ++m_rowLayouts;
    // Past QListView's own layout, which would place every row.
    QAbstractItemView::doItemsLayout();
}

// Serves the base class's key handling, such as Page Up, Page Down, Home and End. Plain Up and
// Down do not come this way, as keyPressEvent() moves the selection for them itself.
QModelIndex LibraryListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = m_model.rowCount();
    if (count == 0)
        return {};
    // A viewport of 320 pixels with rows of 50 pages by 6. One lower than a row would page by 0,
    // hence the minimum of 1.
    const int page = std::max(1, viewport()->height() / m_rowHeight);
    const QModelIndex current = currentIndex();
    // With no current row the move starts from the topmost row on screen.
    int row = current.isValid() ? current.row() : indexAt(QPoint(0, 0)).row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    // The steps above may run past either end; the clamp stops them at the first or last row.
    return m_model.index(std::clamp(row, 0, count - 1));
}

int LibraryListView::horizontalOffset() const
{
    // Rows are as wide as the viewport, so there is nothing to scroll sideways.
    return 0;
}

int LibraryListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool LibraryListView::isIndexHidden(const QModelIndex&) const
{
    // A row's place is its number times the height, which leaves no way to close the gap of a
    // hidden row.
    return false;
}

// Does nothing on purpose: the base class would select by rectangle here, but the selection
// belongs to the list model.
void LibraryListView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion LibraryListView::visualRegionForSelection(const QItemSelection&) const
{
    return {};
}

void LibraryListView::updateGeometries()
{
    // The height is read again before the range is worked out from it, so a changed row height
    // reaches the scroll bar and the painting together.
    m_rowHeight = std::max(1, ArchivedEmailRowDelegate::rowHeight());
    // The product is taken in 64 bits: 50,000,000 rows of 50 pixels make 2,500,000,000, more than
    // an int holds.
    const qint64 content = qint64(m_model.rowCount()) * m_rowHeight;
    const int height = viewport()->height();
    verticalScrollBar()->setSingleStep(m_rowHeight);
    verticalScrollBar()->setPageStep(height);
    // A list shorter than the viewport gives a negative difference, which becomes 0: 200 pixels of
    // rows in a viewport of 300 do not scroll.
    verticalScrollBar()->setRange(0, int(std::clamp<qint64>(content - height, 0, std::numeric_limits<int>::max())));
    horizontalScrollBar()->setRange(0, 0);
    // Past QListView's, which sets the ranges from the rows it laid out.
    QAbstractItemView::updateGeometries();
}

// A change of a row's data (the highlight of a click, a thread's badge)
// never changes its height: every row has the same. QAbstractItemView asks
// every row of a range for its rectangle, which holds a click on a library
// of 200,000 rows for milliseconds. Repainting the rows on screen is enough.
void LibraryListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (topLeft == bottomRight) {
        // One row costs little: the base repaints just its rectangle, which visualRect() gives
        // without a layout.
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    viewport()->update();
}

void LibraryListView::paintEvent(QPaintEvent* event)
{
    const int count = m_model.rowCount();
    if (count == 0)
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int offset = verticalOffset();
    // Only rows that touch the exposed area are painted. For the area 0 to 299 scrolled by 120,
    // with rows of 50, first is 120 / 50 = 2 and last is 419 / 50 = 8, so rows cut by an edge are
    // included.
    const int first = std::max(0, (area.top() + offset) / m_rowHeight);
    const int last = std::min(count - 1, (area.bottom() + offset) / m_rowHeight);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // One option serves all the rows, so its state is put back for each; otherwise the hover flag
    // would carry over to the rows below the hovered one.
    const QStyle::State state = option.state;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model.index(row);
        option.rect = QRect(0, rowTop(row), viewport()->width(), m_rowHeight);
        option.state = state;
        if (row == m_hoverRow)
            option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

bool LibraryListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Over the empty space below the rows the index is invalid and its row is -1, which clears
        // the hover.
        setHoverRow(indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()).row());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        setHoverRow(-1);
        break;
    default:
        break;
    }
    // The event goes on to the base in every case; the hover is only read from it.
    return QListView::viewportEvent(event);
}

void LibraryListView::scrollContentsBy(int dx, int dy)
{
    // Past QListView's version, which works from the rows it laid out itself.
    QAbstractItemView::scrollContentsBy(dx, dy);
    // The rows moved under a pointer that did not.
    if (viewport()->underMouse())
        setHoverRow(indexAt(viewport()->mapFromGlobal(QCursor::pos())).row());
}

void LibraryListView::setHoverRow(int row)
{
    if (row == m_hoverRow)
        return;
    // Both rows are repainted: the old one to lose its hover look, the new one to gain it. A row
    // of -1 is ignored by updateRow().
    updateRow(m_hoverRow);
    m_hoverRow = row;
    updateRow(m_hoverRow);
}

void LibraryListView::updateRow(int row)
{
    if (row >= 0)
        viewport()->update(QRect(0, rowTop(row), viewport()->width(), m_rowHeight));
}

void LibraryListView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    // Other buttons and clicks on empty space never reach the model's clickRow(), so they leave
    // its selection alone.
    if (!index.isValid() || event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The badge is looked for in the same rectangle that paintEvent() gives the delegate, so the
    // place that reacts matches the place drawn.
    option.rect = visualRect(index);
    const QRect badge = m_delegate.threadBadgeRect(option, index);
    if (badge.contains(event->position().toPoint())) {
        // The group's key is read before the toggle, which adds or removes rows and can leave the
        // index stale. The header's row is then looked up anew by that key.
        const QString group = index.data(LibraryListModel::groupKeyRole).toString();
        m_model.toggleThread(group);
        setCurrentRow(m_model.rowOfGroup(group));
        return;
    }
    // The modifiers go along unread: the model decides what they select. The current row is set at
    // once, without waiting for the queued followSelection().
    m_model.clickRow(index.row(), event->modifiers());
    setCurrentRow(index.row());
}

void LibraryListView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base is not called, so the view does not emit clicked(); what a click does is settled on
    // the press.
    event->accept();
}

void LibraryListView::mouseMoveEvent(QMouseEvent* event)
{
    // No drag selection: the model decides what a click selects.
    QAbstractScrollArea::mouseMoveEvent(event);
}

void LibraryListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a quick pair here instead of to mousePressEvent(), so
    // double-clicking a thread's badge toggles it once, not open and shut again.
    event->accept();
}

int LibraryListView::keyboardRow() const
{
    const QModelIndex current = currentIndex();
    if (current.isValid())
        return current.row();
    const auto selected = m_model.selectedID();
    return selected ? m_model.rowOfEntry(*selected) : -1;
}

void LibraryListView::setCurrentRow(int row)
{
    // Callers pass on the result of a row lookup unchecked; one outside the list changes nothing.
    if (row < 0 || row >= m_model.rowCount() || !selectionModel())
        return;
    const QModelIndex index = m_model.index(row);
    // NoUpdate moves the current row without selecting it in Qt's selection model, which this view
    // leaves unused.
    if (index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void LibraryListView::followSelection()
{
    const auto selected = m_model.selectedID();
    // When nothing is selected the current row stays, so the keyboard goes on from there.
    if (!selected)
        return;
    // A thread's header shows its latest message as its own row does: the
    // row the user is on stays.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.data(LibraryListModel::entryIDRole).toString() == *selected)
        return;
    setCurrentRow(m_model.rowOfEntry(*selected));
}

void LibraryListView::moveToRow(int row, Qt::KeyboardModifiers modifiers)
{
    // Needs at least one row, since the clamp's upper bound would be -1 otherwise; keyPressEvent()
    // turns an empty list away first.
    row = std::clamp(row, 0, m_model.rowCount() - 1);
    // Only Shift is passed on: with Ctrl held, an arrow moves the selection as it does alone.
    m_model.clickRow(row, modifiers & Qt::ShiftModifier);
    setCurrentRow(row);
    scrollTo(m_model.index(row));
}

void LibraryListView::keyPressEvent(QKeyEvent* event)
{
    if (m_model.rowCount() == 0) {
        QListView::keyPressEvent(event);
        return;
    }
    const int row = keyboardRow();
    // Keys of the numeric pad carry a modifier of their own. Left in, it would make the pad's
    // Enter fail the test for no modifiers below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The selection and the ring on the current row move together; a thread
    // opens and closes as a year of the candidate tree does: Return toggles
    // it, Right opens it (then goes into it), Left closes it (from one of its
    // messages: goes up to it).
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        // With no row to start from, both keys go to the first row. At either end moveToRow()
        // clamps, so Down on the last row stays there.
        moveToRow(row < 0 ? 0 : row + (event->key() == Qt::Key_Down ? 1 : -1), modifiers);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // Leaves the switch, so the key goes to the base class at the end.
        if (row < 0 || modifiers != Qt::NoModifier)
            break;
        const QModelIndex index = m_model.index(row);
        const QString group = index.data(LibraryListModel::groupKeyRole).toString();
        const auto kind = m_model.rowKind(row);
        const bool open = m_model.isExpanded(group);
        const int key = event->key();
        if (kind == LibraryListModel::RowKind::threadHeader) {
            // On an open thread Right steps to the row under the header. Otherwise Return and
            // Enter always toggle, and the last comparison lets the arrows toggle only where that
            // changes something: Right on a closed thread (true != false) and Left on an open one
            // (false != true). Left on a closed thread (false != false) does nothing.
            if (key == Qt::Key_Right && open) {
                moveToRow(row + 1, Qt::NoModifier);
            } else if (key == Qt::Key_Return || key == Qt::Key_Enter || (key == Qt::Key_Right) != open) {
                m_model.toggleThread(group);
                setCurrentRow(m_model.rowOfGroup(group));
            }
        } else if (kind == LibraryListModel::RowKind::threadMember && key == Qt::Key_Left) {
            moveToRow(m_model.rowOfGroup(group), Qt::NoModifier);
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return on a row that heads no thread has no meaning here and is left to the base
            // class.
            break;
        }
        // Reached also by arrows that changed nothing, such as Right on a single message: they are
        // used up here and do not go to the base class.
        event->accept();
        return;
    }
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void LibraryListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    const ArchivedEntry* entry = index.isValid() ? m_model.entryAt(index.row()) : nullptr;
    if (!entry)
        return;
    QMenu menu(this);
    // Copied before the menu opens: exec() runs an event loop, during which the library may change
    // and the entry may go away.
    const QString subject = entry->record.subject;
    const QString sender = entry->record.sender;
    QAction* copySubject = menu.addAction(L("复制标题"));
    QAction* copySender = sender.isEmpty() ? nullptr : menu.addAction(L("复制发件人"));
    QAction* chosen = menu.exec(event->globalPos());
    // A dismissed menu returns null, and copySender is null when there is no sender. Without the
    // test of chosen, the two nulls would match and the clipboard would be overwritten with an
    // empty text.
    if (chosen && chosen == copySubject)
        QApplication::clipboard()->setText(subject);
    else if (chosen && chosen == copySender)
        QApplication::clipboard()->setText(sender);
}

LibraryListPane::LibraryListPane(LibraryListModel& model, LibraryStore& store, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_store(store)
{
    setObjectName(QStringLiteral("libraryListPane"));
    auto* column = Widgets::column(0, this);

    // Header: the page's title and count, the sort toggle.
    auto* header = Widgets::row(Style::Space::m);
    Widgets::setPadding(header, 14, 12, 14, 12);
    header->addWidget(new SymbolBadge(QStringLiteral("tray.full"), Style::accent(), 34, this));
    auto* titles = Widgets::column(2);
    m_title = Widgets::label(QString(), "headline", "", this);
    m_title->setObjectName(QStringLiteral("libraryTitle"));
    m_subtitle = Widgets::label(QString(), "caption", "secondary", this);
    m_subtitle->setObjectName(QStringLiteral("librarySubtitle"));
    Widgets::setMiddleElided(m_title);
    m_subtitleElider = new FactsKeepingElider(m_subtitle);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    m_sort = new QToolButton(this);
    m_sort->setObjectName(QStringLiteral("librarySortToggle"));
    m_sort->setProperty("twRole", QStringLiteral("plainIcon"));
    m_sort->setFixedSize(26, 22);
    m_sort->setIconSize(QSize(12, 12));
    // The direction is read from the model at each click, so the button keeps no state of its own.
    connect(m_sort, &QToolButton::clicked, this, [this] { m_model.setSortAscending(!m_model.sortAscending()); });
    header->addWidget(m_sort);
    column->addLayout(header);

    m_strip = new LibraryFilterStrip(model, store, this);
    column->addWidget(m_strip);

    // The search field.
    auto* searchRow = Widgets::row(0);
    Widgets::setPadding(searchRow, 14, 0, 14, 8);
    auto* field = new QFrame(this);
    field->setProperty("twRole", QStringLiteral("searchField"));
    auto* fieldRow = Widgets::row(Style::Space::s, field);
    Widgets::setPadding(fieldRow, 9, 6, 9, 6);
    fieldRow->addWidget(Widgets::symbol(QStringLiteral("magnifyingglass"), 13, Style::secondaryText(), field));
    m_search = new QLineEdit(field);
    m_search->setObjectName(QStringLiteral("librarySearchField"));
    m_search->setProperty("twRole", QStringLiteral("plainField"));
    m_search->setPlaceholderText(L("搜索"));
    // A pasted page is cut to what a person types, and the field says so.
    m_search->setMaxLength(int(LibraryList::maxSearchQueryLength));
    fieldRow->addWidget(m_search, 1);
    m_clear = new QPushButton(field);
    m_clear->setObjectName(QStringLiteral("librarySearchClear"));
    m_clear->setProperty("twRole", QStringLiteral("plain"));
    m_clear->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Style::tertiaryText()));
    m_clear->setIconSize(QSize(14, 14));
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setToolTip(L("清除搜索"));
    m_clear->hide();
    fieldRow->addWidget(m_clear);
    searchRow->addWidget(field, 1);
    column->addLayout(searchRow);
    m_searchCapNote = Widgets::wrappingLabel(LibraryList::searchQueryCapNote(), "caption", "secondary", this);
    m_searchCapNote->setObjectName(QStringLiteral("librarySearchCapNote"));
    m_searchCapNote->hide();
    auto* noteRow = Widgets::row(0);
    Widgets::setPadding(noteRow, 16, 0, 14, 8);
    noteRow->addWidget(m_searchCapNote, 1);
    column->addLayout(noteRow);
    // Also runs when the text changes in code, so the clear button needs only to empty the field:
    // the button, the note and the model's search all follow from here.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        // The field accepts nothing beyond the cap, so reaching it is the only sign that text may
        // have been cut.
        m_searchCapNote->setVisible(text.size() >= LibraryList::maxSearchQueryLength);
        m_model.setSearchText(text);
    });
    connect(m_clear, &QPushButton::clicked, m_search, &QLineEdit::clear);

    column->addWidget(Widgets::divider(this));

    // The order matters: the delegate takes the loads by reference, and the list takes the
    // delegate.
    m_loads = new LibraryRowLoads(store, this);
    m_delegate = new ArchivedEmailRowDelegate(model, *m_loads, this);
    m_body = new QStackedWidget(this);
    m_list = new LibraryListView(model, *m_delegate, m_body);
    m_empty = new EmptyState(EmptyState::Layout::centred, m_body);
    m_empty->setObjectName(QStringLiteral("libraryEmptyState"));
    m_body->addWidget(m_list);
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);

    // Loaded content changes what a row shows but not its height, so a repaint is enough and no
    // layout is needed.
    connect(m_loads, &LibraryRowLoads::loadedChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(&model, &LibraryListModel::scrollRequested, m_list, [this](int row) {
        m_list->scrollTo(m_model.index(row), QAbstractItemView::EnsureVisible);
    });
    // Comes last, because it writes to nearly every widget made above.
    refresh();
}

void LibraryListPane::refresh()
{
    // The title, the counts and the filter menus walk the whole scope; they
    // change only with the index or the filters, never with a click on a row.
    const ScopeKey scope {m_model.sharedIndex().get(), m_model.filters()};
    // The scope is empty before the first call, so the constructor's refresh always fills these
    // texts and menus.
    if (!m_scope || !(*m_scope == scope)) {
        m_scope = scope;
        m_title->setText(m_model.libraryModeTitle());
        Widgets::setMiddleElided(m_title);
        // The member is a plain QObject because the elider's class is local to this source file.
        // The cast holds since the constructor stores nothing else in it.
        static_cast<FactsKeepingElider*>(m_subtitleElider)->setText(m_model.libraryModeSubtitle());
        m_strip->refresh();
    }
    const bool ascending = m_model.sortAscending();
    m_sort->setIcon(Icons::icon(ascending ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"),
                                Style::secondaryText()));
    m_sort->setProperty("twSymbol", ascending ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"));
    m_sort->setToolTip(ascending ? L("按时间升序（最早在前）· 点击切换为降序") : L("按时间降序（最新在前）· 点击切换为升序"));
    // Depends on the whole library, not on the rows shown: a search without results keeps the
    // toggle.
    m_sort->setVisible(!m_store.archivedEntries().isEmpty());
    // The loads and the delegate get the same debounced query, so what is loaded for a row and
    // what is painted on it answer the same search.
    m_loads->setQuery(m_model.debouncedQuery());
    m_loads->setEpoch(m_store.bodyIndexEpoch());
    m_delegate->setQuery(m_model.debouncedQuery());
    // An empty list says why: nothing archived yet, or nothing that the
    // search or the filters let through (the library itself is not empty then).
    if (m_model.rowCount() == 0) {
        if (m_store.archivedEntries().isEmpty()) {
            m_empty->setSymbol(QStringLiteral("archivebox"));
            m_empty->setTitle(L("归档库为空"));
            m_empty->setText(L("在“归档邮件”里选择邮件并归档后，这里会列出可随时查看的 .eml。"));
        } else if (!m_model.searchText().trimmed().isEmpty()) {
            // The search is named before the filters when both could have emptied the list. The
            // answer also takes in the unindexed locations, since a message there may not be found
            // yet.
            const LibraryList::EmptySearchAnswer answer = LibraryList::emptySearchAnswer(
                m_model.searchText(),
                LibraryList::indexingLocationNames(m_store.unindexedLocations(), m_model.sharedIndex()->locations,
                                                   m_model.filters()));
            m_empty->setSymbol(answer.symbol);
            m_empty->setTitle(answer.title);
            m_empty->setText(answer.text);
        } else {
            m_empty->setSymbol(QStringLiteral("tray"));
            m_empty->setTitle(L("当前筛选下没有邮件"));
            m_empty->setText(L("调整位置或邮箱筛选，或选“全部位置”查看所有已归档邮件。"));
        }
    }
    // The cast gives both branches of the conditional one pointer type.
    m_body->setCurrentWidget(m_model.rowCount() == 0 ? static_cast<QWidget*>(m_empty) : m_list);
    // The query may have changed while the rows stayed the same, so the list is repainted in any
    // case.
    m_list->viewport()->update();
}
