/*
 * Links each background job to its receiver and, if given, to a slot. begin sets up the job's
 * state, workers post through the shared anchor, and isCurrent decides at delivery whether a
 * result still counts.
 */
#include "state/StateJobs.h"

#include <QtDebug>

namespace StateJobs {
namespace detail {

bool Anchor::post(std::function<void()> call)
{
    std::lock_guard lock(mutex);
    if (!receiver)
        return false;
    return QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

bool JobState::isCurrent() const
{
    if (!receiver || stop.stop_requested())
        return false;
    return !slot || slot->generation() == generation;
}

void logEscapedException(const char* what)
{
    qWarning("[Tarnwick][state] a background job ended with an error: %s", what);
}

} // namespace detail

JobHost::JobHost(QObject* receiver)
    : anchor_(std::make_shared<detail::Anchor>())
    , receiver_(receiver)
{
    anchor_->receiver = receiver;
}

JobHost::~JobHost()
{
    {
        std::lock_guard lock(anchor_->mutex);
        anchor_->receiver = nullptr;
    }
    hostStop_.request_stop();
}

std::shared_ptr<detail::JobState> JobHost::begin(JobSlot* slot)
{
    auto state = std::make_shared<detail::JobState>();
    state->anchor = anchor_;
    state->receiver = receiver_;
    // The copy shares one stop state with the original, so the callback need not hold the JobState
    // that owns it.
    std::stop_source jobStop = state->stop;
    state->hostStop = std::make_unique<std::stop_callback<std::function<void()>>>(
        hostStop_.get_token(), std::function<void()>([jobStop]() mutable { jobStop.request_stop(); }));
    if (slot) {
        // Cancelling first raises the generation, say from 4 to 5: the new job records 5, and the
        // old job's 4 no longer matches.
        slot->cancel();
        state->slot = slot;
        state->generation = slot->generation_;
        slot->current_ = state;
        slot->running_ = true;
    }
    return state;
}

void JobSlot::cancel()
{
    if (current_) {
        current_->stop.request_stop();
        current_.reset();
    }
    ++generation_;
    running_ = false;
}

} // namespace StateJobs
