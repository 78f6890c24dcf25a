#pragma once

#include "state/scan/ScanResultsRules.h"
#include "ui/overview/MessageDetailView.h"
#include "ui/kit/PageFacts.h"

#include <QSplitter>

#include <functional>

class DeletionSafetyBanner;
class MessageRowDelegate;
class ModeHeader;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class ScanEmptyStateView;
class ScanMessageListModel;
class SegmentedControl;

// The scan-results page: the scanned messages that pass the list's search
// and filters (header with title, search, order, archived-state and year
// filters and the deletion-safety banner; the rows or an empty state), and
// the selected message's detail in the next column. The window puts its
// sidebar in front as the first column. The page reads and writes the
// state's list settings and selection, keeps only its marking of rows, and
// starts no work; the window's moves go out as signals.
class ScanResultsView final : public QSplitter {
    Q_OBJECT
public:
    // `scanContext`: what a running scan reads, the accounts and the range
    // ("3 个邮箱 · 全部历史邮件"), as the window's sidebar says it.
    using Stores = MessageDetailView::Stores;
    ScanResultsView(Stores stores, std::function<QString()> scanContext, QWidget* parent = nullptr);
    ~ScanResultsView() override;

    struct HeaderFacts {
        ScanResultsRules::HeaderTexts header;
        QString searchText;
        MailSortMode sortMode = MailSortMode::newest;
        bool sortAscending = false;
        bool showsArchivedFilter = false;
        MigratedFilter migratedFilter = MigratedFilter::all;
        QString yearFilter; // empty: no year filter
        ScanResultsRules::CountLine count;
        QString partialNote; // empty: no line
        std::optional<ScanResultsRules::BannerFacts> banner;
        // None: the list shows.
        std::optional<ScanResultsRules::EmptyStateFacts> empty;
        bool operator==(const HeaderFacts&) const = default;
    };
    HeaderFacts computeFacts() const;
    const std::optional<HeaderFacts>& shownFacts() const { return m_facts.applied(); }
    // Runs pending updates now (tests, screenshots, a switch to the page).
    void flushUpdates();

    // A click on a visible row, with the modifiers held.
    void selectHomeRow(const QString& id, Qt::KeyboardModifiers modifiers);
    const ScanResultsRules::HomeSelection& homeSelection() const { return m_selection; }
    QListView* messageList() const { return m_list; }
    MessageDetailView* detailView() const { return m_detail; }

signals:
    void startScanRequested();
    void openPrivacySettingsRequested();
    void revealAppRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildListColumn();
    QWidget* buildHeader(QWidget* parent);
    void apply(const HeaderFacts& facts);
    void visibleCountChanged();
    void showRowMenu(const QPoint& at);

    Stores m_stores;
    std::function<QString()> m_scanContext;
    ScanResultsRules::HomeSelection m_selection;
    qsizetype m_lastVisibleCount = 0;

    ScanMessageListModel* m_listModel = nullptr;
    MessageRowDelegate* m_delegate = nullptr;
    ModeHeader* m_modeHeader = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_clearSearch = nullptr;
    QPushButton* m_sortButton = nullptr;
    SegmentedControl* m_archivedFilter = nullptr;
    QWidget* m_yearFilter = nullptr;
    QLabel* m_yearFilterLabel = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_partialNote = nullptr;
    DeletionSafetyBanner* m_banner = nullptr;
    QStackedWidget* m_body = nullptr;
    QListView* m_list = nullptr;
    ScanEmptyStateView* m_empty = nullptr;
    MessageDetailView* m_detail = nullptr;
    PageFacts<HeaderFacts> m_facts;
};
