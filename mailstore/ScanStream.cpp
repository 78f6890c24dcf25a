#include "mailstore/ScanStream.h"

namespace MailDataScanner {

struct ScanStream::Channel final : BatchSink {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Batch> queue;
    bool finished = false;
    std::exception_ptr error;
    std::stop_token stop;

    void send(Batch batch) override
    {
        {
            std::lock_guard lock(mutex);
            if (stop.stop_requested())
                return;
            queue.push_back(std::move(batch));
        }
        ready.notify_one();
    }

    bool isCancelled() const override { return stop.stop_requested(); }

    void finish(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
            error = std::move(failure);
        }
        ready.notify_all();
    }
};

ScanStream::ScanStream(Producer producer)
    : channel_(std::make_shared<Channel>())
{
    thread_ = std::jthread([channel = channel_, producer = std::move(producer)](std::stop_token stop) {
        channel->stop = stop;
        std::exception_ptr failure;
        try {
            producer(*channel);
        } catch (...) {
            failure = std::current_exception();
        }
        channel->finish(failure);
    });
}

ScanStream::~ScanStream()
{
    cancel();
}

ScanStream::ScanStream(ScanStream&&) noexcept = default;

ScanStream& ScanStream::operator=(ScanStream&& other) noexcept
{
    if (this != &other) {
        cancel();
        channel_ = std::move(other.channel_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void ScanStream::cancel()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        if (channel_) {
            // A consumer in next() tests the stop request under the mutex:
            // notifying under it too keeps the wake-up from falling between
            // that test and the wait.
            std::lock_guard lock(channel_->mutex);
            channel_->ready.notify_all();
        }
    }
}

std::optional<Batch> ScanStream::next()
{
    if (!channel_)
        return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait(lock, [&] {
        return !channel_->queue.empty() || channel_->finished || thread_.get_stop_token().stop_requested();
    });
    if (!channel_->queue.empty() && !thread_.get_stop_token().stop_requested()) {
        Batch batch = std::move(channel_->queue.front());
        channel_->queue.pop_front();
        return batch;
    }
    if (channel_->error && !thread_.get_stop_token().stop_requested()) {
        std::exception_ptr error = std::exchange(channel_->error, nullptr);
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

} // namespace MailDataScanner
