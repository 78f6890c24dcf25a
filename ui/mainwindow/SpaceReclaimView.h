#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class SpaceStorageBar;

// The space panel: how much room the mail client's downloaded mail takes on
// this machine (the hero), how it divides among the accounts (one segment of
// the storage bar per account), and one card per account. The card of an IMAP
// account with mail left on the server splits its mail into the downloaded
// part, which alone can be archived and freed, and the server-only part.
// The panel only shows the values it is given; a click on an account's row
// asks its owner to open that account (accountOpened).
class SpaceReclaimView final : public QWidget {
    Q_OBJECT
public:
    explicit SpaceReclaimView(QWidget* parent = nullptr);

    // The accounts in the order given (the panel never sorts) and the total
    // the hero shows and the storage bar measures against.
    void setUsage(const QList<SpaceAccountUsage>& usage, qint64 totalLocalBytes);
    const QList<SpaceAccountUsage>& usage() const { return m_usage; }
    qint64 totalLocalBytes() const { return m_totalLocalBytes; }

signals:
    void accountOpened(const SpaceAccountUsage& account);

private:
    QWidget* makeCard(const SpaceAccountUsage& account, int position);

    // The mail client is on this machine; else the store is a copy of a Mac's.
    bool m_onMac = true;
    QList<SpaceAccountUsage> m_usage;
    qint64 m_totalLocalBytes = 0;
    QLabel* m_total = nullptr;
    SpaceStorageBar* m_bar = nullptr;
    QVBoxLayout* m_cards = nullptr;
};
