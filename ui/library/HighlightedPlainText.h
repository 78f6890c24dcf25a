#pragma once

#include "state/library/BodyTextSegmentation.h"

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
// megabytes never holds the window; the hits are marked once it is whole.
class HighlightedPlainText final : public QTextEdit {
    Q_OBJECT

public:
    using Segment = BodyTextSegmentation::Segment;
    using SegmentStyle = BodyTextSegmentation::SegmentStyle;

    explicit HighlightedPlainText(QWidget* parent = nullptr);

    void setContent(const QList<Segment>& segments, const QString& query);

    const QList<Segment>& segments() const { return m_segments; }
    const QString& query() const { return m_query; }
    // The marked hits (UTF-16 positions in the joined text).
    int hitCount() const { return int(m_hits.size()); }
    // How many times the text was replaced: tests tell an update that kept it.
    int textReplacements() const { return m_textReplacements; }
    // The text is still being filled in.
    bool isFilling() const { return m_fill.has_value(); }

    // UTF-16 units put into the document before it is shown, and at most per
    // piece on the turns after.
    static constexpr qsizetype firstPieceLength = 16384;
    static constexpr qsizetype pieceLength = 2048;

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
    void fillOneTurn();
    void finishFill();
    void markHits();
    void scrollToTarget();

    QList<Segment> m_segments;
    QString m_query;
    QList<QPair<qsizetype, qsizetype>> m_hits;
    int m_textReplacements = 0;
    bool m_hasContent = false;
    std::optional<Fill> m_fill;
    QTimer* m_fillTimer;
};
