/*
 * Paints a list row from the model's roles: an envelope badge at the left and three lines of text
 * beside it. paint works inwards from the right edge: the trailing item of a line is measured
 * first, and the text to its left is cut to what remains. drawLabel returns the x where its text
 * ended, so that the dot and the age can follow the mailbox name. rowHeight adds up the paddings,
 * gaps and font heights that paint steps through, so a change to the lines has to be made in both.
 */
#include "ui/overview/MessageRowDelegate.h"

#include "ui/kit/Icons.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include "platform/Localization.h"
#include "state/scan/ScanMessageListModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

// Pixels. The text column starts at sidePadding + badgeSize + badgeGap, 14 + 28 + 10 = 52 from the
// row's left edge.
constexpr int sidePadding = 14;
constexpr int verticalPadding = 8;
constexpr int badgeSize = 28;
constexpr int badgeGap = 10;
constexpr int lineGap = 9;
constexpr int trailingGap = 8;

// paint and rowHeight share these font helpers, so a changed size moves both the drawn lines and
// the height reserved for them.
QFont headlineFont()
{
    return RowPaint::font(RowPaint::Text::headline, QFont::DemiBold);
}
QFont subheadlineFont(QFont::Weight weight = QFont::Normal)
{
    return RowPaint::font(RowPaint::Text::subheadline, weight);
}
QFont captionFont(QFont::Weight weight = QFont::Normal)
{
    return RowPaint::font(RowPaint::Text::caption, weight);
}

// Draws a symbol and a text from `left` on the line of `rect`; the x after the text.
int drawLabel(QPainter* painter, const QRect& line, int left, int right, const QString& symbol, const QString& text,
              const QFont& font, const QColor& color)
{
    // The symbol shrinks with a line lower than 14 and is centred on a higher one: on a line of 20
    // it is 14 high and starts 3 below the top. The text follows 4 after it, 18 from `left`.
    const int symbolSize = std::min(14, line.height());
    painter->drawPixmap(left, line.top() + (line.height() - symbolSize) / 2, Icons::pixmap(symbol, symbolSize, color));
    const int textLeft = left + symbolSize + 4;
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, right - textLeft));
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(QRect(textLeft, line.top(), std::max(0, right - textLeft), line.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, shown);
    // Measured on the elided text, not on the space offered, so what comes next sits close behind
    // a short name.
    return textLeft + metrics.horizontalAdvance(shown);
}

} // namespace

