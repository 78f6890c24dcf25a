/*
 * Paints one row of the library list from facts gathered afresh on each paint: paint() calls
 * facts(), which joins the model's entry and roles with what LibraryRowLoads has so far, and
 * LibraryRowRules turns that into texts. The row is then drawn from top to bottom: sender and
 * date, subject line, body. The query from setQuery() marks hits in sender and subject, while hits
 * in the body arrive as ready ranges with the snippet. rowHeight(), background(),
 * threadBadgeRect() and paint() share the same paddings and gaps, so a change to one of these sums
 * must be made in the others too.
 */
#include "ui/library/ArchivedEmailRowDelegate.h"

#include "ui/library/LibraryRowLoads.h"

#include "ui/kit/Icons.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include "records/CorvaneFormatters.h"
#include "state/library/LibraryListModel.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int listPadding = 6;  // around the list's rows
constexpr int rowPaddingX = 8;  // inside a row's wash
constexpr int rowPaddingY = 5;
constexpr int contentPaddingY = 4;

// Height of one line without the font's leading. Text lines in this file are stacked by this same
// measure, so rowHeight() adds up to what paint() uses.
int lineHeight(const QFont& font)
{
    return QFontMetrics(font).height();
}

// A text in at most two lines of the rect's width, the second cut with "…"
// when text is left over; its hits on the hit wash in the ink colour, the
// rest in the secondary colour.
void drawHighlightedLines(QPainter* painter, const QRect& rect, const SearchHighlight::Highlighted& text,
                          const QFont& font, const QColor& ink, const QColor& secondary)
{
    const QFontMetrics metrics(font);
    painter->setFont(font);
    QTextOption option;
    // Lets a word wider than the line, such as a long link, break inside itself instead of running
    // past the rect.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qsizetype start = 0;
    int y = rect.top();
    for (int line = 0; line < 2 && start < text.text.size(); ++line) {
        // Each pass lays out what is left of the text and takes a single line from it, so the
        // second line starts exactly where the first one broke.
        QTextLayout layout(text.text.mid(start), font);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        first.setLineWidth(rect.width());
        layout.endLayout();
        // At least one unit is taken even when the width holds nothing; otherwise start would
        // stand still and both passes would draw the same text.
        const qsizetype fits = std::max<qsizetype>(1, first.textLength());
        QString shown = text.text.mid(start, fits);
        // The second line is cut from all the remaining text, not from the part that fits, because
        // elidedText() adds its mark just when the text it gets is too wide.
        if (line == 1 && start + fits < text.text.size())
            shown = metrics.elidedText(text.text.mid(start), Qt::ElideRight, rect.width());
        // Segments in order: plain text, then a hit, as far as the line shows.
        int x = rect.left();
        qsizetype at = 0;
        // Draws the next length units of the line and moves x and at past them. A length of zero
        // or less draws nothing, so callers need not check for an empty gap between two hits.
        const auto drawPart = [&](qsizetype length, bool hit) {
            if (length <= 0)
                return;
            const QString part = shown.mid(at, length);
            const int width = metrics.horizontalAdvance(part);
            if (hit)
                painter->fillRect(QRect(x, y, width, metrics.height()), RowPaint::hitBackground());
            painter->setPen(hit ? ink : secondary);
            painter->drawText(QRect(x, y, width + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, part);
            x += width;
            at += length;
        };
        for (const SearchHighlight::Range& hit : text.hits) {
            // Hit positions count from the start of the whole text and are moved to the line here.
            // With a line starting at 40, a hit at 35 of length 10 becomes -5 to 5 and is cut to 0
            // to 5, so its tail is marked at the line's start. The hits must come in ascending
            // order, since at never goes back.
            const qsizetype from = std::max<qsizetype>(hit.start - start, at);
            const qsizetype to = std::min<qsizetype>(hit.start + hit.length - start, shown.size());
            if (to <= from)
                continue;
            drawPart(from - at, false);
            drawPart(to - from, true);
        }
        drawPart(shown.size() - at, false);
        start += fits;
        y += metrics.height();
    }
}

} // namespace

