#pragma once

#include "state/overview/ArchivedOverview.h"
#include "ui/overview/OverviewFacts.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class OverviewSheetModel;
class QTreeView;
class QVBoxLayout;
class SheetHost;

// The detail sheet of one account group of the overview: its years, each
// opening onto the mail folders it came from and their originals, with two
// chips per row (may it be cleaned, how many originals are still in the mail
// client) and, for cleanable years, the way into the smart-mailbox guide. The
// group is the one of the moment of opening; statuses follow the store.
class OverviewAccountSheet final : public QWidget {
    Q_OBJECT
public:
    OverviewAccountSheet(OverviewStores stores, ArchivedOverview::Group group, QSet<QString>& expandedYearKeys,
                         QWidget* parent = nullptr);
    ~OverviewAccountSheet() override;

    // Opens or closes a year's folders.
    void toggleYear(const QString& yearKey);
    // The rows, as the sheet's list shows them.
    const OverviewSheetModel& rows() const { return *m_rows; }
    // The guide over this sheet for the group's cleanable years.
    void openGuide();
    // The sheet naming the messages downloaded only in part that hold the
    // year back; nothing for a year they do not hold.
    void openPartialMessages(const QString& yearKey);
    // The sheet editing the addresses of this group.
    void openAddressCollection();
    SheetHost& sheets() const { return *m_sheets; }

signals:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(const OverviewPageFacts& facts);
    // The years the guide is offered for now; empty while the figures are not
    // those of the current library and check.
    QList<int> guideYears(const OverviewPageFacts& facts) const;
    // Opens the years the user opened (and every folder under them).
    void showExpansion();

    const OverviewStores m_stores;
    ArchivedOverview::Group m_group;
    QSet<QString>& m_expanded;
    OverviewSheetModel* m_rows = nullptr;
    QTreeView* m_list = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_subtitle = nullptr;
    SheetHost* m_sheets = nullptr;
    std::unique_ptr<PageFacts<OverviewPageFacts>> m_facts;
};
