/*
 * Draws list rows straight from model data, without a widget per row. layoutRow() does the
 * measuring: it takes the symbol from the left and the trailing text from the right, and gives the
 * title and subtitle what remains. paint() then draws the rectangles and elided strings it
 * returns, and a rectangle left null marks a part to skip. Both build their fonts through sized()
 * with the same sizes; if these differed, texts elided to fit would be cut off or end too early.
 */
#include "ui/kit/RowDelegate.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int symbolSize = 16;

QFont sized(QFont font, int pixels, bool semibold = false)
{
    font.setPixelSize(pixels);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

QString text(const QModelIndex& index, int role)
{
    // A negative role yields an empty string without asking the model, so callers can treat a part
    // left out and an empty value alike.
    return role < 0 ? QString() : index.data(role).toString();
}

} // namespace

RowDelegate::RowDelegate(Roles roles, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_roles(roles)
{
}

int RowDelegate::rowHeight() const
{
    // Two lines with a subtitle, one without; never the texts' own height.
    return m_roles.subtitle >= 0 ? 44 : 32;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The index is ignored on purpose of uniform rows: the height depends on the roles alone,
    // never on a row's data.
    return {200, rowHeight()};
}

RowDelegate::Layout RowDelegate::layoutRow(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Layout layout;
    const QRect inner = option.rect.adjusted(Style::Space::m, 0, -Style::Space::m, 0);
    int left = inner.left();
    // A row without a symbol reserves no space for one, so its title starts further left than in
    // rows that have one.
    if (m_roles.symbol >= 0 && !text(index, m_roles.symbol).isEmpty()) {
        layout.symbol = QRect(left, inner.center().y() - symbolSize / 2, symbolSize, symbolSize);
        left += symbolSize + Style::Space::s;
    }
    int right = inner.right();
    const QFont body = sized(option.font, Style::TypeScale::body);
    const QFont footnote = sized(option.font, Style::TypeScale::footnote);
    layout.trailingText = text(index, m_roles.trailing);
    if (!layout.trailingText.isEmpty()) {
        // The trailing figure is short and shown whole, unless it would take
        // more than a third of the row.
        const QFontMetrics metrics(footnote);
        const int natural = metrics.horizontalAdvance(layout.trailingText) + 1;
        // With an inner width of 300 the limit is 100: a text of 140 is elided to 100, one of 60
        // keeps 60. Eliding on the left keeps the end of the text.
        const int width = std::min(natural, inner.width() / 3);
        if (natural > width)
            layout.trailingText = metrics.elidedText(layout.trailingText, Qt::ElideLeft, width);
        // QRect::right() is left + width - 1, hence the + 1. For right 299 and width 100 the text
        // covers 200 to 299.
        layout.trailing = QRect(right - width + 1, inner.top(), width, inner.height());
        right -= width + Style::Space::m;
    }
    // In a very narrow row the symbol and gaps can use up everything; the clamp keeps the width
    // from going negative.
    const int width = std::max(0, right - left + 1);
    const QString subtitle = text(index, m_roles.subtitle);
    // In a two-line list, a row whose subtitle is empty gives the title the full height, so it
    // sits centred instead of leaving a blank line.
    if (m_roles.subtitle >= 0 && !subtitle.isEmpty()) {
        const int mid = inner.center().y();
        // In a row from 0 to 43 the centre is 21: the title takes 3 to 20 and the subtitle 22 to
        // 37.
        layout.title = QRect(left, mid - 18, width, 18);
        layout.subtitle = QRect(left, mid + 1, width, 16);
        layout.subtitleText = QFontMetrics(footnote).elidedText(subtitle, Qt::ElideRight, width);
    } else {
        layout.title = QRect(left, inner.top(), width, inner.height());
    }
    layout.titleText = QFontMetrics(body).elidedText(text(index, m_roles.title), Qt::ElideRight, width);
    return layout;
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Layout layout = layoutRow(option, index);
    const QPalette& palette = option.palette;
    const QColor ink = palette.color(QPalette::Text);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    if (selected || hovered) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(option.rect).adjusted(Style::Space::xs, 1, -Style::Space::xs, -1),
                             Style::Radius::small, Style::Radius::small);
        // Selection takes precedence over hover, so a selected row under the pointer shows only
        // the accent tint.
        painter->fillPath(shape, selected ? Style::withAlpha(Style::accent(), 0.14) : Style::withAlpha(ink, 0.05));
    }
    if (!layout.symbol.isNull()) {
        const QVariant color = m_roles.symbolColor >= 0 ? index.data(m_roles.symbolColor) : QVariant();
        // A missing role, a value that is no colour and an invalid QColor all fall back to the
        // dimmed text colour.
        const QColor tint = color.canConvert<QColor>() && color.value<QColor>().isValid() ? color.value<QColor>()
                                                                                          : Style::withAlpha(ink, 0.6);
        painter->drawPixmap(layout.symbol.topLeft(),
                            Icons::pixmap(text(index, m_roles.symbol), symbolSize, tint));
    }
    painter->setPen(ink);
    painter->setFont(sized(option.font, Style::TypeScale::body));
    painter->drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter, layout.titleText);
    painter->setFont(sized(option.font, Style::TypeScale::footnote));
    painter->setPen(Style::withAlpha(ink, 0.6));
    if (!layout.subtitle.isNull())
        painter->drawText(layout.subtitle, Qt::AlignLeft | Qt::AlignVCenter, layout.subtitleText);
    if (!layout.trailing.isNull())
        painter->drawText(layout.trailing, Qt::AlignRight | Qt::AlignVCenter, layout.trailingText);
    painter->restore();
}
