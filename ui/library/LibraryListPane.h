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
class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// What the library's subtitle shows in `width` pixels: the text itself where
// it fits on one line; else the words before its first " · " on one line and
// the facts after it (the count and the size) on a second, each cut only
// where even its own line is too narrow.
QString librarySubtitleShown(const QString& text, const QFontMetrics& metrics, int width);

// The rows of the library: every row has the same height, so where a row
// stands is worked out, never laid out. A list of a million rows is shown,
// resized and scrolled without a pass over its rows: QListView keeps a
// position for every row and works them all out again after each reset or
// resize, so its layout, geometry, painting and hit-testing are replaced
// here. It stays a QListView for what the platform gives a list (its
// accessible rows, among others). Clicks go to the list model, which owns
// the selection; the view only paints what the model says is highlighted.
class LibraryListView final : public QListView {
    Q_OBJECT
public:
    LibraryListView(LibraryListModel& model, ArchivedEmailRowDelegate& delegate, QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;
    // How many times the rows' geometry was worked out (after a reset, a resize, a thread opened).
    int rowLayouts() const { return m_rowLayouts; }

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int rowTop(int row) const { return row * m_rowHeight - verticalOffset(); }
    // The row the keyboard moves from: the current one, else the selected entry's.
    int keyboardRow() const;
    void setCurrentRow(int row);
    void followSelection();
    // Selects the row (Shift: spans from the anchor) and makes it current.
    void moveToRow(int row, Qt::KeyboardModifiers modifiers);
    void setHoverRow(int row);
    void updateRow(int row);

    LibraryListModel& m_model;
    ArchivedEmailRowDelegate& m_delegate;
    int m_rowHeight = 1;
    int m_hoverRow = -1;
    int m_rowLayouts = 0;
};

class LibraryListPane final : public QWidget {
    Q_OBJECT
public:
    LibraryListPane(LibraryListModel& model, LibraryStore& store, QWidget* parent = nullptr);

    LibraryListView* listView() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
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