// The model and the loads are kept as references and are not owned, so both must outlive the
// delegate.
ArchivedEmailRowDelegate::ArchivedEmailRowDelegate(const LibraryListModel& model, LibraryRowLoads& loads,
                                                   QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_loads(loads)
{
}

// The leading 2 is the pixel that background() takes off above and below, and each 3 is a gap
// between lines. With a sender line of 20 and subheadline lines of 16 this gives 2 + 18 + 20 + 3 +
// 16 + 3 + 32 = 94. No row data enters the sum, and the body's two lines are counted even for a
// row without a body.
int ArchivedEmailRowDelegate::rowHeight()
{
    const int top = lineHeight(RowPaint::font(RowPaint::Text::body, QFont::DemiBold));
    const int second = lineHeight(RowPaint::font(RowPaint::Text::subheadline));
    const int body = 2 * lineHeight(RowPaint::font(RowPaint::Text::subheadline));
    return 2 + 2 * (rowPaddingY + contentPaddingY) + top + 3 + second + 3 + body;
}

QSize ArchivedEmailRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {240, rowHeight()};
}

LibraryRowRules::RowFacts ArchivedEmailRowDelegate::facts(const QModelIndex& index) const
{
    // A row without an entry yields empty facts, and paint() then draws it without texts of its
    // own.
    const ArchivedEntry* entry = m_model.entryAt(index.row());
    if (!entry)
        return {};
    const LibraryRowLoads::Loaded loaded = m_loads.loaded(*entry);
    LibraryRowRules::RowInputs inputs;
    inputs.ownAddresses = m_model.libraryOwnAddresses(entry->id());
    inputs.now = QDateTime::currentDateTimeUtc();
    // Thread values are filled in for header rows; for a message row they keep their defaults, and
    // paint() draws the badge only when the facts hold a thread count.
    if (m_model.rowKind(index.row()) == LibraryListModel::RowKind::threadHeader) {
        inputs.threadCount = index.data(LibraryListModel::threadCountRole).toInt();
        inputs.threadExpanded = index.data(LibraryListModel::threadExpandedRole).toBool();
        inputs.threadTotalBytes = index.data(LibraryListModel::threadTotalBytesRole).toLongLong();
    }
    inputs.loadedCc = loaded.cc;
    inputs.bodyPreview = loaded.preview;
    inputs.bodySnippet = loaded.snippet;
    // Tells a body still being waited for from one that was answered and turned out to be empty.
    inputs.bodyLoading = !loaded.bodyAnswered;
    return LibraryRowRules::rowFacts(entry->record, inputs);
}

QRect ArchivedEmailRowDelegate::background(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The indent moves the left edge alone, so the dates and sizes of messages inside an open
    // thread stay in line with those of the other rows. One pixel off the top and the bottom keeps
    // the washes of neighbouring rows two pixels apart.
    const int indent = index.data(LibraryListModel::indentRole).toInt();
    return option.rect.adjusted(listPadding + indent, 1, -listPadding, -1);
}

QRect ArchivedEmailRowDelegate::threadBadgeRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (m_model.rowKind(index.row()) != LibraryListModel::RowKind::threadHeader)
        return {};
    const QRect content = background(option, index).adjusted(rowPaddingX, rowPaddingY + contentPaddingY, -rowPaddingX, 0);
    // The same place as the second line in paint(): below the sender line and the gap of 3. If the
    // two differ, the badge no longer sits on the subject's line.
    const int top = content.top() + lineHeight(RowPaint::font(RowPaint::Text::body, QFont::DemiBold)) + 3;
    const int height = lineHeight(RowPaint::font(RowPaint::Text::subheadline));
    const QString count = CorvaneFormatters::groupedCount(index.data(LibraryListModel::threadCountRole).toInt());
    // The count capsule, a gap of 3 and the 12 pixel chevron. With a capsule of 20 and a right
    // edge at 300, the badge runs from 266 to 300, the capsule ends at 285 and the chevron starts
    // at 289.
    const int width = RowPaint::countCapsuleWidth(count) + 3 + 12;
    return QRect(content.right() - width + 1, top, width, height);
}

