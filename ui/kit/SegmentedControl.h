#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;

// A row of exclusive segments, one of them chosen (a segmented picker). Its
// accessible name says what it picks; the segments carry the titles.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList& titles, const QString& accessibleName, QWidget* parent = nullptr);
    // Chooses a segment without announcing it.
    void setCurrentIndex(int index);

signals:
    // The user chose another segment.
    void currentIndexChanged(int index);

private:
    QButtonGroup* m_group;
};
