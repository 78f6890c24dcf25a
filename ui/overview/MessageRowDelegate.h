#pragma once

#include <QStyledItemDelegate>

#include <functional>

// One row of the scan-results list: an envelope badge beside three lines
// (subject and date; sender and attachment count; mailbox, year, the archived
// badge and the size), drawn from the list model's roles. Every row has the
// same height (the subject keeps to one line, cut at its end), so 100,000
// rows lay out at once. A row the page marks is tinted with the accent.
class MessageRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `isMarked`: whether the page shows the row of this message id as marked.
    explicit MessageRowDelegate(std::function<bool(const QString&)> isMarked, QObject* parent = nullptr);

    int rowHeight() const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<bool(const QString&)> m_isMarked;
};