void ArchivedEmailRowDelegate::drawHits(QPainter* painter, const QRect& rect, const QString& text, const QFont& font,
                                        const QColor& ink) const
{
    const QFontMetrics metrics(font);
    // The search runs on the elided text, so a hit that was cut away gets no wash and the washes
    // line up with the letters drawn.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    const QString query = m_query.trimmed();
    painter->setFont(font);
    if (!query.isEmpty()) {
        // Every hit once, never overlapping, as far as the elided text shows it.
        qsizetype from = 0;
        while (from < shown.size()) {
            const qsizetype at = shown.indexOf(query, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            const int x = metrics.horizontalAdvance(shown.left(at));
            const int width = metrics.horizontalAdvance(shown.mid(at, query.size()));
            painter->fillRect(QRect(rect.left() + x, rect.top(), width, rect.height()), RowPaint::hitBackground());
            // Going on behind the whole hit keeps hits apart: "aa" in "aaa" is found once, at 0.
            // The query is not empty here, so the loop moves forward each time.
            from = at + query.size();
        }
    }
    painter->setPen(ink);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void ArchivedEmailRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const LibraryRowRules::RowFacts row = facts(index);
    const QColor ink = option.palette.color(QPalette::Text);
    const QColor secondary = Style::secondaryText();
    const QRect wash = background(option, index);
    painter->save();
    // The wash follows the model's own role and not the view's selected state. A highlighted row
    // under the mouse gets the selection wash alone.
    if (index.data(LibraryListModel::highlightedRole).toBool())
        RowPaint::selection(painter, wash);
    else if (option.state.testFlag(QStyle::State_MouseOver))
        RowPaint::hover(painter, wash);

    const QRect content = wash.adjusted(rowPaddingX, rowPaddingY + contentPaddingY, -rowPaddingX,
                                        -(rowPaddingY + contentPaddingY));
    const QFont senderFont = RowPaint::font(RowPaint::Text::body, QFont::DemiBold);
    const QFont subjectFont = RowPaint::font(RowPaint::Text::subheadline);
    const QFont captionFont = RowPaint::font(RowPaint::Text::caption);
    const QFont smallFont = RowPaint::font(RowPaint::Text::caption2);

    // Top line: sender, date.
    const int topHeight = lineHeight(senderFont);
    QRect top(content.left(), content.top(), content.width(), topHeight);
    // The date is measured first and keeps its full width; the sender gets what is left and is
    // elided there.
    const int dateWidth = QFontMetrics(captionFont).horizontalAdvance(row.date) + 1;
    painter->setFont(captionFont);
    painter->setPen(secondary);
    painter->drawText(QRect(top.right() - dateWidth + 1, top.top(), dateWidth, topHeight),
                      Qt::AlignRight | Qt::AlignVCenter, row.date);
    drawHits(painter, top.adjusted(0, 0, -(dateWidth + Style::Space::s), 0), row.sender, senderFont, ink);

    // Second line: role, variant, subject, then size, attachments, thread badge.
    const int secondHeight = lineHeight(subjectFont);
    QRect second(content.left(), top.bottom() + 1 + 3, content.width(), secondHeight);
    // The last free pixel on the right. Badge, attachment count and size are placed from the right
    // edge inwards, each moving it left, and the tags and the subject share what remains.
    int right = second.right();
    if (row.threadCount) {
        const QRect badge = threadBadgeRect(option, index);
        const QString count = CorvaneFormatters::groupedCount(*row.threadCount);
        const int capsuleWidth = RowPaint::countCapsuleWidth(count);
        const int capsuleHeight = lineHeight(smallFont) + 2;
        RowPaint::countCapsule(painter,
                               QRect(badge.left(), badge.center().y() - capsuleHeight / 2, capsuleWidth, capsuleHeight),
                               count);
        const QString chevron = row.threadExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
        painter->drawPixmap(badge.right() - 11, badge.center().y() - 6, Icons::pixmap(chevron, 12, secondary));
        right = badge.left() - 7;
    }
    if (row.attachmentCount > 0) {
        const QString count = CorvaneFormatters::groupedCount(row.attachmentCount);
        const int width = QFontMetrics(smallFont).horizontalAdvance(count) + 1;
        painter->setFont(smallFont);
        painter->setPen(secondary);
        painter->drawText(QRect(right - width + 1, second.top(), width, secondHeight), Qt::AlignRight | Qt::AlignVCenter,
                          count);
        // Steps over the count, a gap of 2 and the 11 pixel paperclip, which is then drawn from
        // the next pixel on. The count itself is already painted, so the order of these lines
        // matters.
        right -= width + 2 + 11;
        painter->drawPixmap(right + 1, second.center().y() - 5, Icons::pixmap(QStringLiteral("paperclip"), 11, secondary));
        right -= 7;
    }
    const QFont sizeFont = RowPaint::font(RowPaint::Text::caption, QFont::DemiBold);
    const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(row.size) + 1;
    painter->setFont(sizeFont);
    painter->setPen(secondary);
    painter->drawText(QRect(right - sizeWidth + 1, second.top(), sizeWidth, secondHeight), Qt::AlignRight | Qt::AlignVCenter,
                      row.size);
    right -= sizeWidth + Style::Space::s;
    int left = second.left();
    // Moves left past each tag drawn, so the variant follows the role and the subject starts
    // behind both, or at the line's start when there are none.
    const auto drawTag = [&](const QString& text) {
        const QSize size = RowPaint::tagSize(text);
        RowPaint::tag(painter, QRect(left, second.center().y() - size.height() / 2, size.width(), size.height()), text);
        left += size.width() + 6;
    };
    if (row.role)
        drawTag(LibraryRowRules::roleText(*row.role));
    if (!row.variant.isEmpty())
        drawTag(row.variant);
    // Tags and size together can be wider than a narrow row; the subject's width then stops at
    // zero instead of turning negative.
    drawHits(painter, QRect(left, second.top(), std::max(0, right - left), secondHeight), row.subject, subjectFont, ink);

    // Body line: the search hit in the body, or two lines of preview, the
    // space kept when there is none.
    const QRect body(content.left(), second.bottom() + 1 + 3, content.width(), content.bottom() - second.bottom() - 3);
    // A body hit comes before the preview, and the placeholder is used when there is neither.
    // Snippet lines start to the right of the magnifier, whose room is one line of the small font.
    if (row.bodySnippet) {
        const int symbol = lineHeight(smallFont);
        painter->drawPixmap(body.left(), body.top() + 1, Icons::pixmap(QStringLiteral("text.magnifyingglass"), symbol - 2, secondary));
        drawHighlightedLines(painter, body.adjusted(symbol + 4, 0, 0, 0), *row.bodySnippet, smallFont, ink, secondary);
    } else if (!row.bodyLine.isEmpty()) {
        painter->setFont(subjectFont);
        painter->setPen(secondary);
        // The layout serves just to find where the first line breaks; the text itself is drawn
        // with drawText(), line by line.
        QTextLayout layout(row.bodyLine, subjectFont);
        layout.beginLayout();
        const QFontMetrics metrics(subjectFont);
        int y = body.top();
        for (int line = 0; line < 2; ++line) {
            QTextLine text = layout.createLine();
            if (!text.isValid())
                break;
            text.setLineWidth(body.width());
            // On the second line a length of -1 takes everything up to the end, so elidedText()
            // sees the overflow. simplified() turns line breaks and runs of spaces into single
            // spaces, as the rest has to fit on one line.
            const QString part = row.bodyLine.mid(text.textStart(), line == 1 ? -1 : text.textLength());
            const QString shown = line == 1 ? metrics.elidedText(part.simplified(), Qt::ElideRight, body.width()) : part;
            painter->drawText(QRect(body.left(), y, body.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              shown);
            y += metrics.height();
        }
        layout.endLayout();
    } else if (!row.bodyPlaceholder.isEmpty()) {
        painter->setFont(subjectFont);
        painter->setPen(Style::tertiaryText());
        const QFontMetrics metrics(subjectFont);
        painter->drawText(QRect(body.left(), body.top(), body.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(row.bodyPlaceholder, Qt::ElideRight, body.width()));
    }
    painter->restore();
}
