#pragma once

#include "state/scan/ScanResultsRules.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// The scan-results page's smaller views, each laying out one value of
// ScanResultsRules: the empty state in the list's place, the deletion-safety
// banner and the box of mail visibility hints.

// What the list shows when no message is visible: why, and the one next step.
class ScanEmptyStateView final : public QWidget {
    Q_OBJECT
public:
    explicit ScanEmptyStateView(QWidget* parent = nullptr);
    void setFacts(const ScanResultsRules::EmptyStateFacts& facts);
    const ScanResultsRules::EmptyStateFacts& facts() const { return m_facts; }

signals:
    void actionTriggered(ScanResultsRules::EmptyStateButton::Action action);

private:
    ScanResultsRules::EmptyStateFacts m_facts;
    QWidget* m_content = nullptr;
};

// The framed notice of how many local originals of the filter are archived
// and whether they may be deleted in the mail client.
class DeletionSafetyBanner final : public QFrame {
    Q_OBJECT
public:
    explicit DeletionSafetyBanner(QWidget* parent = nullptr);
    void setFacts(const ScanResultsRules::BannerFacts& facts);
    const ScanResultsRules::BannerFacts& facts() const { return m_facts; }

private:
    ScanResultsRules::BannerFacts m_facts;
    QLabel* m_symbol;
    QLabel* m_summary;
    QLabel* m_verdict;
    QLabel* m_server;
    QLabel* m_partial;
};

// The framed box "Mail 显示提示" with its hint lines.
class MailHintSection final : public QFrame {
    Q_OBJECT
public:
    MailHintSection(const QList<ScanResultsRules::HintLine>& lines, QWidget* parent = nullptr);
};
