/*
 * Keeps the space view in step with the scan stores and runs the life of one account sheet.
 * m_updates follows the stores, reads the figures through currentFacts and shows them through
 * showFacts. An account opened on the view has its sheet built in the host, and the sheet's
 * signals come back to closeAccount and backup.
 */
#include "ui/mainwindow/SpaceReclaimPanel.h"

#include "state/CrossStoreOperations.h"
#include "state/scan/ScanStore.h"
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/SpaceAccountDetailView.h"
#include "ui/mainwindow/SpaceReclaimRules.h"
#include "ui/mainwindow/SpaceReclaimView.h"

#include <QVBoxLayout>

SpaceReclaimPanel::SpaceReclaimPanel(const ScanStore& scan, const CrossStoreOperations& operations,
                                     BackupMessageIDs backup, QWidget* parent)
    : QWidget(parent)
    , m_scan(scan)
    , m_operations(operations)
    , m_backup(std::move(backup))
    , m_updates(
          this, [this] { return currentFacts(); }, [this](const Facts& facts) { showFacts(facts); })
{
    setObjectName(QStringLiteral("spaceReclaimPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new SpaceReclaimView;
    layout->addWidget(m_view);
    m_sheetHost = new SheetHost(this, this);
    connect(m_view, &SpaceReclaimView::accountOpened, this, &SpaceReclaimPanel::openAccount);
    for (const QObject* store : m_scan.stores())
        m_updates.follow(store);
    // Brings in figures that exist already, without waiting for a store to change; showFacts needs
    // m_view, so this comes last.
    m_updates.update();
}

// Deleting the host in the body lets it go while the panel's members still exist; left to the base
// class as a child, it would go after them.
SpaceReclaimPanel::~SpaceReclaimPanel()
{
    // The sheet lies on the window, not on the panel: it goes with the panel.
    delete m_sheetHost;
    m_sheetHost = nullptr;
}

SpaceReclaimPanel::Facts SpaceReclaimPanel::currentFacts() const
{
    return {m_scan.space().usage(), m_scan.space().localTotalBytes()};
}

void SpaceReclaimPanel::showFacts(const Facts& facts)
{
    m_view->setUsage(facts.usage, facts.totalLocalBytes);
    setVisible(!facts.usage.isEmpty());
}

void SpaceReclaimPanel::openAccount(const SpaceAccountUsage& account)
{
    if (m_sheetHost->hasSheet())
        return;
    m_spaceDetailAccount = account;
    const QString prefix = account.accountPrefix;
    // The closing callback may run when the panel is gone; the guarded pointer then reads null and
    // the reset is skipped.
    QPointer<SpaceReclaimPanel> self = this;
    m_sheetHost->open(
        account.accountName, QSize(480, 560),
        [self] {
            if (self)
                self->m_spaceDetailAccount.reset();
        },
        [this, account, prefix]() -> QWidget* {
            // The lookup captures the operations object itself, not the panel, so it does not
            // depend on the panel's members.
            const CrossStoreOperations& operations = m_operations;
            const bool allArchived = SpaceReclaimRules::allArchived(m_scan.safety().accountLocalCounts(prefix));
            auto* sheet = new SpaceAccountDetailView(
                account,
                [&operations, prefix](const QString& senderKey) {
                    const QSet<QString> ids = operations.localMessageIDs(prefix, senderKey);
                    return QStringList(ids.cbegin(), ids.cend());
                },
                allArchived, m_scan.safety().accountPartialCount(prefix));
            connect(sheet, &SpaceAccountDetailView::closeRequested, this, &SpaceReclaimPanel::closeAccount);
            connect(sheet, &SpaceAccountDetailView::backupRequested, this, &SpaceReclaimPanel::backup);
            // A guarded pointer: it turns null by itself once the sheet is deleted, and so does
            // what detailSheet() returns.
            m_sheet = sheet;
            return sheet;
        });
}

void SpaceReclaimPanel::closeAccount()
{
    m_sheetHost->close();
    m_spaceDetailAccount.reset();
}

void SpaceReclaimPanel::backup(const QSet<QString>& ids)
{
    // The sheet goes first, so the confirmation window opens over the page.
    closeAccount();
    // An empty std::function would throw when called.
    if (m_backup)
        m_backup(ids);
}

SpaceAccountDetailView* SpaceReclaimPanel::detailSheet() const
{
    return m_sheet;
}
