#include "ui/library/HighlightedPlainText.h"

#include "state/library/SearchHighlight.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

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

QTextBlockFormat blockFormat(bool indent)
{
    QTextBlockFormat block;
    block.setLeftMargin(indent ? quotedIndent : 0);
    return block;
}

// The format of a paragraph whose text begins at `from` in `text` and takes
// at most its units up to `limit`: its direction set from the first strong
// character there, as the layout would otherwise work it out again from the
// document each time it asks (a tenth of the time of a reply written line by
// line). Left to the layout where that stretch has none.
QTextBlockFormat blockFormat(bool indent, const QString& text, qsizetype from, qsizetype limit)
{
    QTextBlockFormat block = blockFormat(indent);
    const qsizetype end = std::min(limit, text.size());
    for (qsizetype at = from; at < end; ++at) {
        char32_t unit = text.at(at).unicode();
        if (QChar::isHighSurrogate(unit) && at + 1 < end && text.at(at + 1).isLowSurrogate()) {
            unit = QChar::surrogateToUcs4(text.at(at).unicode(), text.at(at + 1).unicode());
            ++at;
        }
        switch (QChar::direction(unit)) {
        case QChar::DirL:
            block.setLayoutDirection(Qt::LeftToRight);
            return block;
        case QChar::DirR:
        case QChar::DirAL:
            block.setLayoutDirection(Qt::RightToLeft);
            return block;
        default:
            break;
        }
    }
    return block;
}

// Where a stretch of a line from `from` that may not reach past `limit` is
// cut: at the last place in it where a line may wrap, if that keeps at least
// half of it, else at the last boundary between graphemes, never inside a
// surrogate pair; `from` when not even that fits.
qsizetype cutBefore(const QString& text, qsizetype from, qsizetype limit)
{
    const qsizetype room = limit - from;
    if (room <= 0)
        return from;
    // The unit after the limit tells whether a line may wrap before it.
    const qsizetype window = std::min(text.size() - from, room + 1);
    for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
        QTextBoundaryFinder finder(type, text.constData() + from, window);
        finder.toEnd();
        const qsizetype at = finder.toPreviousBoundary();
        if (at > (type == QTextBoundaryFinder::Line ? room / 2 : 0))
            return from + at;
    }
    qsizetype take = room;
    if (text.at(from + take).isLowSurrogate())
        --take;
    return from + take;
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
    m_turnTimer->setObjectName(QStringLiteral("fillTurns"));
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
    m_query = query;
    if (textChanged) {
        m_segments = segments;
        m_text.reset();
        rebuildText();
    }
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
    m_cuts.clear();
    m_fill.emplace();
    m_fill->cursor = QTextCursor(doc);
    for (const SegmentStyle style : {SegmentStyle::body, SegmentStyle::signature, SegmentStyle::quoted,
                                     SegmentStyle::quotedHeader, SegmentStyle::quotedSignature})
        m_fill->formats.at(size_t(style)) = charFormat(style, palette());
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
    qsizetype cost = 0;
    // The units of the current segment not yet inserted: one insertion for
    // all the lines of a segment that share a paragraph.
    QString run;
    QTextCharFormat format;
    qsizetype formatOf = -1;
    const auto flush = [&] {
        if (!run.isEmpty())
            cursor.insertText(run, format);
        run.clear();
    };
    // A new paragraph is opened by the piece that ends the one before, so the
    // next piece adds to an empty paragraph and never lays out one it did not
    // bring; a piece ends once another paragraph might not fit its length.
    // A document not shown yet is laid out only once it is: its piece ends
    // where the next line does not fit.
    const bool shown = cursor.document() == document();
    // The paragraph's text begins at the fill's place, in the line there.
    const auto paragraphFormat = [&](bool indent) {
        const QString& text = m_segments.at(fill.segment).text;
        const qsizetype lineEnd = fill.lineEnd < 0 ? text.size() : fill.lineEnd;
        return blockFormat(indent, text, fill.offset, std::min(lineEnd, fill.offset + blockLength));
    };
    const auto openBlock = [&](bool indent) {
        flush();
        cursor.insertBlock(fill.segment < m_segments.size() ? paragraphFormat(indent) : blockFormat(indent), format);
        fill.blockIndented = indent;
        fill.blockCost = 0;
        fill.ends = Fill::End::none;
        return !shown || cost + blockLength <= length;
    };
    bool more = true;
    cursor.beginEditBlock();
    while (more) {
        if (fill.segment >= m_segments.size()) {
            // A text that ends with a line break ends with an empty line.
            if (fill.ends == Fill::End::line)
                openBlock(fill.blockIndented);
            break;
        }
        const Segment& segment = m_segments.at(fill.segment);
        const QString& text = segment.text;
        if (fill.offset >= text.size()) {
            flush();
            fill.segmentStart += text.size();
            ++fill.segment;
            fill.offset = 0;
            fill.lineEndFrom = -1;
            continue;
        }
        if (formatOf != fill.segment) {
            flush();
            format = fill.formats.at(size_t(segment.style));
            formatOf = fill.segment;
        }
        if (fill.lineEndFrom < 0 || fill.offset < fill.lineEndFrom
            || (fill.lineEnd >= 0 && fill.offset > fill.lineEnd)) {
            fill.lineEnd = text.indexOf(u'\n', fill.offset);
            fill.lineEndFrom = fill.offset;
        }
        const qsizetype lineEnd = fill.lineEnd;
        const qsizetype stretch = (lineEnd < 0 ? text.size() : lineEnd) - fill.offset;
        // What the stretch and its line's end cost.
        const qsizetype stretchCost = stretch + (lineEnd < 0 ? 0 : 1 + lineLength);
        const bool indent = indented(segment.style);
        // A line takes the indent of the segment it begins in; one that goes
        // on in the next segment keeps its paragraph.
        if (!fill.started) {
            cursor.setBlockFormat(paragraphFormat(indent));
            fill.blockIndented = indent;
            fill.started = true;
        } else if (fill.ends != Fill::End::none) {
            const bool joins = fill.ends == Fill::End::line && indent == fill.blockIndented
                && fill.blockCost + stretchCost <= blockLength;
            // A piece that ends at a line's end ends its paragraph there too.
            const bool full = cost > 0 && cost + std::min(stretchCost, blockLength) > length;
            if (joins && !full) {
                run += QChar::LineSeparator;
                fill.ends = Fill::End::none;
            } else {
                if (fill.ends == Fill::End::cut)
                    m_cuts.append(fill.segmentStart + fill.offset);
                more = openBlock(fill.ends == Fill::End::cut ? fill.blockIndented : indent) && !full;
                continue;
            }
        }
        // A paragraph with the break that ends it costs at most its length.
        qsizetype take = stretch;
        if (fill.blockCost + stretch + 1 + lineLength > blockLength)
            take = cutBefore(text, fill.offset, fill.offset + blockLength - fill.blockCost - 1 - lineLength)
                - fill.offset;
        run += QStringView(text).mid(fill.offset, take);
        fill.offset += take;
        fill.blockCost += take;
        cost += take;
        if (take < stretch) {
            cost += 1 + lineLength;
            fill.ends = Fill::End::cut;
        } else if (lineEnd >= 0) {
            ++fill.offset;
            fill.blockCost += 1 + lineLength;
            cost += 1 + lineLength;
            fill.ends = Fill::End::line;
        }
    }
    flush();
    cursor.endEditBlock();
    return fill.segment < m_segments.size() || fill.ends != Fill::End::none;
}

