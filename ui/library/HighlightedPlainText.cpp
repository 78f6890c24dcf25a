#include "ui/library/HighlightedPlainText.h"

#include "state/library/SearchHighlight.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

constexpr int quotedIndent = 14;

QTextCharFormat charFormat(BodyTextSegmentation::SegmentStyle style, const QPalette& palette)
{
    using Style_ = BodyTextSegmentation::SegmentStyle;
    QTextCharFormat format;
    const QColor text = palette.color(QPalette::Text);
    switch (style) {
    case Style_::body:
    case Style_::quoted:
        format.setFont(RowPaint::font(RowPaint::Text::body));
        format.setForeground(text);
        break;
    case Style_::signature:
    case Style_::quotedSignature:
        format.setFont(RowPaint::font(RowPaint::Text::body));
        format.setForeground(Style::withAlpha(text, 0.6));
        break;
    case Style_::quotedHeader:
        format.setFont(RowPaint::font(RowPaint::Text::caption2));
        format.setForeground(Style::withAlpha(text, 0.38));
        break;
    }
    return format;
}

bool indented(BodyTextSegmentation::SegmentStyle style)
{
    return style == BodyTextSegmentation::SegmentStyle::quoted
           || style == BodyTextSegmentation::SegmentStyle::quotedSignature;
}

// How much of `text` from `from` a piece with `budget` left takes, and what
// that costs: the whole lines that fit, each line's end costing a line's
// layout more than its units. A piece that has taken nothing yet takes the
// start of a line too long for it, never ending inside a surrogate pair.
std::pair<qsizetype, qsizetype> pieceOf(const QString& text, qsizetype from, qsizetype budget, bool pieceEmpty)
{
    qsizetype end = from;
    qsizetype cost = 0;
    while (end < text.size()) {
        const qsizetype lineEnd = text.indexOf(u'\n', end);
        const qsizetype next = lineEnd < 0 ? text.size() : lineEnd + 1;
        const qsizetype lineCost = next - end + (lineEnd < 0 ? 0 : HighlightedPlainText::lineLength);
        if (cost + lineCost > budget)
            break;
        cost += lineCost;
        end = next;
    }
    if (end == from && end < text.size() && pieceEmpty) {
        qsizetype take = std::clamp<qsizetype>(budget, 1, text.size() - end);
        if (end + take < text.size() && text.at(end + take).isLowSurrogate())
            take = std::max<qsizetype>(1, take - 1);
        return {take, take};
    }
    return {end - from, cost};
}

} // namespace

HighlightedPlainText::HighlightedPlainText(QWidget* parent)
    : QTextEdit(parent)
    , m_turnTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("highlightedPlainText"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setViewportMargins(18 - int(document()->documentMargin()), 16 - int(document()->documentMargin()),
                       18 - int(document()->documentMargin()), 16 - int(document()->documentMargin()));
    setFont(RowPaint::font(RowPaint::Text::body));
    // A zero timer: each turn waits for the input and the paints that came
    // in meanwhile.
    m_turnTimer->setInterval(0);
    connect(m_turnTimer, &QTimer::timeout, this, &HighlightedPlainText::workOneTurn);
}

void HighlightedPlainText::setContent(const QList<Segment>& segments, const QString& query)
{
    const bool textChanged = !m_hasContent || segments != m_segments;
    const bool queryChanged = query != m_query;
    if (!textChanged && !queryChanged)
        return;
    m_hasContent = true;
    m_segments = segments;
    m_query = query;
    if (textChanged)
        rebuildText();
    // A text still being filled in is marked when it is whole.
    if (!m_fill)
        finishFill();
}

void HighlightedPlainText::rebuildText()
{
    ++m_textReplacements;
    // The text goes into a document of its own that the view then takes: a
    // document shown anew is laid out a part at a time as the view needs it,
    // while one refilled in place is laid out whole at once, a tenth of a
    // second for a body of a megabyte.
    auto* doc = new QTextDocument(this);
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(font());
    doc->setDocumentMargin(document()->documentMargin());
    m_fill = Fill{QTextCursor(doc)};
    const bool more = appendPiece(firstPieceLength);
    // The view's first document is its own to delete; those made here are
    // ours, and are taken apart on the turns that follow.
    QTextDocument* old = document();
    const bool made = old && old->parent() == this;
    setDocument(doc);
    if (made)
        m_retired.append(old);
    if (more) {
        // The beginning is shown from the top while the rest comes in.
        if (m_query.isEmpty())
            scrollToTarget();
    } else {
        m_fill.reset();
    }
    if (m_fill || !m_retired.isEmpty())
        m_turnTimer->start();
}

