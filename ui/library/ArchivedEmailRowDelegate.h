#pragma once

#include "ui/library/LibraryRowRules.h"

#include <QStyledItemDelegate>

class LibraryListModel;
class LibraryRowLoads;

// Paints the rows of the library list: a message row or a thread's header,
// its selection wash, its indent inside an open thread. Every row has the same
// height, so 100,000 rows lay out at once; what a row says comes from
// LibraryRowRules, what it loaded from LibraryRowLoads.
class ArchivedEmailRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    ArchivedEmailRowDelegate(const LibraryListModel& model, LibraryRowLoads& loads, QObject* parent = nullptr);

    static int rowHeight();
    void setQuery(const QString& query) { m_query = query; }

    // The facts the row of `index` shows now.
    LibraryRowRules::RowFacts facts(const QModelIndex& index) const;
    // Where the thread badge of a header row is drawn; empty for other rows.
    QRect threadBadgeRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QRect background(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void drawHits(QPainter* painter, const QRect& rect, const QString& text, const QFont& font, const QColor& ink) const;

    const LibraryListModel& m_model;
    LibraryRowLoads& m_loads;
    QString m_query;
};
