#pragma once

#include "mailstore/ScanTypes.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace MailDataScanner {

// The producer's side of a scan stream: it sends batches into an unbounded
// queue (the producer never waits for the consumer) and asks whether the
// consumer has gone.
class BatchSink {
public:
    virtual ~BatchSink() = default;
    virtual void send(Batch batch) = 0;
    virtual bool isCancelled() const = 0;
};

// A stream of batches produced on a thread of its own. next() blocks for the
// next batch; after the last one it returns nothing, or throws the error the
// producer ended with. Destroying the stream cancels the producer and waits for
// it, so no batch is produced for a consumer that has gone.
class ScanStream {
public:
    using Producer = std::function<void(BatchSink&)>;

    explicit ScanStream(Producer producer);
    ~ScanStream();
    ScanStream(ScanStream&&) noexcept;
    ScanStream& operator=(ScanStream&&) noexcept;
    ScanStream(const ScanStream&) = delete;
    ScanStream& operator=(const ScanStream&) = delete;

    std::optional<Batch> next();
    // Asks the producer to stop at its next check; next() then returns nothing.
    void cancel();

private:
    struct Channel;
    std::shared_ptr<Channel> channel_;
    std::jthread thread_;
};

} // namespace MailDataScanner
