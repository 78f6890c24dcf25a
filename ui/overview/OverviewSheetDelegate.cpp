/*
 * Lays out, paints and hit-tests the rows of a tree with years, folders and mails. The geometry
 * comes from layoutRow: paint draws into its rectangles, and editorEvent and helpEvent test the
 * pointer against the same ones, so what is drawn and what reacts stay in step. sizeHint works out
 * the heights apart from it, though with the same helpers, so a change to the lines or gaps of a
 * row has to be made in both places. The width of the presence column is the one piece of state
 * kept between calls; it is measured over the whole model and dropped when the model resets.
 */
#include "ui/overview/OverviewSheetDelegate.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Pills.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include "platform/Localization.h"
#include "state/overview/OverviewSheetModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <functional>

namespace {

using Kind = OverviewSheetModel::Kind;
using RowPaint::Text;

// The columns of year and folder rows, right to left.
constexpr int rightPadding = 14;
constexpr int sizeWidth = 100;
// The presence column is at least this wide, so that it lines up from one
// sheet to the next; a chip with more to say widens it.
constexpr int presenceWidth = 300;
// What the columns leave the title of a row at the least.
constexpr int titleMinimum = 80;
constexpr int countWidth = 86;
constexpr int mailSizeWidth = 86;

// The status column: as wide as the widest chip a row can show, each
// status and the name of the mail that holds a row, so none is cut short.
int statusWidth()
{
    // Measured once: every row is laid out with it, at each paint.
    static const int widest = [] {
        using ArchivedOverview::RowStatus;
        // This variant, built with extra arguments, is measured beside the plain title of the same
        // status that the loop adds, and the wider of the two counts.
        QStringList titles {ArchivedOverview::title(RowStatus::serverUnbacked, 0, 1)};
        for (const RowStatus status :
             {RowStatus::checking, RowStatus::unavailable, RowStatus::cleanable, RowStatus::incomplete,
              RowStatus::serverUnbacked, RowStatus::pendingReview, RowStatus::completed, RowStatus::undated})
            titles << ArchivedOverview::title(status);
        // The floor of the column: a widest chip of 70 still gives 86, one of 120 gives 120.
        int width = 86;
        for (const QString& title : std::as_const(titles))
            width = std::max(width, RowPaint::pillSize(title, true).width());
        return width;
    }();
    return widest;
}

// Left padding by depth: 14 for a year, 42 for a folder, 72 for a mail. The return after the
// switch serves a number that matches no enumerator, which the unchecked cast in kindOf lets
// through.
int leftPadding(Kind kind)
{
    switch (kind) {
    case Kind::year: return 14;
    case Kind::folder: return 42;
    case Kind::mail: return 14 + 58;
    }
    return 14;
}

// The divider above a row starts under its own text.
int dividerInset(Kind kind)
{
    switch (kind) {
    case Kind::year: return 14;
    case Kind::folder: return 46;
    case Kind::mail: return 78;
    }
    return 14;
}

// A missing role reads as 0, so such an index is taken for the kind whose value is 0.
Kind kindOf(const QModelIndex& index)
{
    return Kind(index.data(OverviewSheetModel::KindRole).toInt());
}

int lineHeight(Text text, QFont::Weight weight = QFont::Normal)
{
    return QFontMetrics(RowPaint::font(text, weight)).height();
}

QString text(const QModelIndex& index, int role)
{
    return index.data(role).toString();
}

// Draws one line, centred vertically and shortened to the width of the rectangle. The default cuts
// the middle and keeps both ends of the value; Qt::ElideNone leaves the value whole even where it
// is wider than its column.
void drawText(QPainter* painter, const QRect& rect, const QString& value, const QFont& font, const QColor& color,
              Qt::Alignment alignment, Qt::TextElideMode elide = Qt::ElideMiddle)
{
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(rect, alignment | Qt::AlignVCenter, QFontMetrics(font).elidedText(value, elide, rect.width()));
}

// Read from the palette at each call, so a change of palette shows with the next paint.
QColor primaryText()
{
    return QApplication::palette().color(QPalette::WindowText);
}

// The parent matters: the first folder of a year is row 0 too, but has a valid parent and so keeps
// its divider.
bool isFirstRow(const QModelIndex& index)
{
    return index.row() == 0 && !index.parent().isValid();
}

// Both text lines, the 3 pixels between them and the padding. Besides sizing the row, this is the
// height layoutRow cuts a held year down to before it centres the columns, so the reason starts
// exactly below it.
int yearRowHeight()
{
    // A year row has a little more air than the rows under it.
    return 2 * Style::Space::s + Style::Space::xs + lineHeight(Text::subheadline, QFont::DemiBold) + 3
        + lineHeight(Text::caption);
}

// A year is held when the model gives it a reason text. sizeHint and layoutRow both ask here, so
// the extra height and the rectangles that fill it come and go together.
bool isHeld(const QModelIndex& index)
{
    return kindOf(index) == Kind::year && !text(index, OverviewSheetModel::HoldRole).isEmpty();
}

// Used for measuring as well as painting, like wayOutFont: with two different fonts the text could
// wrap to more lines than the row has reserved.
QFont holdFont()
{
    return RowPaint::font(Text::caption, QFont::Medium);
}

QFont wayOutFont()
{
    return RowPaint::font(Text::caption);
}

// The width of a row: the tree asks for a row's size without one, and its one
// column spans the view.
int rowWidth(const QStyleOptionViewItem& option)
{
    // The fallback matters for held years, whose height depends on the width. With neither a
    // rectangle nor a view the result is 0, and wrappedHeight then counts one line per text.
    if (option.rect.width() > 0)
        return option.rect.width();
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return view ? view->viewport()->width() : 0;
}

// Where the lines under a held year start, from the row's left edge.
int holdInset()
{
    // Year padding, the 18 pixel chevron box and one gap: the same sum that places the title in
    // layoutRow, so the reason lines up under the title.
    return leftPadding(Kind::year) + 18 + Style::Space::m;
}

// The height of `value` wrapped at `width`: the reason and the way out are
// never cut short, however narrow the sheet.
int wrappedHeight(const QString& value, const QFont& font, int width)
{
    const int line = QFontMetrics(font).height();
    // Without text or width there is nothing to wrap, yet one line is still reserved, so the
    // result is never 0 on this path.
    if (value.isEmpty() || width <= 0)
        return line;
    // The huge height leaves the width as the one limit on the text. The word wrap flag has to
    // match the one in drawWrapped, or the measured and the painted lines would differ.
    const QRect bounds
        = QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, value);
    return std::max(line, bounds.height());
}

