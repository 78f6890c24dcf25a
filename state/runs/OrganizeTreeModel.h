#pragma once

#include "state/runs/OrganizeCandidates.h"

#include <QAbstractItemModel>

// The candidate tree as an item model: accounts, their years, the years'
// folders, each with a tri-state check box that follows the tick rules, the
// message count, the size and the badge the row shows for its tick. The model
// owns the ticks and which years are open, both by the rows' keys; a new tree
// keeps them (keys that vanish select and open nothing until they come back).
class OrganizeTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn, countColumn, sizeColumn, badgeColumn, columnCount_ };
    enum Role {
        keyRole = Qt::UserRole + 1,
        levelRole,
        // What a row's badge says (a Badge), on every column of the row.
        badgeRole,
        // "3 个文件夹" on a year row.
        folderCountRole,
        // Whether a year row shows its folders.
        expandedRole,
    };
    enum class Level { account, year, folder };
    // A folder of a year ticked as a whole is archived with it: it shows
    // "已包含", though its own box stays clear (a click on it ticks that
    // folder alone, as the tick rules say).
    enum class Badge { none, select, selected, partial, included };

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
    // A run over these messages ended: their ticks go at once, before the
    // tree without them is built.
    void clearTicksOf(const QStringList& messageIDs);

    // The years shown open, by key. Only a year row opens; the keys stay over
    // new trees.
    const QSet<QString>& expandedYearKeys() const { return m_expandedYearKeys; }
    bool isExpanded(const QModelIndex& index) const;
    void setExpanded(const QModelIndex& index, bool expanded);
    // The row of a key in the tree shown (column 0), or none.
    QModelIndex indexOfKey(const QString& key) const;
    static QString badgeText(Badge badge);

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
    // A year opened or closed through setExpanded.
    void expansionChanged(const QModelIndex& year, bool expanded);

private:
    struct Node {
        Level level = Level::account;
        int section = -1;
        int year = -1;
        int folder = -1;
    };
    Node nodeOf(const QModelIndex& index) const;
    Qt::CheckState checkState(const Node& node) const;
    Badge badge(const Node& node) const;
    void selectionEdited();

    OrganizeTree m_tree;
    OrganizeCandidates::Selection m_selection;
    OrganizeCandidates::OrganizeSelectionSummary m_summary;
    QSet<QString> m_expandedYearKeys;
};
