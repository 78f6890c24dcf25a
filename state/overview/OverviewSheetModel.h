#pragma once

#include "state/overview/ArchivedOverview.h"

#include <QAbstractItemModel>

#include <optional>
#include <vector>

// The rows of an overview account sheet as a tree: the group's years, under
// each year the mail folders it came from, under each folder its originals
// still in the mail client (at most 20, none when more). Every text a row
// shows is item data, worked out from the overview's figures and presence
// results given to setState(); the group itself is the one of the moment the
// sheet opened.
class OverviewSheetModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { year, folder, mail };
    enum Role {
        KindRole = Qt::UserRole + 1, // int(Kind)
        KeyRole, // year key, folder id or entry id
        SubtitleRole, // year: its folder count; mail: the sender
        DateRole, // mail: the list date
        CountRole, // year and folder: "3 封"
        SizeRole, // the byte count
        SymbolRole, // folder and mail: the leading symbol
        SymbolToneRole, // its tone name
        StatusTitleRole, // year and folder: the status chip
        StatusSymbolRole,
        StatusToneRole,
        StatusFillRole, // the chip's fill opacity
        PresenceTextRole, // year and folder: the presence chip
        PresenceSymbolRole,
        PresenceToneRole,
        PresenceFillRole,
        PresenceHelpRole, // the presence chip's help
        OriginalTitleRole, // mail: its state, when it cannot be opened in the mail client
        OriginalToneRole,
        CanOpenInMailRole, // mail: bool, the original can be opened in the mail client
        HoldRole, // year: why it cannot be cleaned, with counts; empty when nothing holds it
        HoldWayOutRole, // year: what to do so that it can be
        // year held back by messages downloaded only in part: the accounts
        // (statistics prefixes) they are listed from; empty otherwise
        PartialAccountsRole,
    };

    // What the statuses are shown from, as the overview store and the
    // presence results hold them now.
    struct State {
        ArchivedOverview::Figures figures;
        ArchivedOverview::StatusInputs inputs;
        QHash<QString, ArchivedOriginalPresenceStatus> presence;
        ArchivedOverview::Gates gates;
        std::optional<QString> failureMessage;
        // The mail client is on this machine (else the store is a copy of a Mac's).
        bool onMac = true;
    };

    explicit OverviewSheetModel(ArchivedOverview::Group group, QObject* parent = nullptr);

    // Takes new figures; the originals listed under each folder follow them.
    void setState(State state);

    const ArchivedOverview::Group& group() const { return m_group; }
    // The entry of a mail row; nullptr for any other row.
    const ArchivedEntry* entryAt(const QModelIndex& index) const;
    Kind kindOf(const QModelIndex& index) const;
    QModelIndex yearIndex(const QString& yearKey) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node {
        Kind kind = Kind::year;
        int parent = -1; // node index; -1 for a year
        int row = 0;     // under its parent
        qsizetype year = -1;
        qsizetype folder = -1;
        ArchivedEntry entry; // mail rows
        std::vector<int> children;
    };
    void rebuildNodes();
    QVariant yearData(const Node& node, int role) const;
    QVariant folderData(const Node& node, int role) const;
    QVariant mailData(const Node& node, int role) const;
    // The chips of a year or folder row, with the mail of its account and
    // year that is not on this machine in full.
    QVariant figureData(ArchivedOverview::RowStatus status, const ArchivedOverview::PresenceCounts& counts,
                        const QString& accountPrefix, int year, int role) const;

    ArchivedOverview::Group m_group;
    State m_state;
    std::vector<Node> m_nodes;
    std::vector<int> m_years; // top-level node indices
};
