#include "mailstore/ScanStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace MailDataScanner;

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
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_FALSE(stream.next().has_value());
}

TEST(ScanStream, DroppingTheStreamCancelsTheProducer)
{
    std::atomic<bool> sawCancel{false};
    std::atomic<int> sentAfterFirst{0};
    {
        ScanStream stream([&](BatchSink& sink) {
            sink.send(Batch{});
            while (!sink.isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = true;
            sink.send(Batch{});
            ++sentAfterFirst;
        });
        ASSERT_TRUE(stream.next().has_value());
    }
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(sentAfterFirst, 1);
}

TEST(ScanStream, CancelEndsNextWithoutFurtherBatches)
{
    ScanStream stream([](BatchSink& sink) {
        while (!sink.isCancelled())
            sink.send(Batch{});
    });
    ASSERT_TRUE(stream.next().has_value());
    stream.cancel();
    EXPECT_FALSE(stream.next().has_value());
}
