#pragma once

#include "state/library/LibraryList.h"

#include <QListView>
#include <QWidget>

class ArchivedEmailRowDelegate;
class EmptyState;
class LibraryFilterStrip;
class LibraryListModel;
class LibraryRowLoads;
class LibraryStore;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The list of archived messages: a header row with the title, the count and
// the sort toggle, the filter strip, the search field, then the rows (or the
// empty state). Clicks go to the list model, which owns the selection.
class LibraryListView final : public QListView {
    Q_OBJECT
public:
    LibraryListView(LibraryListModel& model, ArchivedEmailRowDelegate& delegate, QWidget* parent = nullptr);

    void doItemsLayout() override;
    // How many times every row was laid out (after a reset, a resize, a thread opened).
    int rowLayouts() const { return m_rowLayouts; }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LibraryListModel& m_model;
    ArchivedEmailRowDelegate& m_delegate;
    int m_rowLayouts = 0;
};

class LibraryListPane final : public QWidget {
    Q_OBJECT
public:
    LibraryListPane(LibraryListModel& model, LibraryStore& store, QWidget* parent = nullptr);

    LibraryListView* listView() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    ArchivedEmailRowDelegate* delegate() const { return m_delegate; }
    LibraryRowLoads* rowLoads() const { return m_loads; }
    LibraryFilterStrip* filterStrip() const { return m_strip; }
    // Works the header, the strip and the list's place out again.
    void refresh();

signals:
    void openOrganizeRequested();

private:
    LibraryListModel& m_model;
    LibraryStore& m_store;
    LibraryRowLoads* m_loads = nullptr;
    ArchivedEmailRowDelegate* m_delegate = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    // Keeps the subtitle's count and size whole as the pane narrows.
    QObject* m_subtitleElider = nullptr;
    QToolButton* m_sort = nullptr;
    LibraryFilterStrip* m_strip = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_searchCapNote = nullptr;
    QStackedWidget* m_body = nullptr;
    LibraryListView* m_list = nullptr;
    EmptyState* m_empty = nullptr;
    struct ScopeKey {
        const ArchiveLibraryIndex* index = nullptr;
        LibraryFilters filters;
        bool operator==(const ScopeKey&) const = default;
    };
    std::optional<ScopeKey> m_scope;
};
