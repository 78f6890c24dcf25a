#pragma once

#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

// Draws the rows of an overview account sheet (OverviewSheetModel): year
// rows with their chevron, folder rows and the originals under them, with the
// count, status chip, presence chip and size in columns that line up across
// years and folders, and "在 Mail 打开" on originals that can be opened there.
class OverviewSheetDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit OverviewSheetDelegate(QObject* parent = nullptr);

    // Where each part of a row goes.
    struct Parts {
        QRect leading;  // chevron or symbol
        QRect title;
        QRect subtitle;
        QRect date;     // mail rows
        QRect count;
        QRect status;   // the status chip
        QRect presence; // the presence chip
        QRect action;   // mail rows: the button or the state pill
        QRect size;
        QRect hold; // year rows held back: why, and what to do, under the rest
        QRect wayOut;
        QRect partialList; // held by messages downloaded in part: the button that lists them
    };
    Parts layoutRow(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // A presence chip's text shrinks down to this share of its size, where the
    // sheet is too narrow for it, before it is elided.
    static constexpr double presenceMinimumScale = 0.72;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    // "在 Mail 打开" was clicked on this mail row.
    void openInMailClicked(const QModelIndex& index);
    // The button listing a held year's messages downloaded in part was clicked.
    void partialMessagesClicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // The presence column: as wide as the widest presence chip of the rows
    // of `model`, measured once for each state of the rows.
    int widestPresenceChip(const QAbstractItemModel* model) const;

    mutable QPointer<const QAbstractItemModel> m_measured;
    mutable QMetaObject::Connection m_measuredReset;
    mutable int m_widestPresence = -1; // -1: not measured
};