QString partialListTitle()
{
    return L("查看只下载了一部分的邮件");
}

QString partialListSymbol()
{
    return QStringLiteral("doc.text.magnifyingglass");
}

// A held year names the messages downloaded in part that hold it.
bool listsPartialMessages(const QModelIndex& index)
{
    return !index.data(OverviewSheetModel::PartialAccountsRole).toStringList().isEmpty();
}

// The lines under a year that cannot be cleaned, its reason and the way out,
// each as tall as its text wrapped at `width`, and the button that lists the
// messages downloaded in part.
struct HoldHeights {
    int hold = 0;
    int wayOut = 0;
    int partialList = 0;
    int total() const
    {
        // With a reason of 16, a way out of 32 and no button this is 16 + 3 + 32 = 51 plus the
        // closing padding. The 3 and the extra-small gap before the button appear again in
        // layoutRow, where the same parts are stacked, and must stay equal there.
        return hold + 3 + wayOut + (partialList > 0 ? Style::Space::xs + partialList : 0) + Style::Space::s;
    }
};

HoldHeights holdHeights(const QModelIndex& index, int width)
{
    // The values are assigned by position, so they follow the order of the fields. A height of 0
    // for the button is how total and layoutRow know that there is none.
    return {wrappedHeight(text(index, OverviewSheetModel::HoldRole), holdFont(), width),
            wrappedHeight(text(index, OverviewSheetModel::HoldWayOutRole), wayOutFont(), width),
            listsPartialMessages(index) ? RowPaint::smallButtonSize(partialListTitle(), true).height() : 0};
}

