#pragma once

#include "records/CorvaneModels.h"
#include "ui/mainwindow/SidebarRules.h"
#include "records/MailAccount.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFrame>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// A button whose whole rectangle is the hit area, painted by the style sheet
// from its role (hover tint, selected tint); its content is laid out inside.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(const char* role, QWidget* parent = nullptr);
    void setSelected(bool selected);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
};

// A titled group of the sidebar.
class SidebarSection final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarSection(const QString& title, QWidget* parent = nullptr);
    void addItem(QWidget* item);

private:
    QVBoxLayout* m_items;
};

// A page row: symbol, title and subtitle; tinted when selected or hovered.
class SidebarNavRow final : public RowButton {
    Q_OBJECT
public:
    SidebarNavRow(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;

private:
    QLabel* m_subtitle;
};

// A collapsible panel: its label row (symbol, title, subtitle) and its content.
class SidebarDisclosure final : public QWidget {
    Q_OBJECT
public:
    SidebarDisclosure(const QString& title, const QString& symbol, QWidget* content, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    void setExpanded(bool expanded);

signals:
    void expandedChanged(bool expanded);

private:
    RowButton* m_header;
    QLabel* m_chevron;
    QLabel* m_subtitle;
    QWidget* m_content;
    bool m_expanded = true;
};

// The card that tells the state of the last scan.
class ScanStatusView final : public QFrame {
    Q_OBJECT
public:
    ScanStatusView(std::function<void()> openSettings, std::function<void()> revealApp, QWidget* parent = nullptr);
    void setState(const MailScanState& state, const std::optional<QDateTime>& cacheLoadedAt,
                  const SidebarRules::PrivacySettingsOffer& offer = {}, bool walkedFolders = false,
                  const std::optional<SidebarRules::UnsavedScanResult>& unsaved = std::nullopt,
                  const std::optional<QString>& lastScanUnread = std::nullopt);

signals:
    // "重新扫描" under a finished scan, the control its text names.
    void rescanRequested();

private:
    QWidget* m_header;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
    QWidget* m_buttons;
    QPushButton* m_rescan;
};

// The card shown while a scan runs: title, stop button and a sliding bar.
class ScanningIndicator final : public QFrame {
    Q_OBJECT
public:
    explicit ScanningIndicator(std::function<void()> onStop, QWidget* parent = nullptr);
};

// All mail, or mail up to a cut-off year with a year stepper.
class ScanRangeCard final : public QFrame {
    Q_OBJECT
public:
    ScanRangeCard(int minYear, QWidget* parent = nullptr);
    void setValues(bool onlyBeforeCutoff, int yearCutoff);
    // The year the stepper stops at; the current calendar year unless a test pins it.
    void setCurrentYearForTesting(int year) { m_currentYearOverride = year; }

signals:
    void onlyBeforeCutoffRequested(bool on);
    void yearCutoffRequested(int year);

private:
    int currentYear() const;

    int m_minYear;
    int m_currentYearOverride = 0;
    bool m_onlyBeforeCutoff = false;
    int m_yearCutoff = 0;
    RowButton* m_allOption;
    RowButton* m_cutoffOption;
    QLabel* m_allMark;
    QLabel* m_cutoffMark;
    QLabel* m_allLabel;
    QLabel* m_cutoffLabel;
    QLabel* m_cutoffDetail;
    QWidget* m_stepper;
    QPushButton* m_decrement;
    QPushButton* m_increment;
    QLabel* m_year;
};

// The checklist of the accounts a scan covers.
class AccountPickerSection final : public QFrame {
    Q_OBJECT
public:
    explicit AccountPickerSection(QWidget* parent = nullptr);
    void setAccounts(const QList<MailDataScanner::MailAccount>& accounts, const QSet<QString>& selected);
    const QSet<QString>& expandedAccounts() const { return m_expanded; }

signals:
    // One whole-set write per user action.
    void selectionRequested(const QSet<QString>& selection);

private:
    void rebuild();

    QList<MailDataScanner::MailAccount> m_accounts;
    QSet<QString> m_selected;
    QSet<QString> m_expanded;
    QVBoxLayout* m_rows;
    QLabel* m_footerStatus;
    QPushButton* m_footerButton;
};
