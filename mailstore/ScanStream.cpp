#include "mailstore/ScanStream.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace MailDataScanner {

struct ScanStream::Channel final : BatchSink {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Batch> queue;
    bool finished = false;
    std::exception_ptr error;
    std::stop_source stop;
    const Tasks::Control stopControl{stop.get_token()};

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

    const Tasks::Control& control() const override { return stopControl; }

    void finish(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
            error = std::move(failure);
            if (stop.stop_requested())
                queue.clear();
        }
        ready.notify_all();
    }
};

ScanStream::ScanStream(Producer producer)
    : ScanStream(std::move(producer), {})
{
}

ScanStream::ScanStream(Producer producer, std::function<void()> producerEnded)
    : channel_(std::make_shared<Channel>())
{
    // The thread holds the channel and the producer by value and is never
    // joined: the stream only ever asks it to stop.
    std::thread([channel = channel_, producer = std::move(producer), ended = std::move(producerEnded)]() mutable {
        std::exception_ptr failure;
        try {
            producer(*channel);
        } catch (...) {
            failure = std::current_exception();
        }
        // The producer's own state (a worker session, file handles) is
        // released here, before the end is reported.
        producer = nullptr;
        channel->finish(failure);
        channel.reset();
        if (ended)
            ended();
    }).detach();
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
    }
    return *this;
}

void ScanStream::cancel()
{
    if (!channel_)
        return;
    // Outside the mutex: the request runs the producer's stop callbacks.
    channel_->stop.request_stop();
    // A consumer in next() tests the stop request under the mutex: notifying
    // under it keeps the wake-up from falling between that test and the wait.
    std::lock_guard lock(channel_->mutex);
    channel_->queue.clear();
    channel_->ready.notify_all();
}

std::optional<Batch> ScanStream::next()
{
    if (!channel_)
        return std::nullopt;
    Channel& channel = *channel_;
    std::unique_lock lock(channel.mutex);
    channel.ready.wait(lock, [&] {
        return !channel.queue.empty() || channel.finished || channel.stop.stop_requested();
    });
    if (channel.stop.stop_requested())
        return std::nullopt;
    if (!channel.queue.empty()) {
        Batch batch = std::move(channel.queue.front());
        channel.queue.pop_front();
        return batch;
    }
    if (channel.error) {
        std::exception_ptr error = std::exchange(channel.error, nullptr);
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

} // namespace MailDataScanner