int holdWidth(int rowWidth)
{
    // sizeHint and layoutRow both get the wrapping width from here. They have to start from the
    // same row width, or the text would wrap differently from the height reserved for it. A row
    // narrower than its insets gives 0 rather than a negative width.
    return std::max(0, rowWidth - holdInset() - rightPadding);
}

void drawWrapped(QPainter* painter, const QRect& rect, const QString& value, const QFont& font, const QColor& color)
{
    // Nothing is elided here; the caller's rectangle must already have the height that
    // wrappedHeight gave for the same text, font and width.
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
}

} // namespace

OverviewSheetDelegate::OverviewSheetDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

// Returns the cached width, or walks the years and folders once to find it. Layout runs for each
// painted row and each pointer test, which would otherwise repeat the walk. Only a model reset or
// another model clears the cache, so the model has to announce new chip texts with a reset.
int OverviewSheetDelegate::widestPresenceChip(const QAbstractItemModel* model) const
{
    if (!model)
        return presenceWidth;
    if (model != m_measured) {
        // The reset of the former model must no longer clear a width that belongs to the new one.
        disconnect(m_measuredReset);
        m_measured = model;
        m_widestPresence = -1;
        // The rows are laid out anew with every change of what they show.
        m_measuredReset = connect(model, &QAbstractItemModel::modelReset, this, [this] { m_widestPresence = -1; });
    }
    if (m_widestPresence >= 0)
        return m_widestPresence;
    // Starting from the minimum means that a model without rows, or with short chips, still gives
    // 300.
    int widest = presenceWidth;
    // A std::function, because the lambda calls itself to go down a level and a lambda held by
    // auto cannot name itself.
    const std::function<void(const QModelIndex&)> measure = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            // Mail rows have no presence column, so they must not widen it; their children are not
            // visited either.
            if (kindOf(index) == Kind::mail)
                continue;
            widest = std::max(widest,
                              RowPaint::pillSize(text(index, OverviewSheetModel::PresenceTextRole),
                                                 !text(index, OverviewSheetModel::PresenceSymbolRole).isEmpty())
                                  .width());
            measure(index);
        }
    };
    // The invalid index stands for the root, so the walk begins with the years.
    measure({});
    m_widestPresence = widest;
    return widest;
}

QSize OverviewSheetDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = option.rect.width();
    const int pill = RowPaint::pillSize(QStringLiteral("0"), true).height();
    switch (kindOf(index)) {
    case Kind::year:
        // The width comes from rowWidth, not from the option directly: with a width of 0 a reason
        // that needs three lines would be given one, and the row would be too low for it.
        return {width, yearRowHeight() + (isHeld(index) ? holdHeights(index, holdWidth(rowWidth(option))).total() : 0)};
    case Kind::folder:
        // The tallest of title, chip and the 18 pixel minimum decides: a title of 16 beside a chip
        // of 20 gives 20 plus the padding above and below.
        return {width, 2 * Style::Space::s + std::max({lineHeight(Text::subheadline, QFont::Medium), pill, 18})};
    case Kind::mail: {
        // Two text lines with 3 pixels between them, the same stack that layoutRow centres in the
        // row; the button decides instead when it is taller.
        const int texts = lineHeight(Text::caption, QFont::DemiBold) + 3 + lineHeight(Text::caption2);
        const int button = RowPaint::smallButtonSize(QStringLiteral("0"), true).height();
        return {width, 2 * Style::Space::s + std::max(texts, button)};
    }
    }
    return {width, 40};
}

