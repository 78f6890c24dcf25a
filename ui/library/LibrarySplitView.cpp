/*
 * Restores the left pane's width from the preferences and saves it when the divider moves. The
 * metrics hold the limits and the two conversions, from stored to shown width and back; the view
 * decides when each may run. Restoring must come first, and m_didApplyInitial keeps that order.
 */
#include "ui/library/LibrarySplitView.h"

#include "platform/Preferences.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

LibrarySplitMetrics LibrarySplitMetrics::library()
{
    return {QStringLiteral("archiveLibraryListPaneWidth.v3"), 260, 520, 300, 420};
}

int LibrarySplitMetrics::restoredLeft(double stored) const
{
    // With the library metrics 400 stays 400 and 900 becomes 520. Anything below 260, including 0
    // for no stored value, becomes the default 300 rather than the minimum.
    if (stored >= minLeft)
        return int(std::min(stored, double(maxLeft)));
    return defaultLeft;
}

std::optional<double> LibrarySplitMetrics::widthToStore(double width, double stored) const
{
    const double rounded = std::round(width);
    // A width of 300.4 against a stored 300 rounds to no change and is not written.
    if (rounded <= 0 || std::abs(rounded - stored) < 1)
        return std::nullopt;
    return rounded;
}

LibrarySplitView::LibrarySplitView(LibrarySplitMetrics metrics, Platform::Preferences& preferences, QWidget* left,
                                   QWidget* right, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_metrics(std::move(metrics))
    , m_preferences(preferences)
{
    setChildrenCollapsible(false);
    setHandleWidth(1);
    left->setMinimumWidth(m_metrics.minLeft);
    left->setMaximumWidth(m_metrics.maxLeft);
    right->setMinimumWidth(m_metrics.minRight);
    addWidget(left);
    addWidget(right);
    // A wider window widens the detail; the list keeps its width.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    connect(this, &QSplitter::splitterMoved, this, [this] { storeWidth(); });
}

void LibrarySplitView::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    // Waits for a width that exceeds the left pane's maximum, then runs only once, so later
    // resizes do not undo the user's choice.
    if (m_didApplyInitial || width() <= m_metrics.maxLeft)
        return;
    m_didApplyInitial = true;
    const int left = m_metrics.restoredLeft(m_preferences.value(m_metrics.widthKey).toDouble());
    setSizes({left, std::max(m_metrics.minRight, width() - left - handleWidth())});
}

void LibrarySplitView::storeWidth()
{
    // Before the restore, the current sizes are only layout defaults and would overwrite the saved
    // width.
    if (!m_didApplyInitial || count() != 2)
        return;
    const double stored = m_preferences.value(m_metrics.widthKey).toDouble();
    if (const auto width = m_metrics.widthToStore(sizes().value(0), stored))
        m_preferences.setValue(m_metrics.widthKey, *width);
}