// The function is asked at each paint: a mark that changes outside the model shows once the view
// repaints the row, and whatever the function captures must live as long as rows are painted.
MessageRowDelegate::MessageRowDelegate(std::function<bool(const QString&)> isMarked, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_isMarked(std::move(isMarked))
{
}

int MessageRowDelegate::rowHeight() const
{
    // With font heights of 18, 16 and 14 this gives 8 + 18 + 9 + 16 + 9 + 16 + 8 = 84. The third
    // line takes the higher of its two fonts.
    return verticalPadding + QFontMetrics(headlineFont()).height() + lineGap + QFontMetrics(subheadlineFont()).height()
        + lineGap + std::max(QFontMetrics(subheadlineFont()).height(), QFontMetrics(captionFont()).height())
        + verticalPadding;
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The height does not depend on the index, so no row's data is read for it.
    return {std::max(option.rect.width(), 200), rowHeight()};
}

void MessageRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view paints its rows with one painter, so the pen, brush, font and render hint set below
    // are undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    const QPalette palette = QApplication::palette();
    const QColor primary = palette.color(QPalette::Text);
    const QColor secondary = Style::secondaryText();
    const QColor tertiary = Style::tertiaryText();
    const QColor accent = Style::accent();

    const QString id = index.data(ScanMessageListModel::idRole).toString();
    // The mark wins over the hover tint. An empty function means no row is marked; calling it
    // unchecked would throw.
    if (m_isMarked && m_isMarked(id))
        painter->fillRect(rect, Style::withAlpha(accent, 0.12));
    else if (option.state & QStyle::State_MouseOver)
        RowPaint::hover(painter, rect);
    // The divider belongs to the lower of two rows, so the first row has none.
    if (index.row() > 0)
        RowPaint::dividerAbove(painter, rect, sidePadding);

    const int left = rect.left() + sidePadding;
    // QRect::right() is left + width - 1: a row 400 wide starting at 0 gives 399, and 385 after
    // the padding.
    const int right = rect.right() - sidePadding;
    int top = rect.top() + verticalPadding;

    // The envelope badge.
    const QRect badge(left, top + 1, badgeSize, badgeSize);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Style::withAlpha(accent, 0.10));
    painter->drawEllipse(badge);
    // The 14 wide symbol is centred in the 28 wide circle: (28 - 14) / 2 = 7.
    painter->drawPixmap(badge.left() + 7, badge.top() + 7, Icons::pixmap(QStringLiteral("envelope"), 14, accent));

    const int textLeft = left + badgeSize + badgeGap;

    // Line 1: subject, date.
    const QFont headline = headlineFont();
    const QFont caption = captionFont();
    const int line1Height = QFontMetrics(headline).height();
    const QString date = index.data(ScanMessageListModel::dateRole).toString();
    const int dateWidth = QFontMetrics(caption).horizontalAdvance(date);
    painter->setFont(caption);
    painter->setPen(secondary);
    painter->drawText(QRect(right - dateWidth, top, dateWidth, line1Height), Qt::AlignRight | Qt::AlignVCenter, date);
    painter->setFont(headline);
    painter->setPen(primary);
    // The date keeps its full width and the subject gives way. With `right` 385 and a date 60 wide
    // the subject ends at 385 - 60 - 8 = 317; in a very narrow row the width stops at 0 instead of
    // turning negative.
    const int subjectRight = right - dateWidth - trailingGap;
    painter->drawText(QRect(textLeft, top, std::max(0, subjectRight - textLeft), line1Height), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(headline).elidedText(index.data(ScanMessageListModel::subjectRole).toString(),
                                                        Qt::ElideRight, std::max(0, subjectRight - textLeft)));
    top += line1Height + lineGap;

    // Line 2: sender, attachment count.
    const QFont subheadline = subheadlineFont();
    const int line2Height = QFontMetrics(subheadline).height();
    const QRect line2(textLeft, top, right - textLeft, line2Height);
    int senderRight = right;
    const QString attachments = index.data(ScanMessageListModel::attachmentCountRole).toString();
    if (!attachments.isEmpty()) {
        // 14 + 4 repeats the symbol and gap of drawLabel. Were the sum smaller than what drawLabel
        // uses, the count itself would be elided.
        const int width = 14 + 4 + QFontMetrics(subheadline).horizontalAdvance(attachments);
        drawLabel(painter, line2, right - width, right, QStringLiteral("paperclip"), attachments, subheadline, secondary);
        senderRight = right - width - trailingGap;
    }
    drawLabel(painter, line2, textLeft, senderRight, QStringLiteral("person.crop.circle"),
              index.data(ScanMessageListModel::senderRole).toString(), subheadline, secondary);
    top += line2Height + lineGap;

    // Line 3: mailbox · year, archived badge, size.
    const QFont sizeFont = subheadlineFont(QFont::DemiBold);
    const int line3Height = std::max(QFontMetrics(sizeFont).height(), QFontMetrics(caption).height());
    const QRect line3(textLeft, top, right - textLeft, line3Height);
    const QString size = index.data(ScanMessageListModel::sizeRole).toString();
    const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
    painter->setFont(sizeFont);
    painter->setPen(primary);
    painter->drawText(QRect(right - sizeWidth, top, sizeWidth, line3Height), Qt::AlignRight | Qt::AlignVCenter, size);
    // The left end of what is already taken on this line; the archived badge moves it further
    // left.
    int trailingLeft = right - sizeWidth - trailingGap;
    if (index.data(ScanMessageListModel::archivedRole).toBool()) {
        const QFont badgeFont = RowPaint::font(RowPaint::Text::caption, QFont::Medium);
        const QString text = L("已归档");
        // Padding, symbol, gap, text, padding: a text 30 wide gives a capsule of 56. The same 6 +
        // 11 + 3 places the text below, so the numbers change together.
        const int width = 6 + 11 + 3 + QFontMetrics(badgeFont).horizontalAdvance(text) + 6;
        const int height = QFontMetrics(badgeFont).height() + 4;
        const QRectF capsule(trailingLeft - width, top + (line3Height - height) / 2.0, width, height);
        QPainterPath path;
        // A radius of half the height makes the ends full half circles.
        path.addRoundedRect(capsule, height / 2.0, height / 2.0);
        painter->fillPath(path, Style::green());
        painter->drawPixmap(QPointF(capsule.left() + 6, capsule.top() + (height - 11) / 2.0),
                            Icons::pixmap(QStringLiteral("archivebox.fill"), 11, Qt::white));
        painter->setFont(badgeFont);
        painter->setPen(Qt::white);
        painter->drawText(capsule.adjusted(6 + 11 + 3, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        trailingLeft = int(capsule.left()) - trailingGap;
    }
    // The mailbox name stops 60 before the trailing items, which leaves room for the dot and the
    // age even when the name is long. With trailingLeft at 263 it ends by 203. The max keeps that
    // limit from falling left of the text column.
    const int mailboxRight = drawLabel(painter, line3, textLeft, std::max(textLeft, trailingLeft - 60),
                                       QStringLiteral("folder"), index.data(ScanMessageListModel::mailboxRole).toString(),
                                       caption, secondary);
    painter->setFont(caption);
    painter->setPen(tertiary);
    const QFontMetrics captionMetrics(caption);
    const int dotLeft = mailboxRight + 6;
    painter->drawText(QRect(dotLeft, top, 8, line3Height), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("·"));
    const int ageLeft = dotLeft + captionMetrics.horizontalAdvance(QStringLiteral("·")) + 6;
    painter->setPen(secondary);
    // The age gets the rest up to the badge or the size, and is elided there.
    painter->drawText(QRect(ageLeft, top, std::max(0, trailingLeft - ageLeft), line3Height), Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(ScanMessageListModel::ageRole).toString(), Qt::ElideRight,
                                                std::max(0, trailingLeft - ageLeft)));
    painter->restore();
}