OverviewSheetDelegate::Parts OverviewSheetDelegate::layoutRow(const QStyleOptionViewItem& option,
                                                              const QModelIndex& index) const
{
    // The columns are placed from the right edge inwards, and the title gets what is left. Parts
    // that a row does not have stay default rectangles, which are empty and contain no point, so
    // callers can test them without asking for the kind first.
    Parts parts;
    const Kind kind = kindOf(index);
    // A held year keeps its columns on the first line; the reason runs under them.
    QRect row = option.rect;
    if (isHeld(index))
        row.setHeight(yearRowHeight());
    const int left = row.left() + leftPadding(kind);
    // QRect::right() is the last pixel inside, hence the + 1: a row from 0 with width 800 has
    // right() 799, and its content ends at 800 - 14 = 786. The + 1 after right() and bottom()
    // further down has the same reason.
    const int right = row.right() + 1 - rightPadding;
    // Taken after the height was cut, since otherwise the title and chips of a held year would be
    // centred over its reason text.
    const int middle = row.center().y();
    const int gap = Style::Space::m;

    if (kind == Kind::mail) {
        parts.size = QRect(right - mailSizeWidth, row.top(), mailSizeWidth, row.height());
        const bool canOpen = index.data(OverviewSheetModel::CanOpenInMailRole).toBool();
        // One rectangle serves either the button or the state pill, sized for whichever is shown.
        // That is why the click and tooltip code asks for CanOpenInMailRole again before treating
        // it as a button.
        const QSize action = canOpen ? RowPaint::smallButtonSize(L("在 Mail 打开"), true)
                                     : RowPaint::pillSize(text(index, OverviewSheetModel::OriginalTitleRole), false);
        parts.action = QRect(parts.size.left() - 10 - action.width(), middle - action.height() / 2, action.width(),
                             action.height());
        parts.leading = QRect(left, row.top(), 20, row.height());
        const int textLeft = parts.leading.right() + 1 + 10;
        const int textRight = parts.action.left() - 10;
        const int titleHeight = lineHeight(Text::caption, QFont::DemiBold);
        const int lineTwo = lineHeight(Text::caption2);
        const int top = middle - (titleHeight + 3 + lineTwo) / 2;
        parts.title = QRect(textLeft, top, std::max(0, textRight - textLeft), titleHeight);
        // The date is painted without eliding, so it takes its full width first and the subtitle
        // gets the rest, down to 0 in a narrow row.
        const QString date = text(index, OverviewSheetModel::DateRole);
        const int dateWidth = QFontMetrics(RowPaint::font(Text::caption2)).horizontalAdvance(date) + 1;
        parts.date = QRect(textRight - dateWidth, top + titleHeight + 3, dateWidth, lineTwo);
        parts.subtitle = QRect(textLeft, top + titleHeight + 3, std::max(0, parts.date.left() - Style::Space::s - textLeft),
                               lineTwo);
        return parts;
    }

    parts.size = QRect(right - sizeWidth, row.top(), sizeWidth, row.height());
    const int status = statusWidth();
    // Every row's columns line up: the room is that of the rows that start
    // furthest in (folders), whatever this row's kind.
    const int titleLeft = row.left() + leftPadding(Kind::folder) + 20 + gap;
    // Four gaps separate title, count, status, presence and size. With a row of 1000 from 0, a gap
    // of 12 and a status column of 120: titleLeft is 74, right is 986, and room is 986 - 100 - 120
    // - 86 - 48 - 80 - 74 = 478.
    const int room = right - sizeWidth - status - countWidth - 4 * gap - titleMinimum - titleLeft;
    // The widest chip is capped by the room, but the minimum wins over both. With a room of 478, a
    // chip of 350 gives 350 and one of 600 gives 478; a row of 700 has a room of 178 and still
    // gives 300, at the cost of the title.
    const int presence = std::max(presenceWidth, std::min(widestPresenceChip(index.model()), room));
    parts.presence = QRect(parts.size.left() - gap - presence, row.top(), presence, row.height());
    parts.status = QRect(parts.presence.left() - gap - status, row.top(), status, row.height());
    parts.count = QRect(parts.status.left() - gap - countWidth, row.top(), countWidth, row.height());
    const int textRight = parts.count.left() - gap;
    if (kind == Kind::year) {
        parts.leading = QRect(left, middle - 9, 18, 18);
        const int textLeft = parts.leading.right() + 1 + gap;
        const int titleHeight = lineHeight(Text::subheadline, QFont::DemiBold);
        const int subtitleHeight = lineHeight(Text::caption);
        // Centres the two lines as one block: heights of 16 and 13 make 32 with the gap, so the
        // title starts 16 above the middle and the subtitle 19 below that.
        const int top = middle - (titleHeight + 3 + subtitleHeight) / 2;
        parts.title = QRect(textLeft, top, std::max(0, textRight - textLeft), titleHeight);
        parts.subtitle = QRect(textLeft, top + titleHeight + 3, parts.title.width(), subtitleHeight);
        if (isHeld(index)) {
            const int width = holdWidth(row.width());
            const HoldHeights heights = holdHeights(index, width);
            // The row is already cut to its first line here, so bottom() + 1 is where the added
            // height of sizeHint begins. Reason, way out and button follow downwards with the gaps
            // counted in HoldHeights::total.
            parts.hold = QRect(row.left() + holdInset(), row.bottom() + 1, width, heights.hold);
            parts.wayOut = QRect(parts.hold.left(), parts.hold.bottom() + 1 + 3, width, heights.wayOut);
            if (heights.partialList > 0) {
                const QSize button = RowPaint::smallButtonSize(partialListTitle(), true);
                // The width is limited to that of the text above, so the button does not run past
                // the right padding on a narrow sheet.
                parts.partialList = QRect(parts.hold.left(), parts.wayOut.bottom() + 1 + Style::Space::xs,
                                          std::min(button.width(), width), button.height());
            }
        }
    } else {
        parts.leading = QRect(left, row.top(), 20, row.height());
        const int textLeft = parts.leading.right() + 1 + gap;
        parts.title = QRect(textLeft, row.top(), std::max(0, textRight - textLeft), row.height());
    }
    // The chips sit at the start of their columns, as wide as their text.
    const auto chip = [&](const QRect& column, int textRole, int symbolRole) {
        const QSize size = RowPaint::pillSize(text(index, textRole), !text(index, symbolRole).isEmpty());
        // A chip wider than its column is cut to it: 340 in a column of 300 becomes 300.
        return QRect(column.left(), middle - size.height() / 2, std::min(size.width(), column.width()), size.height());
    };
    // The full columns are narrowed to their chips only now, because count and title were placed
    // from the column edges. Doing it earlier would shift them from row to row with the length of
    // the chip text.
    parts.status = chip(parts.status, OverviewSheetModel::StatusTitleRole, OverviewSheetModel::StatusSymbolRole);
    parts.presence = chip(parts.presence, OverviewSheetModel::PresenceTextRole, OverviewSheetModel::PresenceSymbolRole);
    return parts;
}

void OverviewSheetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Pens and fonts set below must not leak into the next row. The mail branch returns early and
    // so needs its own restore.
    painter->save();
    const Kind kind = kindOf(index);
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (hovered && kind == Kind::year)
        RowPaint::hover(painter, option.rect);
    if (!isFirstRow(index))
        RowPaint::dividerAbove(painter, option.rect, dividerInset(kind));
    const Parts parts = layoutRow(option, index);
    const QString title = index.data(Qt::DisplayRole).toString();
    const QColor secondary = Style::secondaryText();

    if (kind == Kind::mail) {
        const QColor tint = toneColor(text(index, OverviewSheetModel::SymbolToneRole));
        const QPixmap icon = Icons::pixmap(text(index, OverviewSheetModel::SymbolRole), 12, tint);
        // QRect::center() rounds down: for a box 20 wide from 0 it is 9, so the icon starts at 4,
        // and a pixmap 12 wide has 4 pixels on either side.
        painter->drawPixmap(parts.leading.center().x() - 5, parts.leading.center().y() - 5, icon);
        drawText(painter, parts.title, title, RowPaint::font(Text::caption, QFont::DemiBold), primaryText(), Qt::AlignLeft);
        drawText(painter, parts.subtitle, text(index, OverviewSheetModel::SubtitleRole), RowPaint::font(Text::caption2),
                 secondary, Qt::AlignLeft);
        drawText(painter, parts.date, text(index, OverviewSheetModel::DateRole), RowPaint::font(Text::caption2), secondary,
                 Qt::AlignRight, Qt::ElideNone);
        if (index.data(OverviewSheetModel::CanOpenInMailRole).toBool()) {
            // The option tells only that the pointer is over the row, so its position is read from
            // the cursor to light up the button alone. Without a widget, (-1, -1) stands for a
            // pointer that is nowhere on the button.
            const QPoint pointer = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
            RowPaint::smallButton(painter, parts.action, L("在 Mail 打开"), QStringLiteral("arrow.up.forward.app"),
                                  hovered && parts.action.contains(pointer));
        } else {
            RowPaint::pill(painter, parts.action, text(index, OverviewSheetModel::OriginalTitleRole), {},
                           toneColor(text(index, OverviewSheetModel::OriginalToneRole)), 0.12);
        }
        drawText(painter, parts.size, text(index, OverviewSheetModel::SizeRole), RowPaint::font(Text::caption, QFont::Medium),
                 secondary, Qt::AlignRight, Qt::ElideNone);
        painter->restore();
        return;
    }

    if (kind == Kind::year) {
        const bool open = option.state & QStyle::State_Open;
        const QPixmap chevron = Icons::pixmap(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 11,
                                              secondary);
        painter->drawPixmap(parts.leading.center().x() - 5, parts.leading.center().y() - 5, chevron);
        drawText(painter, parts.title, title, RowPaint::font(Text::subheadline, QFont::DemiBold), primaryText(),
                 Qt::AlignLeft);
        drawText(painter, parts.subtitle, text(index, OverviewSheetModel::SubtitleRole), RowPaint::font(Text::caption),
                 secondary, Qt::AlignLeft);
        // Empty for a year that is not held, and also when the row leaves no width for the text;
        // neither the lines nor the button are drawn then.
        if (!parts.hold.isEmpty()) {
            drawWrapped(painter, parts.hold, text(index, OverviewSheetModel::HoldRole), holdFont(), Style::orange());
            drawWrapped(painter, parts.wayOut, text(index, OverviewSheetModel::HoldWayOutRole), wayOutFont(),
                        secondary);
            if (!parts.partialList.isEmpty()) {
                const QPoint pointer = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
                RowPaint::smallButton(painter, parts.partialList, partialListTitle(), partialListSymbol(),
                                      hovered && parts.partialList.contains(pointer));
            }
        }
    } else {
        const QPixmap icon = Icons::pixmap(text(index, OverviewSheetModel::SymbolRole), 13, secondary);
        painter->drawPixmap(parts.leading.center().x() - 6, parts.leading.center().y() - 6, icon);
        drawText(painter, parts.title, title, RowPaint::font(Text::subheadline, QFont::Medium), primaryText(),
                 Qt::AlignLeft);
    }
    // From here on years and folders share the drawing, which is what keeps their columns alike.
    drawText(painter, parts.count, text(index, OverviewSheetModel::CountRole), RowPaint::font(Text::subheadline),
             secondary, Qt::AlignRight, Qt::ElideNone);
    RowPaint::pill(painter, parts.status, text(index, OverviewSheetModel::StatusTitleRole),
                   text(index, OverviewSheetModel::StatusSymbolRole),
                   toneColor(text(index, OverviewSheetModel::StatusToneRole)),
                   index.data(OverviewSheetModel::StatusFillRole).toDouble());
    // Unlike the status chip, whose column fits its widest title, this one may have been cut to
    // its column by layoutRow, so it is given a scale down to which its text may shrink.
    RowPaint::pill(painter, parts.presence, text(index, OverviewSheetModel::PresenceTextRole),
                   text(index, OverviewSheetModel::PresenceSymbolRole),
                   toneColor(text(index, OverviewSheetModel::PresenceToneRole)),
                   index.data(OverviewSheetModel::PresenceFillRole).toDouble(), presenceMinimumScale);
    drawText(painter, parts.size, text(index, OverviewSheetModel::SizeRole), RowPaint::font(Text::subheadline, QFont::Medium),
             secondary, Qt::AlignRight, Qt::ElideNone);
    painter->restore();
}

