#pragma once

#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

// The one row of every long list: an optional symbol, a title, an optional
// subtitle under it and an optional trailing text (a count, a size, a date),
// all read from the model's item data. Every row has the same height, so a
// view with setUniformRowHeights lays out 100,000 rows at once; texts are
// elided to their place, never wrapped; the row under the pointer is tinted.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The item-data roles the texts come from; a role of -1 leaves the part out.
    struct Roles {
        int title = Qt::DisplayRole;
        int subtitle = -1;
        int trailing = -1;
        int symbol = -1;      // a symbol name of the icon table
        int symbolColor = -1; // a QColor; the secondary text colour when unset
    };
    explicit RowDelegate(Roles roles, QObject* parent = nullptr);

    // Where each part of a row goes and what it says, once elided.
    struct Layout {
        QRect symbol;
        QRect title;
        QRect subtitle;
        QRect trailing;
        QString titleText;
        QString subtitleText;
        QString trailingText;
    };
    Layout layoutRow(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    int rowHeight() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Roles m_roles;
};
