#pragma once

#include "state/runs/OrganizeCandidates.h"
#include "state/StateJobs.h"

#include <QObject>

#include <optional>

class OrganizeTreeModel;

// The runs side's candidate tree: the candidates the runs store published,
// grouped on the user pool whenever the tree's change key moves, and shown
// through the item model the archiving page takes. Reading the tree never
// starts work; a new tree keeps the ticks.
class CandidateTreeStore final : public QObject {
    Q_OBJECT
public:
    // The candidates as the runs store published them: their positions
    // (ascending) in the list they were worked out from, the key the tree is
    // built again on, and the accounts its sections are named after.
    struct Candidates {
        OrganizeCandidates::SignatureInputs key;
        QList<MailMessageRecord> list;
        QList<qsizetype> positions;
        QList<MailDataScanner::MailAccount> accounts;
    };

    explicit CandidateTreeStore(QObject* parent = nullptr);
    ~CandidateTreeStore() override;

    const OrganizeTree& tree() const;
    // The tree with the user's ticks, for the page's tree view.
    OrganizeTreeModel* model() const { return m_model; }
    // True while a build runs; the tree published is the previous one.
    bool isBuilding() const { return m_build.isRunning(); }
    int runningJobCount() const { return m_jobs.runningCount(); }

    // Starts a build when the key moved since the tree shown, else does
    // nothing. The list is let go of as soon as the build is done with it:
    // held here, it would be copied whole when its owner replaces one record
    // in place.
    void setCandidates(Candidates candidates);

    // A scene of its own instead of the published candidates (tests and the
    // screenshot tool); none goes back to them (candidatesWanted asks for them).
    void setStagedCandidates(std::optional<QList<MailMessageRecord>> candidates);
    const std::optional<QList<MailMessageRecord>>& stagedCandidates() const { return m_staged; }

signals:
    void treeChanged();
    void buildingChanged();
    // A staged scene ended: the tree needs the published candidates again.
    void candidatesWanted();

private:
    template <typename Work>
    void build(QString key, Work work);
    void apply(OrganizeTree tree);

    OrganizeTreeModel* m_model = nullptr;
    std::optional<QList<MailMessageRecord>> m_staged;
    quint64 m_stagedGeneration = 0;
    // The key of the candidates last given, and of the tree built or being built.
    QString m_candidatesKey;
    std::optional<QString> m_builtKey;
    // The accounts last given, which also name a staged scene's sections.
    QList<MailDataScanner::MailAccount> m_accounts;
    StateJobs::JobHost m_jobs {this};
    StateJobs::JobSlot m_build;
};
