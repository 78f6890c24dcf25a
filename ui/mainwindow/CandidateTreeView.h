#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QTreeView>

class OrganizeTreeModel;
class QScrollArea;

// The archiving page's candidate tree: accounts are headers that stay open,
// a click on a year's row (or Return, or the arrow keys) opens or closes its
// folders, and a click on a badge (or Space on the row) ticks the year or
// folder. Which years are open is the model's, by key, so a new tree opens
// the same years; the row at the top stays at the top over a new tree too.
// Inside a scrolling page the tree is as tall as its open rows and the page
// is the one thing that scrolls: the row at the top of the page's view stays
// there, and the current row is kept in that view.
class CandidateTreeView final : public QTreeView {
    Q_OBJECT
public:
    explicit CandidateTreeView(OrganizeTreeModel* model, QWidget* parent = nullptr);

    // Where a row's badge is drawn, in the viewport (empty for an account).
    QRect badgeRect(const QModelIndex& index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rowClicked(const QModelIndex& index);
    void toggleTick(const QModelIndex& index);
    void toggleOpen(const QModelIndex& index);
    void rememberTop();
    void showModel();
    void followView(const QModelIndex& index, bool expanded);
    // The scrolling page the tree lies in, if any, and where its view's top
    // edge lies in the tree's viewport.
    QScrollArea* enclosingScroll() const;
    int pageViewTop() const;
    void restorePageTop();
    void showCurrentInPage(const QModelIndex& current);
    int openRowCount() const;

    OrganizeTreeModel* m_model = nullptr;
    bool m_applying = false;
    // The row at the top before a new tree and how far it was scrolled past.
    QString m_topKey;
    int m_topOffset = 0;
    int m_scrollValue = 0;
};
