#pragma once

#include "state/library/BodyTextSegmentation.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <array>
#include <optional>

class QTimer;

// The body preview's text: read-only and selectable, each segment drawn in
// the look of its role (the message's own text, its signature, quoted
// history, the quoted-history divider, a quoted signature), every hit of the
// search text marked.
//
// The text is replaced only when the segments change, and the marks and the
// scroll only when the segments or the query change: updates that carry the
// same text (progress elsewhere in the window) keep the reader's scroll
// position and selection.
//
// A long text is shown at once by its beginning and filled in on the turns
// that follow, a few milliseconds of the GUI thread at a time, so a body of
// megabytes never holds the window; the hits are marked once it is whole. The
// text it replaces is taken apart on those turns too: deleting a laid-out
// document of megabytes at once held the window for up to a tenth of a second.
//
// The document lays a paragraph out whole, each time anything is added to
// it, and every paragraph costs as much again as a few dozen characters. So
// consecutive lines of one indent share a paragraph, held apart by line
// separators (which read as line breaks in the plain text and in a copy), up
// to `blockLength`; and a line longer than that is cut into paragraphs of
// that length where a line may wrap. Those cuts are the view's own: the
// text's positions, its copy and its search hits leave them out.
class HighlightedPlainText final : public QTextEdit {
    Q_OBJECT

public:
    using Segment = BodyTextSegmentation::Segment;
    using SegmentStyle = BodyTextSegmentation::SegmentStyle;

    explicit HighlightedPlainText(QWidget* parent = nullptr);

    void setContent(const QList<Segment>& segments, const QString& query);

    const QList<Segment>& segments() const { return m_segments; }
    // The segments' texts joined, as the reader reads and copies them.
    const QString& text() const;
    // The marked hits (UTF-16 positions in the joined text).
    int hitCount() const { return int(m_hits.size()); }
    // How many times the text was replaced: tests tell an update that kept it.
    int textReplacements() const { return m_textReplacements; }
    // The text is still being filled in.
    bool isFilling() const { return m_fill.has_value(); }
    // Replaced texts not yet taken apart.
    int retiredDocuments() const { return int(m_retired.size()); }
    // Where the view cut a long line into paragraphs of its own (positions
    // in the joined text, each before the unit that begins a paragraph).
    const QList<qsizetype>& lineCuts() const { return m_cuts; }

    // What a piece costs: its UTF-16 units, and `lineLength` more for each
    // line end, which is laid out as a line of its own however short it is.
    // The first piece is put into the document before it is shown; each
    // piece after it is laid out as it comes in, about a millisecond for
    // every few thousand.
    static constexpr qsizetype firstPieceLength = 4096;
    static constexpr qsizetype pieceLength = 4096;
    static constexpr qsizetype lineLength = 48;
    // The most one paragraph of the document costs: the layout redoes a
    // paragraph whole, so this bounds what one piece lays out again.
    static constexpr qsizetype blockLength = 4096;
    // The GUI thread's time one turn spends on pieces and on taking replaced
    // texts apart; no piece starts that would likely end past it.
    static constexpr qint64 turnNanoseconds = 5'000'000;
    // How often the view hears that a text being filled in has grown while
    // its end is out of sight.
    static constexpr qint64 sizeIntervalMilliseconds = 100;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Where filling the document goes on: the segment and the unit in it
    // next to insert, at the cursor's place at the document's end, and what
    // the paragraph the cursor is in holds so far.
    struct Fill {
        QTextCursor cursor;
        qsizetype segment = 0;
        qsizetype offset = 0;
        // Where the segment begins in the joined text.
        qsizetype segmentStart = 0;
        qsizetype blockCost = 0;
        bool blockIndented = false;
        // What ended the paragraph's last line, not yet in the document: a
        // line break of the text, or a cut of the view's own.
        enum class End { none, line, cut };
        End ends = End::none;
        bool started = false;
        // Where the line at `offset` ends in the segment (-1: at the
        // segment's end), so that a line of megabytes is searched once, not
        // once for every paragraph cut out of it; stale once `offset` passes it.
        qsizetype lineEnd = -1;
        qsizetype lineEndFrom = -1;
        // Each look's format, made once for the text.
        std::array<QTextCharFormat, 5> formats;
    };

    void rebuildText();
    // Appends whole paragraphs of the segments not yet in the document, as
    // many as `length` pays for and at least one; false when none are left.
    bool appendPiece(qsizetype length);
    void workOneTurn();
    // Appends pieces to the shown document until the turn's time is used;
    // false when none are left.
    bool fillPieces(const QElapsedTimer& turn);
    // Removes the ends of replaced documents until the deadline, deleting
    // each once it is empty; false when none is left.
    bool takeApartRetired(qint64 untilNanoseconds, const QElapsedTimer& turn);
    void finishFill();
    void markHits();
    void scrollToTarget();
    // Positions between the joined text and the document, which holds a
    // paragraph separator more at each cut.
    qsizetype documentPosition(qsizetype textPosition) const;
    qsizetype textPosition(qsizetype documentPosition) const;

    QList<Segment> m_segments;
    mutable std::optional<QString> m_text;
    QString m_query;
    QList<QPair<qsizetype, qsizetype>> m_hits;
    QList<qsizetype> m_cuts;
    int m_textReplacements = 0;
    bool m_hasContent = false;
    std::optional<Fill> m_fill;
    // Documents this view made and showed before, emptied on later turns.
    QList<QTextDocument*> m_retired;
    QElapsedTimer m_sizeShown;
    QTimer* m_turnTimer;
};
