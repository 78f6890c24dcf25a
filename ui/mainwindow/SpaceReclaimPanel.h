#pragma once

#include "records/CorvaneModels.h"
#include "ui/kit/PageFacts.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class CrossStoreOperations;
class ScanStore;
class SheetHost;
class SpaceAccountDetailView;
class SpaceReclaimView;

// The space panel as the archiving page carries it: it follows the state's
// space figures (shown only while there are some), keeps the account whose
// space sheet is open, and sends the messages the sheet picks on to the
// page's archiving flow.
class SpaceReclaimPanel final : public QWidget {
    Q_OBJECT
public:
    // Hands message ids to the archiving page's confirmation window (which
    // ignores an empty set and asks for a destination when none is set).
    using BackupMessageIDs = std::function<void(const QSet<QString>&)>;

    // The figures are the scan side's; the local messages of a sender are
    // worked out over the list and its availability.
    SpaceReclaimPanel(const ScanStore& scan, const CrossStoreOperations& operations, BackupMessageIDs backup,
                      QWidget* parent = nullptr);
    ~SpaceReclaimPanel() override;

    SpaceReclaimView* view() const { return m_view; }
    // The account whose sheet is open; none while no sheet is.
    const std::optional<SpaceAccountUsage>& spaceDetailAccount() const { return m_spaceDetailAccount; }
    SpaceAccountDetailView* detailSheet() const;
    // Opens the sheet of this account (a copy: a later change of the figures
    // leaves an open sheet as it is), or raises the one open.
    void openAccount(const SpaceAccountUsage& account);
    void closeAccount();
    // Runs an update the state's changes asked for (tests, screenshots).
    void flushUpdates() { m_updates.flush(); }

private:
    struct Facts {
        QList<SpaceAccountUsage> usage;
        qint64 totalLocalBytes = 0;
        bool operator==(const Facts&) const = default;
    };
    Facts currentFacts() const;
    void showFacts(const Facts& facts);
    void backup(const QSet<QString>& ids);

    const ScanStore& m_scan;
    const CrossStoreOperations& m_operations;
    BackupMessageIDs m_backup;
    SpaceReclaimView* m_view = nullptr;
    SheetHost* m_sheetHost = nullptr;
    QPointer<SpaceAccountDetailView> m_sheet;
    std::optional<SpaceAccountUsage> m_spaceDetailAccount;

    // Declared last: made after the widgets it shows the facts on.
    PageFacts<Facts> m_updates;
};