bool HighlightedPlainText::appendPiece(qsizetype length)
{
    Fill& fill = *m_fill;
    QTextCursor& cursor = fill.cursor;
    const qsizetype budget = length;
    cursor.beginEditBlock();
    while (length > 0 && fill.segment < m_segments.size()) {
        const Segment& segment = m_segments.at(fill.segment);
        const QString& text = segment.text;
        const QTextCharFormat format = charFormat(segment.style, palette());
        if (fill.offset == 0) {
            QTextBlockFormat block;
            block.setLeftMargin(indented(segment.style) ? quotedIndent : 0);
            // The block a segment starts in takes the segment's indent unless
            // an earlier segment's line goes on in it; the blocks its line
            // breaks open take it too (the cursor gives a new block the format
            // of the one it breaks). Pieces of many lines, not one insertion
            // per line: a body of megabytes has tens of thousands of lines.
            if (!fill.started || cursor.atBlockStart()) {
                cursor.setBlockFormat(block);
            } else {
                const qsizetype lineEnd = text.indexOf(u'\n');
                const QString ongoing = lineEnd < 0 ? text : text.left(lineEnd);
                if (!ongoing.isEmpty())
                    cursor.insertText(ongoing, format);
                if (lineEnd < 0)
                    fill.offset = text.size();
                else {
                    cursor.insertBlock(block, format);
                    fill.offset = lineEnd + 1;
                }
                length -= fill.offset + (lineEnd < 0 ? 0 : lineLength);
            }
            fill.started = true;
        }
        // A piece ends after a line where it can, so no line is laid out twice.
        const auto [take, cost] = pieceOf(text, fill.offset, length, length == budget);
        if (take == 0 && fill.offset < text.size())
            break;
        if (take > 0)
            cursor.insertText(text.mid(fill.offset, take), format);
        fill.offset += take;
        length -= cost;
        if (fill.offset >= text.size()) {
            ++fill.segment;
            fill.offset = 0;
        }
    }
    cursor.endEditBlock();
    return fill.segment < m_segments.size();
}

bool HighlightedPlainText::takeApartRetired(qint64 untilNanoseconds, const QElapsedTimer& turn)
{
    // From the end, where the layout of the document has nothing after the
    // cut to move: each cut frees the layouts of the lines it takes.
    constexpr int cutLength = 1024;
    while (!m_retired.isEmpty() && turn.nsecsElapsed() < untilNanoseconds) {
        QTextDocument* doc = m_retired.first();
        const int end = doc->characterCount() - 1;
        if (end <= 0) {
            delete m_retired.takeFirst();
            continue;
        }
        QTextCursor cut(doc);
        cut.setPosition(std::max(0, end - cutLength));
        cut.setPosition(end, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    return !m_retired.isEmpty();
}

bool HighlightedPlainText::fillPieces(const QElapsedTimer& turn)
{
    // The layout tells the view of every piece: its new height, which moves
    // the scroll bar, and the area to draw again. Each scroll bar change
    // repaints it, and Qt's raster engine hands the fill of anything taller
    // than about a hundred rows to its own thread pool and waits for it: on a
    // busy machine that wait alone held the window for up to 17 ms a turn.
    // The view hears of the growth a few times a second instead, and at once
    // while the end of the text may be in sight.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const qreal shownBottom = verticalScrollBar()->value() + viewport()->height();
    const bool endInSight = layout->documentSize().height() <= shownBottom;
    bool more = true;
    {
        const QSignalBlocker quiet(layout);
        while (more && turn.nsecsElapsed() < turnNanoseconds)
            more = appendPiece(pieceLength);
    }
    if (more && !endInSight && m_sizeShown.isValid() && m_sizeShown.elapsed() < sizeIntervalMilliseconds)
        return more;
    m_sizeShown.start();
    emit layout->documentSizeChanged(layout->documentSize());
    if (endInSight)
        viewport()->update();
    return more;
}

void HighlightedPlainText::workOneTurn()
{
    // Pieces until the turn's time is used, each one laid out as it is
    // appended to the shown document; then the replaced texts, which nobody
    // waits for.
    QElapsedTimer turn;
    turn.start();
    bool more = m_fill.has_value();
    if (more)
        more = fillPieces(turn);
    const bool retired = takeApartRetired(turnNanoseconds, turn);
    if (!more && !retired)
        m_turnTimer->stop();
    if (more || !m_fill)
        return;
    m_fill.reset();
    markHits();
    // The top was shown when the text came; a reader who scrolled meanwhile
    // stays where they are.
    if (!m_query.isEmpty())
        scrollToTarget();
}

void HighlightedPlainText::finishFill()
{
    markHits();
    scrollToTarget();
}

void HighlightedPlainText::markHits()
{
    m_hits.clear();
    QList<QTextEdit::ExtraSelection> selections;
    if (!m_query.isEmpty()) {
        const QString plain = document()->toPlainText();
        QTextCharFormat mark;
        mark.setBackground(Style::searchHit());
        for (const SearchHighlight::Range& range : SearchHighlight::textHits(plain, m_query)) {
            m_hits.append({range.start, range.length});
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(document());
            selection.cursor.setPosition(int(range.start));
            selection.cursor.setPosition(int(range.start + range.length), QTextCursor::KeepAnchor);
            selection.format = mark;
            selections.append(selection);
        }
    }
    setExtraSelections(selections);
}

void HighlightedPlainText::scrollToTarget()
{
    if (!m_query.isEmpty() && m_hits.isEmpty())
        return;
    const int target = m_query.isEmpty() ? 0 : int(m_hits.first().first);
    // After the layout of this turn, as the text view asks for it.
    QTimer::singleShot(0, this, [this, target] {
        QTextCursor cursor(document());
        cursor.setPosition(std::min(target, document()->characterCount() - 1));
        setTextCursor(cursor);
        if (target == 0) {
            verticalScrollBar()->setValue(0);
            return;
        }
        // The hit in the middle of the view rather than at its edge.
        const QRect at = cursorRect(cursor);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + at.center().y() - viewport()->height() / 2);
    });
}
