#include "ui/library/HighlightedPlainText.h"

#include "state/library/SearchHighlight.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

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

} // namespace

HighlightedPlainText::HighlightedPlainText(QWidget* parent)
    : QTextEdit(parent)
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
    markHits();
    scrollToTarget();
}

void HighlightedPlainText::rebuildText()
{
    ++m_textReplacements;
    QTextDocument* doc = document();
    doc->clear();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    bool first = true;
    for (const Segment& segment : std::as_const(m_segments)) {
        QTextBlockFormat block;
        block.setLeftMargin(indented(segment.style) ? quotedIndent : 0);
        const QTextCharFormat format = charFormat(segment.style, palette());
        // The block a segment starts in takes the segment's indent; the blocks
        // its line breaks open take it too.
        if (first || cursor.atBlockStart())
            cursor.setBlockFormat(block);
        first = false;
        const QStringList lines = segment.text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                cursor.insertBlock(block, format);
            if (!lines.at(i).isEmpty())
                cursor.insertText(lines.at(i), format);
        }
    }
    cursor.endEditBlock();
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
