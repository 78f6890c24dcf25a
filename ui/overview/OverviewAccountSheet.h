#pragma once

#include "state/overview/ArchivedOverview.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class CorvaneViewModel;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SheetHost;
struct OverviewPageFacts;
template <typename Facts>
class PageFacts;

// The detail sheet of one account group of the overview: its years, each
// opening onto the mail folders it came from and their originals, with two
// chips per row (may it be cleaned, how many originals are still in the mail
// client) and, for cleanable years, the way into the smart-mailbox guide. The
// group is the one of the moment of opening; statuses follow the store.
class OverviewAccountSheet final : public QWidget {
    Q_OBJECT
public:
    OverviewAccountSheet(CorvaneViewModel& model, ArchivedOverview::Group group, QSet<QString>& expandedYearKeys,
                         QWidget* parent = nullptr);
    ~OverviewAccountSheet() override;

    // Opens or closes a year's folders; the rows are drawn again after the
    // current event, since the click that asks may come from one of them.
    void toggleYear(const QString& yearKey);
    // The guide over this sheet for the group's cleanable years.
    void openGuide();
    // The sheet editing the addresses of this group.
    void openAddressCollection();
    SheetHost& sheets() const { return *m_sheets; }

signals:
    void closeRequested();

private:
    void apply(const OverviewPageFacts& facts);

    CorvaneViewModel& m_model;
    ArchivedOverview::Group m_group;
    QSet<QString>& m_expanded;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_subtitle = nullptr;
    SheetHost* m_sheets = nullptr;
    std::unique_ptr<PageFacts<OverviewPageFacts>> m_facts;
};
