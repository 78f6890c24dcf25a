#include "state/runs/CandidateTreeStore.h"

#include "platform/Tasks.h"
#include "state/runs/OrganizeTreeModel.h"

CandidateTreeStore::CandidateTreeStore(QObject* parent) : QObject(parent), m_model(new OrganizeTreeModel(this)) { }

CandidateTreeStore::~CandidateTreeStore() = default;

const OrganizeTree& CandidateTreeStore::tree() const
{
    return m_model->tree();
}

void CandidateTreeStore::setCandidates(Candidates candidates)
{
    m_candidatesKey = OrganizeCandidates::organizeYearSectionsSignature(candidates.key);
    m_accounts = candidates.accounts;
    // A staged scene stands until it ends; the candidates are asked for again then.
    if (m_staged || m_builtKey == m_candidatesKey)
        return;
    // Grouping 100,000 candidates takes a while: it runs on the user pool
    // over shared copies of the list and the positions.
    build(m_candidatesKey, [list = std::move(candidates.list), positions = std::move(candidates.positions),
                            accounts = std::move(candidates.accounts)](const Tasks::Control& control) {
        return OrganizeCandidates::computeOrganizeYearSectionsAt(list, positions, accounts, control);
    });
}

void CandidateTreeStore::setStagedCandidates(std::optional<QList<MailMessageRecord>> candidates)
{
    m_staged = std::move(candidates);
    ++m_stagedGeneration;
    if (!m_staged) {
        // The tree shown is the scene's: the candidates given next are built
        // whatever their key.
        const bool wasBuilding = isBuilding();
        m_builtKey.reset();
        m_build.cancel();
        emit candidatesWanted();
        if (wasBuilding && !isBuilding())
            emit buildingChanged();
        return;
    }
    build(m_candidatesKey + QStringLiteral("|staged ") + QString::number(m_stagedGeneration),
          [staged = *m_staged, accounts = m_accounts](const Tasks::Control& control) {
              return OrganizeCandidates::computeOrganizeYearSections(staged, accounts, control);
          });
}

template <typename Work>
void CandidateTreeStore::build(QString key, Work work)
{
    m_builtKey = std::move(key);
    const bool wasBuilding = isBuilding();
    StateJobs::start(
        m_jobs, &m_build, Tasks::userPool(),
        [work = std::move(work)](StateJobs::JobContext& job) { return work(job.control()); },
        [this](Tasks::Stoppable<OrganizeTree> tree) {
            if (tree)
                apply(*std::move(tree));
            else
                emit buildingChanged();
        });
    if (!wasBuilding)
        emit buildingChanged();
}

void CandidateTreeStore::apply(OrganizeTree tree)
{
    // The tree it replaces holds a set of ids per folder: freed on the pool.
    Tasks::releaseOnPool(m_model->setTree(std::move(tree)));
    emit buildingChanged();
    emit treeChanged();
}
