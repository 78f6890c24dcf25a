#pragma once

#include "state/library/BodyTextSegmentation.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>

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
class HighlightedPlainText final : public QTextEdit {
    Q_OBJECT

public:
    using Segment = BodyTextSegmentation::Segment;
    using SegmentStyle = BodyTextSegmentation::SegmentStyle;

    explicit HighlightedPlainText(QWidget* parent = nullptr);

    void setContent(const QList<Segment>& segments, const QString& query);

    const QList<Segment>& segments() const { return m_segments; }
    // The marked hits (UTF-16 positions in the joined text).
    int hitCount() const { return int(m_hits.size()); }
    // How many times the text was replaced: tests tell an update that kept it.
    int textReplacements() const { return m_textReplacements; }
    // The text is still being filled in.
    bool isFilling() const { return m_fill.has_value(); }
    // Replaced texts not yet taken apart.
    int retiredDocuments() const { return int(m_retired.size()); }

    // UTF-16 units put into the document before it is shown, and at most per
    // piece on the turns after: a piece is laid out as it comes in, about a
    // millisecond per thousand units of Chinese text.
    static constexpr qsizetype firstPieceLength = 4096;
    static constexpr qsizetype pieceLength = 512;
    // What each line of a piece costs beyond its units: a line is a block of
    // its own, laid out and drawn on its own, and a reply answered line by
    // line between its quotes is tens of thousands of short lines.
    static constexpr qsizetype lineLength = 48;
    // The GUI thread's time one turn spends on pieces and on taking replaced
    // texts apart; the turn ends after the piece that used it up.
    static constexpr qint64 turnNanoseconds = 3'000'000;
    // How often the view hears that a text being filled in has grown while
    // its end is out of sight.
    static constexpr qint64 sizeIntervalMilliseconds = 100;

private:
    // Where filling the document goes on: the segment and the unit in it
    // next to insert, at the cursor's place at the document's end.
    struct Fill {
        QTextCursor cursor;
        qsizetype segment = 0;
        qsizetype offset = 0;
        bool started = false;
    };

    void rebuildText();
    // Appends up to `length` units of the segments not yet in the document;
    // false when none are left.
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

    QList<Segment> m_segments;
    QString m_query;
    QList<QPair<qsizetype, qsizetype>> m_hits;
    int m_textReplacements = 0;
    bool m_hasContent = false;
    std::optional<Fill> m_fill;
    // Documents this view made and showed before, emptied on later turns.
    QList<QTextDocument*> m_retired;
    QElapsedTimer m_sizeShown;
    QTimer* m_turnTimer;
};
