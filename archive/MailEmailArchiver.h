#pragma once

#include "archive/MailEmailArchiverWrites.h"
#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

// The archive writer: exports the selected messages of the mail client's store
// as verified ".eml" copies into one archive location and records each copy in
// the location's "archive-index.json". Its other concerns live beside it:
// identity and paths, extraction and grouping, durable writes, the index file.
namespace MailEmailArchiver {

// Called before the run goes on; the caller publishes the report where it likes.
using ProgressCallback = std::function<void(const EmailArchiveProgress&)>;

// Knobs that tests turn down; the defaults are the product's.
struct RunOptions {
    std::chrono::milliseconds writeTimeout = MailEmailArchiver::writeTimeout;
    std::chrono::milliseconds progressInterval{1000};
    // The index is saved during the run as well: once the first copies are
    // verified, then again and again, so a crash leaves only the last few
    // seconds' records unlisted (and those in the run's journal, for the next
    // run or library load to register). Saves after the first are at least
    // this far apart, and twenty times as far apart as the last save took,
    // which keeps the cost of rewriting a large index to a twentieth of the
    // run, but never further apart than the maximum.
    std::chrono::milliseconds minimumSaveInterval{2000};
    std::chrono::milliseconds maximumSaveInterval{5000};
    // Copies on their way to storage at once. Their flushes overlap, which
    // lets the file system commit several in one go, while the next messages
    // are read; records are still made strictly in message order.
    int writesInFlight = 4;
    // Bytes of those copies held at once; more are first committed, so a run
    // over very large messages holds about two of them, not four.
    qint64 bytesInFlight = qint64(128) << 20;
    // A message file larger than this is not read: it fails with its reason.
    qint64 messageFileByteLimit = qint64(2) << 30;
    // How long a run waits for another run into the same location to end
    // before it is refused.
    std::chrono::milliseconds locationLockWait{30000};
    // Tests only. Runs on the writing thread after a copy is written and
    // before it is read back, where a failing disk would change it.
    BackgroundWrite::PathHook beforeReadBack;
    // Tests only. Runs when a save has read the index file and is about to
    // replace it, the moment another writer must not slip into.
    std::function<void()> beforeIndexReplaced;
};

// Archives the messages into the location at `root`, in order. Up to
// `writesInFlight` copies are written at once; each is recorded only after it
// has been flushed and read back, in message order. Messages the index
// already holds are skipped: by Message-ID, or, for a content key, only when
// their copies are the ones archived under it; a distinct message of a taken
// content key is archived as key + "#v" + n. A failure of one message becomes
// a failure entry. A stop request is honoured between messages and ends the run with
// what was done, copies already under way included. One run at a time writes
// a location: a second one waits for the first (a stop request ends the wait
// as a cancelled run) and is refused after `locationLockWait`. The index is
// saved merged with what its file holds by then, and only when something
// changed; a final save that fails leaves the copies in place and is reported
// in the result's indexSaveFailure. Throws ArchiveLocationError when the root
// cannot be made, its index cannot be read, or another run keeps the location.
EmailArchiveRunResult archive(const QList<MailMessageRecord>& messages, const QString& root,
                              const ProgressCallback& progress, const Tasks::Control& control = {},
                              const RunOptions& options = {});

} // namespace MailEmailArchiver
