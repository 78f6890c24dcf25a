// Archiving runs; the body-text repair that follows them is the library's.
#include "state/CorvaneViewModel.h"

#include "archive/MailEmailArchiver.h"
#include "archive/MailEmailArchiverWrites.h"
#include "platform/Localization.h"
#include "platform/Tasks.h"

void CorvaneViewModel::setEmailArchiveProgress(const std::optional<EmailArchiveProgress>& progress)
{
    publish(m_emailArchiveProgress, progress, &CorvaneViewModel::emailArchiveProgressChanged);
}

// The checks run before a run is begun, so a refusal leaves nothing to undo; it calls done at
// once, before this method returns. Otherwise done is called from finishArchiveRun when the worker
// has ended.
void CorvaneViewModel::archiveSelectedEmails(std::function<void(ArchiveRunOutcome)> done)
{
    const auto refuse = [&done](ArchiveRunError error) { done(ArchiveRunOutcome{std::nullopt, std::move(error)}); };
    if (m_archiveRuns.isActive())
        return refuse(ArchiveRunError(ArchiveRunError::Case::alreadyRunning));
    if (!transferDestinationURL())
        return refuse(ArchiveRunError(ArchiveRunError::Case::noDestination));
    const QList<MailMessageRecord> selection = selectedArchiveMessages();
    if (selection.isEmpty())
        return refuse(ArchiveRunError(ArchiveRunError::Case::nothingSelected));
    const QString destination = *transferDestinationURL();
    if (const std::optional<QString> shortfall = ArchiveCapacity::archiveCapacityShortfall(selection, destination))
        return refuse(ArchiveRunError(ArchiveRunError::Case::insufficientSpace, *shortfall));

    // Dereferenced without a test, relying on the isActive check above. Keep anything that could
    // start another run out from between the two.
    const int run = *m_archiveRuns.begin();
    setEmailArchiveProgress(EmailArchiveProgress{0, int(selection.size()), std::nullopt,
                                                 ArchiveRuns::preparingText(selection.size())});
    // The ids are all that the end of the run needs from the selection: they go into the signature
    // of the repair.
    QStringList selectedIDs;
    for (const MailMessageRecord& message : selection)
        selectedIDs << message.id;

    // The run keeps no slot: a cancel must not drop its end, which is what
    // frees the archive action again. Its own stop source is what a cancel
    // and the object's tear-down both reach.
    auto stop = std::make_shared<std::stop_source>();
    // Shared by the member and the worker, so the source outlives the reset in finishArchiveRun
    // for as long as the worker's closure holds it.
    m_archiveRunStop = stop;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [selection, destination, run, stop](StateJobs::JobContext& job) -> ArchiveRunOutcome {
            // Passes a stop of the job on to the run's own source, whose token the archiver
            // watches. If the job was stopped before this line, the callback fires immediately; it
            // is unregistered when the worker function returns.
            std::stop_callback forward(job.control().stop, [stop] { stop->request_stop(); });
            try {
                const EmailArchiveRunResult result = MailEmailArchiver::archive(
                    selection, destination,
                    [&job, run](const EmailArchiveProgress& progress) {
                        // The run is tested on delivery, not on sending: a report still queued
                        // when the run is cancelled must not bring the progress card back.
                        job.post<CorvaneViewModel>([run, progress](CorvaneViewModel* self) {
                            if (self->m_archiveRuns.accepts(run))
                                self->setEmailArchiveProgress(progress);
                        });
                    },
                    Tasks::Control{stop->get_token()});
                return {result, std::nullopt};
            } catch (const MailEmailArchiver::ArchiveLocationError& error) {
                // Both kinds of archiver error become an outcome without a result, so they reach
                // done by the same path as a success.
                return {std::nullopt, ArchiveRunError(ArchiveRunError::Case::writerFailed, error.description())};
            } catch (const MailEmailArchiver::ArchiveError& error) {
                return {std::nullopt, ArchiveRunError(ArchiveRunError::Case::writerFailed, error.description())};
            }
        },
        [this, run, destination, selectedIDs, done = std::move(done)](ArchiveRunOutcome outcome) {
            finishArchiveRun(run, destination, selectedIDs, std::move(outcome), done);
        });
}

// The common end of a run, whether it succeeded, failed or was cancelled. The progress test has to
// come before end(run), while the run can still be recognised as the current one.
void CorvaneViewModel::finishArchiveRun(int run, const QString& destination, const QStringList& selectedIDs,
                                        ArchiveRunOutcome outcome, const std::function<void(ArchiveRunOutcome)>& done)
{
    // Only this run's progress is cleared: after a cancel the card is gone
    // already, and nothing of another run is shown while this one is active.
    if (m_archiveRuns.accepts(run))
        setEmailArchiveProgress(std::nullopt);
    m_archiveRuns.end(run);
    m_archiveRunStop.reset();
    if (outcome.result) {
        // The index is reloaded and the selection pruned for every result, even one with no
        // archived messages; the repair needs at least one. An error skips all three.
        loadEmailArchiveIndex(true);
        if (outcome.result->archivedCount >= 1)
            m_library->scheduleBodyTextIndexRepair({destination}, outcome.result->archivedCount,
                                        ArchiveRuns::repairSignature(destination, selectedIDs));
        pruneArchiveSelection();
    }
    // The archive action depends on isArchivingEmails, which just changed.
    emit emailArchiveProgressChanged();
    emit changed();
    // Called last, when the run is closed and the signals are out, so the callback meets the
    // settled state. The outcome is moved away here and must not be read afterwards.
    if (done)
        done(std::move(outcome));
}

// Only asks the worker to stop; the run is closed later by finishArchiveRun. The run is marked as
// cancelled before the progress is cleared, so that reports still under way are turned down and
// the card stays gone.
void CorvaneViewModel::cancelEmailArchive()
{
    if (!m_archiveRuns.isActive())
        return;
    m_archiveRuns.cancel();
    if (m_archiveRunStop)
        m_archiveRunStop->request_stop();
    setEmailArchiveProgress(std::nullopt);
}
