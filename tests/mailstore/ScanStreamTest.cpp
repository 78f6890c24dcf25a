/*
 * Tests the hand-over of batches from a producer callback to a reader that pulls them with next().
 * The callback sends through its sink and polls the sink's control for a stop; a second callback,
 * where given, runs once the producer has ended. The tests pin down the order of batches, how the
 * end or an error reaches the reader, and what cancelling or dropping the stream does to a
 * producer at work. Where a stream is dropped, the test waits for the end callback before the
 * locals captured by reference go.
 */
#include "mailstore/ScanStream.h"

#include "mailstore/IndexQueryRunners.h"
#include "support/FakeSqliteShell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace MailDataScanner;
using namespace std::chrono_literals;

TEST(ScanStream, DeliversEveryBatchInOrderThenEnds)
{
    ScanStream stream([](BatchSink& sink) {
        for (int i = 0; i < 500; ++i)
            sink.send(Batch{i, i, {}, {}});
    });
    for (int i = 0; i < 500; ++i) {
        const auto batch = stream.next();
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->scannedCount, i);
    }
    // The end is lasting: asking again gives an empty answer once more instead of blocking.
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_FALSE(stream.next().has_value());
}

TEST(ScanStream, ErrorArrivesAfterTheBatchesSentBeforeIt)
{
    ScanStream stream([](BatchSink& sink) {
        sink.send(Batch{1, 1, {}, {}});
        throw std::runtime_error("index locked");
    });
    ASSERT_TRUE(stream.next().has_value());
    // The exception waits behind the queued batch and is rethrown to the reader once; the call
    // after it reports a plain end.
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_FALSE(stream.next().has_value());
}

TEST(ScanStream, DroppingTheStreamCancelsTheProducer)
{
    std::atomic<bool> sawCancel{false};
    std::atomic<int> sentAfterFirst{0};
    std::promise<void> ended;
    {
        ScanStream stream(
            [&](BatchSink& sink) {
                sink.send(Batch{});
                while (!sink.control().stopRequested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sawCancel = true;
                // A send after the stop has to return normally: if it blocked or threw, the
                // counter below would stay 0.
                sink.send(Batch{});
                ++sentAfterFirst;
            },
            [&ended] { ended.set_value(); });
        ASSERT_TRUE(stream.next().has_value());
    }
    ended.get_future().wait();
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(sentAfterFirst, 1);
}

// The producer here cannot go on until the test lets it, after the stream is
// gone: a destructor that waited for it would never return.
TEST(ScanStream, DroppingTheStreamNeverWaitsForABusyProducer)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::promise<void> started;
    std::promise<bool> ended;
    // Both callbacks share ownership of the flag, so it lives as long as either of them does.
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    {
        ScanStream stream(
            [released, sawCancel, &started](BatchSink& sink) {
                sink.send(Batch{});
                started.set_value();
                released.wait();
                *sawCancel = sink.control().stopRequested();
                sink.send(Batch{});
            },
            [sawCancel, &ended] { ended.set_value(sawCancel->load()); });
        // Makes sure the producer is already inside its body, so that the drop meets a blocked
        // producer and not one yet to begin.
        started.get_future().wait();
    }
    release->set_value();
    EXPECT_TRUE(ended.get_future().get());
}

// A producer blocked in a slow shell query: the dropped stream's stop ends
// the child at once, and the producer ends on its own afterwards.
TEST(ScanStream, DroppingTheStreamEndsTheProducersShellQuery)
{
    Fixtures::FakeShellBehaviour slow;
    slow.sleepSeconds = 600;
    Fixtures::FakeSqliteShell shell(slow);
    // Child and deadline both run to 600 seconds, so a quick end can only come from the stop.
    shell.setPipedDeadline(600s);
    std::promise<IndexShell::Run::Outcome> outcome;
    std::promise<void> ended;
    {
        ScanStream stream(
            [&outcome](BatchSink& sink) {
                sink.send(Batch{});
                outcome.set_value(
                    IndexShell::runPiped({}, QStringLiteral("SELECT 1;"), QStringLiteral("/x/db"), sink.control()).outcome);
            },
            [&ended] { ended.set_value(); });
        ASSERT_TRUE(stream.next().has_value());
        // Recorded arguments prove that the child has started; a drop before that could stop the
        // run without any child to end.
        while (shell.recordedArguments().isEmpty())
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(outcome.get_future().get(), IndexShell::Run::Outcome::stopped);
    ended.get_future().wait();
}

TEST(ScanStream, BatchesQueuedBeforeTheCancelAreNotDelivered)
{
    std::promise<void> sent;
    std::promise<void> ended;
    ScanStream stream(
        [&sent](BatchSink& sink) {
            for (int i = 0; i < 3; ++i)
                sink.send(Batch{i, i, {}, {}});
            sent.set_value();
        },
        [&ended] { ended.set_value(); });
    // All three sends return with nobody reading, so the batches are already queued when cancel()
    // comes and must be discarded by it.
    sent.get_future().wait();
    stream.cancel();
    EXPECT_FALSE(stream.next().has_value());
    ended.get_future().wait();
}

TEST(ScanStream, CancelEndsNextWithoutFurtherBatches)
{
    ScanStream stream([](BatchSink& sink) {
        while (!sink.control().stopRequested())
            sink.send(Batch{});
    });
    ASSERT_TRUE(stream.next().has_value());
    stream.cancel();
    EXPECT_FALSE(stream.next().has_value());
}