bool OverviewSheetDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index)
{
    // Only a held year with partly downloaded messages has this button. A release elsewhere on the
    // row falls through to the base class at the end.
    if (event->type() == QEvent::MouseButtonRelease && kindOf(index) == Kind::year && listsPartialMessages(index)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The layout is worked out again from the option of the event, so the test uses the place
        // where paint puts the button.
        if (mouse->button() == Qt::LeftButton
            && layoutRow(option, index).partialList.contains(mouse->position().toPoint())) {
            emit partialMessagesClicked(index);
            // Returning true marks the click as handled, and the base class does not see it.
            return true;
        }
    }
    // Without the role check a click on the state pill, which takes the same rectangle, would ask
    // to open a mail that cannot be opened.
    if (event->type() == QEvent::MouseButtonRelease && kindOf(index) == Kind::mail
        && index.data(OverviewSheetModel::CanOpenInMailRole).toBool()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && layoutRow(option, index).action.contains(mouse->position().toPoint())) {
            emit openInMailClicked(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool OverviewSheetDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    // Other help events, such as What's This, keep the behaviour of the base class.
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Parts parts = layoutRow(option, index);
    const Kind kind = kindOf(index);
    QString tip;
    if (kind == Kind::mail) {
        // On the button the tip explains the action; elsewhere on a mail row, the state pill
        // included, it is the model's own tooltip.
        tip = parts.action.contains(event->pos()) && index.data(OverviewSheetModel::CanOpenInMailRole).toBool()
            ? L("在 Apple Mail 中打开这封邮件，便于核对或手动删除。")
            : index.data(Qt::ToolTipRole).toString();
    } else if (parts.partialList.contains(event->pos())) {
        // The smaller targets are tested before the year as a whole, so the hint about expanding
        // shows only beside them. A folder row has no tip outside its presence chip.
        tip = L("列出这些邮件的主题、发件人、日期和邮箱，便于在 Mail 里找到它们。");
    } else if (parts.presence.contains(event->pos())) {
        tip = text(index, OverviewSheetModel::PresenceHelpRole);
    } else if (kind == Kind::year) {
        const auto* tree = qobject_cast<const QTreeView*>(view);
        // The hint names what a toggle would do now; in a view that is not a tree the row counts
        // as closed.
        tip = tree && tree->isExpanded(index) ? L("收起文件夹明细") : L("展开查看文件夹明细");
    }
    if (tip.isEmpty()) {
        // Hides a tip left over from another part of the row. The event still counts as handled,
        // so the base class does not show a tooltip of its own.
        QToolTip::hideText();
        return true;
    }
    // The rectangle bounds the tip: Qt hides it once the pointer leaves the row.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