bool HighlightedPlainText::takeApartRetired(qint64 untilNanoseconds, const QElapsedTimer& turn)
{
    // From the end, where the layout of the document has nothing after the
    // cut to move, and whole paragraphs at a time, so what is left is never
    // laid out again: each cut frees the layouts of what it takes.
    constexpr int cutLength = 1024;
    while (!m_retired.isEmpty() && turn.nsecsElapsed() < untilNanoseconds) {
        QTextDocument* doc = m_retired.first();
        const int end = doc->characterCount() - 1;
        if (end <= 0) {
            delete m_retired.takeFirst();
            continue;
        }
        // The last paragraph, or the one before an empty last one with the
        // break that ends it, and those before while the cut stays short.
        QTextBlock first = doc->lastBlock();
        if (first.position() >= end)
            first = first.previous();
        for (QTextBlock before = first.previous(); before.isValid() && end - before.position() <= cutLength;
             before = before.previous())
            first = before;
        QTextCursor cut(doc);
        cut.setPosition(first.position());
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
        // No piece starts that would likely end past the turn's time.
        qint64 longest = 0;
        while (more && turn.nsecsElapsed() + longest < turnNanoseconds) {
            const qint64 start = turn.nsecsElapsed();
            more = appendPiece(pieceLength);
            longest = std::max(longest, turn.nsecsElapsed() - start);
        }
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
        QTextCharFormat mark;
        mark.setBackground(Style::searchHit());
        for (const SearchHighlight::Range& range : SearchHighlight::textHits(text(), m_query)) {
            m_hits.append({range.start, range.length});
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(document());
            selection.cursor.setPosition(int(documentPosition(range.start)));
            if (range.length > 0)
                selection.cursor.setPosition(int(documentPosition(range.start + range.length - 1) + 1),
                                             QTextCursor::KeepAnchor);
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
    const int target = m_query.isEmpty() ? 0 : int(documentPosition(m_hits.first().first));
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

const QString& HighlightedPlainText::text() const
{
    // Joined when first asked for: copying megabytes held the window for
    // tens of milliseconds when the text came.
    if (!m_text) {
        qsizetype size = 0;
        for (const Segment& segment : m_segments)
            size += segment.text.size();
        m_text.emplace();
        m_text->reserve(size);
        for (const Segment& segment : m_segments)
            *m_text += segment.text;
    }
    return *m_text;
}

qsizetype HighlightedPlainText::documentPosition(qsizetype textPosition) const
{
    // A cut at a position puts a paragraph break before the unit there.
    return textPosition + (std::upper_bound(m_cuts.cbegin(), m_cuts.cend(), textPosition) - m_cuts.cbegin());
}

qsizetype HighlightedPlainText::textPosition(qsizetype documentPosition) const
{
    // The i-th cut's break stands at its position plus i in the document.
    qsizetype low = 0;
    qsizetype high = m_cuts.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (m_cuts.at(middle) + middle < documentPosition)
            low = middle + 1;
        else
            high = middle;
    }
    return documentPosition - low;
}

QMimeData* HighlightedPlainText::createMimeDataFromSelection() const
{
    // A copy holds the text as the message has it, without the view's cuts.
    const QTextCursor selection = textCursor();
    const qsizetype from = textPosition(selection.selectionStart());
    const qsizetype to = textPosition(selection.selectionEnd());
    if (to - from == selection.selectionEnd() - selection.selectionStart())
        return QTextEdit::createMimeDataFromSelection();
    auto* data = new QMimeData;
    data->setText(text().mid(from, to - from));
    return data;
}
