#pragma once

#include "records/CorvaneModels.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace MailDataScanner {

// The parameters of one scan. The application state builds them right before
// the scan; the scan copies them into its producer.
struct ScanParameters {
    QString rootURL; // the mail folder: home + "Library/Mail"
    std::optional<int> maximumYear;
    QList<QString> accountURLPrefixes; // "imap://" + UUID each; empty: all accounts
    QMap<QString, QString> accountNamesByPrefix;
};

// One delivery of the scan stream.
struct Batch {
    int scannedCount = 0;
    int visitedCount = 0;
    QList<MailMessageRecord> records;
    QString timingLog;
    // How many the scan visits in all, when the index told it (0 otherwise).
    int totalCount = 0;
    // Every record's own message file was found as the reader made the
    // record (the index's rows without a file make no record; a walked file
    // is read): whoever wants to know which records have a file on this
    // machine need not test these again.
    bool filesFound = false;
    // Message files downloaded only in part ("<row id>.partial.emlx") the
    // walk came upon and left out, so far; the index's scan leaves them out
    // without counting them here (0).
    int partialCount = 0;
    // The same by account and year, ordered by account, then year.
    QList<PartialMessageCount> partialCounts;
    // Said when only the main file of the index could be read, so messages
    // the mail client wrote last may be missing from the scan; empty when the
    // index was read whole (or a walk read the files instead).
    QString indexReadInPartNote;
    // The index could not be used (there is no index file) and the folders
    // were walked instead: a walk lists only the messages with attachments,
    // so its batches are never the whole store.
    bool walkedFolders = false;
};

// Counters and seconds of one scan, shared by the steps of its producer.
class ScanTimingMetrics {
public:
    ScanTimingMetrics();

    QDateTime startedAt;
    double attachmentIndexSeconds = 0;
    double enumerationSeconds = 0;
    double readMessageSeconds = 0;
    double externalAttachmentLookupSeconds = 0;
    double envelopeIndexSeconds = 0;
    double pythonAttachmentSeconds = 0;
    double textAttachmentExtractSeconds = 0;
    int indexedAttachmentFolders = 0;
    int envelopeIndexedMessages = 0;
    int parsedMessages = 0;
    int matchedMessages = 0;
    int yearSkippedMessages = 0;
    int noAttachmentMessages = 0;
    int markerSkippedMessages = 0;
    int embeddedAttachmentCandidates = 0;
    int externalAttachmentHits = 0;
    int pythonAttachmentRequests = 0;

    // The one-line timing summary each batch carries.
    QString summary(int scanned, int visited, int matched, std::optional<double> uiSeconds = std::nullopt) const;
};

// Seconds on a monotonic clock; tests inject their own to drive the batch rule.
using ScanClock = std::function<double()>;
ScanClock steadyScanClock();

// Decides when the stream receives its next batch: 40 pending records, a
// tested count that is a multiple of 100, or a second since the last batch.
class BatchRule {
public:
    explicit BatchRule(ScanClock clock = steadyScanClock());

    // Starts the one-second clock (the producer's start, not the first batch).
    void start();
    void append(MailMessageRecord record) { pending_.append(std::move(record)); }
    bool shouldSend(int testedCount) const;
    bool secondHasPassed() const;
    // Takes the pending records and restarts the one-second clock.
    QList<MailMessageRecord> take();

private:
    ScanClock clock_;
    double lastSent_ = 0;
    QList<MailMessageRecord> pending_;
};

} // namespace MailDataScanner
