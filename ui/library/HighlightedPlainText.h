#pragma once

#include "state/library/BodyTextSegmentation.h"

#include <QList>
#include <QTextEdit>
#include <QString>

// The body preview's text: read-only and selectable, each segment drawn in
// the look of its role (the message's own text, its signature, quoted
// history, the quoted-history divider, a quoted signature), every hit of the
// search text marked.
//
// The text is replaced only when the segments change, and the marks and the
// scroll only when the segments or the query change: updates that carry the
// same text (progress elsewhere in the window) keep the reader's scroll
// position and selection.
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

private:
    void rebuildText();
    void markHits();
    void scrollToTarget();

    QList<Segment> m_segments;
    QString m_query;
    QList<QPair<qsizetype, qsizetype>> m_hits;
    int m_textReplacements = 0;
    bool m_hasContent = false;
};
