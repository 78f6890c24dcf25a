#pragma once

#include "mailstore/ScanTypes.h"
#include "platform/Stoppable.h"

#include <functional>
#include <memory>
#include <optional>

namespace MailDataScanner {

// The producer's side of a scan stream: it sends batches into an unbounded
// queue (the producer never waits for the consumer) and learns from its
// Control whether the consumer has gone.
class BatchSink {
public:
    virtual ~BatchSink() = default;
    virtual void send(Batch batch) = 0;
    // Stopped when the consumer has gone: for the producer to hand on to the
    // blocking steps it calls (child processes, folder walks).
    virtual const Tasks::Control& control() const = 0;
};

// A stream of batches produced on a thread of its own. next() blocks for the
// next batch; after the last one it returns nothing, or throws the error the
// producer ended with.
//
// Destroying the stream (or cancel()) asks the producer to stop and never
// waits for it: a producer busy in a slow step (a locked index, a hanging
// child) must not freeze the thread that drops the stream, usually the GUI
// thread. The producer owns everything it uses, the queue included, so it
// may finish after the stream has gone; what it sends then is dropped.
class ScanStream {
public:
    using Producer = std::function<void(BatchSink&)>;

    explicit ScanStream(Producer producer);
    // producerEnded is called on the producer's thread once the producer has
    // returned (or thrown) and nothing of it runs any more: a hook for tests
    // that must see a dropped stream's producer end.
    ScanStream(Producer producer, std::function<void()> producerEnded);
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
};

} // namespace MailDataScanner
