#pragma once

#include "state/runs/OrganizeCandidates.h"

#include <QAbstractItemModel>

// The candidate tree as an item model: accounts, their years, the years'
// folders, each with a tri-state check box that follows the tick rules, the
// message count and the size. The model owns the ticks; a new tree keeps them
// (keys that vanish select nothing until they come back).
class OrganizeTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn, countColumn, sizeColumn, columnCount_ };
    enum Role { keyRole = Qt::UserRole + 1, levelRole };
    enum class Level { account, year, folder };

    explicit OrganizeTreeModel(QObject* parent = nullptr);

    // Shows tree and hands back the one it replaces.
    OrganizeTree setTree(OrganizeTree tree);
    const OrganizeTree& tree() const { return m_tree; }
    const OrganizeCandidates::Selection& selection() const { return m_selection; }
    // Tick all years, or clear every tick when all are ticked.
    void toggleSelectAll();
    bool allSelected() const;
    const OrganizeCandidates::OrganizeSelectionSummary& summary() const { return m_summary; }
    QSet<QString> selectedMessageIDs() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void selectionChanged();

private:
    struct Node {
        Level level = Level::account;
        int section = -1;
        int year = -1;
        int folder = -1;
    };
    Node nodeOf(const QModelIndex& index) const;
    Qt::CheckState checkState(const Node& node) const;
    void selectionEdited();

    OrganizeTree m_tree;
    OrganizeCandidates::Selection m_selection;
    OrganizeCandidates::OrganizeSelectionSummary m_summary;
};
