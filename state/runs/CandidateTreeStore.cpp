#include "state/runs/CandidateTreeStore.h"

#include "platform/Tasks.h"
#include "state/runs/OrganizeTreeModel.h"

CandidateTreeStore::CandidateTreeStore(Source source, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_model(new OrganizeTreeModel(this))
{
}

CandidateTreeStore::~CandidateTreeStore() = default;

const OrganizeTree& CandidateTreeStore::tree() const
{
    return m_model->tree();
}

void CandidateTreeStore::inputsChanged()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    StateJobs::schedule(this, [](CandidateTreeStore* self) {
        self->m_refreshScheduled = false;
        self->refreshNow();
    });
}

void CandidateTreeStore::setStagedCandidates(std::optional<QList<MailMessageRecord>> candidates)
{
    m_staged = std::move(candidates);
    ++m_stagedGeneration;
    refreshNow();
}

void CandidateTreeStore::refreshNow()
{
    QString key = OrganizeCandidates::organizeYearSectionsSignature(m_source.key());
    if (m_staged)
        key += QStringLiteral("|staged ") + QString::number(m_stagedGeneration);
    if (m_hasKey && key == m_key)
        return;
    m_hasKey = true;
    m_key = std::move(key);

    // The candidate list and its grouping both take a while on a large scan:
    // the inputs are taken here (shared copies) and the work is done on the
    // user pool.
    std::optional<QList<MailMessageRecord>> staged = m_staged;
    std::optional<ArchiveCandidates::Inputs> inputs;
    if (!staged)
        inputs = m_source.candidates();
    const bool wasBuilding = isBuilding();
    StateJobs::start(
        m_jobs, &m_build, Tasks::userPool(),
        [staged = std::move(staged), inputs = std::move(inputs),
         accounts = m_source.accounts()](StateJobs::JobContext& job) {
            const Tasks::Control& control = job.control();
            return staged ? OrganizeCandidates::computeOrganizeYearSections(*staged, accounts, control)
                          : OrganizeCandidates::computeOrganizeYearSectionsFromInputs(*inputs, accounts, control);
        },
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
    Tasks::utilityPool().start([old = m_model->setTree(std::move(tree))]() {});
    emit buildingChanged();
    emit treeChanged();
}
