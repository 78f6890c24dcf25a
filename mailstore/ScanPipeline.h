#pragma once

#include "mailstore/ScanStream.h"
#include "mailstore/ScanTypes.h"

namespace MailDataScanner {

// Starts a scan of the mail store on a thread of its own and returns its
// stream of batches. Index mode when the mail client's index can be read;
// otherwise the mail folder is walked. The first batch carries no records and
// arrives before any message is handled; the stream ends after the final
// batch, or with the scan's error (MailIndexQueryError, or the read error of
// a message file in walk mode). Destroying the stream cancels the scan.
ScanStream scanBatches(const ScanParameters& parameters);

// The same scan with an injected clock for the batch rule (tests).
ScanStream scanBatches(const ScanParameters& parameters, ScanClock clock);

// Message files handled concurrently in index mode; results keep index order.
inline constexpr int scanChunkSize = 160;

} // namespace MailDataScanner
