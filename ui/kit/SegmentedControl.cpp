/*
 * Builds a row of checkable buttons in an exclusive group and uses each title's position as the
 * button's id, so list index, button id and reported index are the same number. A click travels
 * from the group to currentIndexChanged, while setCurrentIndex changes the checked button
 * directly.
 */
#include "ui/kit/SegmentedControl.h"

#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

SegmentedControl::SegmentedControl(const QStringList& titles, const QString& accessibleName, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setProperty("twRole", QStringLiteral("segmented"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAccessibleName(accessibleName);
    auto* row = Widgets::row(0, this);
    Widgets::setPadding(row, Style::Space::xs, Style::Space::xs, Style::Space::xs, Style::Space::xs);
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = Widgets::button(titles.at(i), "segment", this);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("segment%1").arg(i));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_group->addButton(segment, i);
        row->addWidget(segment);
    }
    m_group->setExclusive(true);
    if (QAbstractButton* first = m_group->button(0))
        first->setChecked(true);
    // idClicked follows clicks, not changes of the checked state, so setChecked in setCurrentIndex
    // emits nothing.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::currentIndexChanged);
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index outside the titles finds no button and leaves the choice as it was.
    if (QAbstractButton* button = m_group->button(index))
        button->setChecked(true);
}
