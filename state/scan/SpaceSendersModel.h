#pragma once

#include "records/CorvaneModels.h"

#include <QAbstractListModel>
#include <QSet>

// The senders of one account's downloaded mail, largest first, as the
// account's space sheet lists them, each with a tick the user sets. The ticks
// are the sheet's own choice: they start empty and live as long as the model.
class SpaceSendersModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SenderKeyRole = Qt::UserRole + 1,
        CountTextRole, // "12 封"
        BytesTextRole, // the size as the byte-count formatter writes it
        BytesRole,     // qint64
    };

    explicit SpaceSendersModel(QList<SpaceSenderStat> senders, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Ticks the row's sender, or unticks it when ticked.
    void toggle(int row);
    // The sender keys ticked.
    const QSet<QString>& selected() const { return m_selected; }
    // The sum of the ticked senders' sizes as the statistics counted them.
    qint64 selectedBytes() const;

signals:
    void selectionChanged();

private:
    QList<SpaceSenderStat> m_senders;
    QSet<QString> m_selected;
};
