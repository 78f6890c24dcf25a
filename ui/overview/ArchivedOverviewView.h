#pragma once

#include "ui/overview/OverviewFacts.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SheetHost;
template <typename Facts>
class PageFacts;

// The archived overview: per account, what is archived and how much space a
// clean-up in the mail client would free; a click on an account opens its
// detail sheet, from which the smart-mailbox guide starts. The page reads the
// overview store's last computation and starts no work besides the presence
// refresh the user asks for.
class ArchivedOverviewView final : public QWidget {
    Q_OBJECT
public:
    explicit ArchivedOverviewView(OverviewStores stores, QWidget* parent = nullptr);
    ~ArchivedOverviewView() override;

    // Opens the detail sheet of the group with this key (as a click on its row does).
    void openAccount(const QString& groupKey);
    SheetHost& sheets() const { return *m_sheets; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply(const OverviewPageFacts& facts);
    QWidget* buildColumn(const OverviewPageFacts& facts);

    const OverviewStores m_stores;
    QPushButton* m_recheck = nullptr;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    SheetHost* m_sheets = nullptr;
    bool m_secondaryExpanded = false;
    // Kept for the window's lifetime, so a year stays open when its sheet is
    // closed and opened again.
    QSet<QString> m_expandedYearKeys;
    int m_presenceKeySeen = -1;
    std::unique_ptr<PageFacts<OverviewPageFacts>> m_facts;
};
