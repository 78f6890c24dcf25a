#pragma once

#include <QSplitter>
#include <QString>

#include <optional>

namespace Platform {
class Preferences;
}

// The widths of a two-pane split and the preference its left pane's width is
// kept under.
struct LibrarySplitMetrics {
    QString widthKey;
    int minLeft = 0;
    int maxLeft = 0;
    int defaultLeft = 0;
    int minRight = 0;

    // The library page's list and detail.
    static LibrarySplitMetrics library();
    // The left width to restore from the stored one (0 when none is stored).
    int restoredLeft(double stored) const;
    // The width to store after the left pane became `width` wide: rounded,
    // and only when it is positive and at least a point away from the stored one.
    std::optional<double> widthToStore(double width, double stored) const;
};

// Two panes side by side with a thin divider. The left pane keeps between
// minLeft and maxLeft, the right at least minRight, neither collapses. The
// stored width is restored once, at the first layout wider than maxLeft, and
// from then on every move of the divider is stored.
class LibrarySplitView final : public QSplitter {
    Q_OBJECT
public:
    LibrarySplitView(LibrarySplitMetrics metrics, Platform::Preferences& preferences, QWidget* left, QWidget* right,
                     QWidget* parent = nullptr);

    bool didApplyInitial() const { return m_didApplyInitial; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void storeWidth();

    LibrarySplitMetrics m_metrics;
    Platform::Preferences& m_preferences;
    bool m_didApplyInitial = false;
};
