#pragma once

#include <QAbstractListModel>
#include <QList>

class ArchivedJoin;
class ScanListStore;
struct MailMessageRecord;

// The scan store's visible list as a list model: one row per visible
// message, in the list's order. The texts are worked out when a row is
// drawn, so 100,000 rows cost nothing until they scroll into view. A new
// visible list resets the model, except when the same rows stay listed (a
// preview stored in place), which only refreshes them; a change of which
// messages are archived refreshes the rows too.
class ScanMessageListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        subjectRole,
        dateRole,
        senderRole,
        // "3"; empty without attachments.
        attachmentCountRole,
        mailboxRole,
        ageRole,
        sizeRole,
        archivedRole,
    };
    ScanMessageListModel(const ScanListStore& store, const ArchivedJoin& join, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The record of a row (the row must be listed).
    const MailMessageRecord& message(int row) const;
    // The row of a message id, or -1.
    int rowOf(const QString& id) const;

private:
    void followVisibleMessages();
    void refreshAllRows();

    const ScanListStore& m_store;
    const ArchivedJoin& m_join;
    // The positions shown, to tell a new list from the same rows again.
    QList<qsizetype> m_positions;
};
