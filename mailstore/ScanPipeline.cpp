#include "mailstore/ScanPipeline.h"

#include "worker/MailWorkerClient.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexedMessages.h"
#include "mailstore/MailAttachmentFileLocator.h"
#include "mailstore/MessageFile.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/RecordBuilding.h"
#include "platform/Localization.h"
#include "records/MessageYear.h"
#include "platform/SystemErrors.h"
#include "platform/Tasks.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>

namespace MailDataScanner {
namespace {

void printScanDone(const QString& timingLine)
{
    const QByteArray line = (QStringLiteral("[Tarnwick][scan-done] ") + timingLine + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

double elapsedSeconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

class Producer {
public:
    Producer(ScanParameters parameters, ScanClock clock, BatchSink& sink)
        : parameters_(std::move(parameters))
        , rule_(std::move(clock))
        , sink_(sink)
    {
    }

    void run()
    {
        rule_.start();
        // A consumer that goes away ends the index query's shell at once.
        const Tasks::Control& control = sink_.control();
        Tasks::Stoppable<std::optional<IndexedMessageFiles>> indexedOrStop = indexedMessages(
            parameters_.rootURL, parameters_.maximumYear, parameters_.accountURLPrefixes, timing_, control);
        if (indexedOrStop.wasStopped() || sink_.control().stopRequested())
            return;
        std::optional<IndexedMessageFiles>& indexed = *indexedOrStop;

        QElapsedTimer clock;
        clock.start();
        Tasks::Stoppable<MailAttachmentFileLocator::Index> attachmentIndex = indexed
            ? MailAttachmentFileLocator::makeIndex(indexed->messageFiles, control)
            : MailAttachmentFileLocator::makeIndex(parameters_.rootURL, control);
        if (attachmentIndex.wasStopped())
            return;
        attachmentIndex_ = std::move(*attachmentIndex);
        timing_.attachmentIndexSeconds = elapsedSeconds(clock);
        timing_.indexedAttachmentFolders = attachmentIndex_.messageFolderCount();

        if (!indexed) {
            try {
                worker_ = std::make_unique<MailWorkerClient::Session>();
            } catch (const std::exception&) {
                worker_.reset();
            }
        }

        if (indexed)
            indexReadInPartNote_ = indexed->readInPartNote;
        walked_ = !indexed;
        sink_.send(Batch {0, 0, {}, timing_.summary(0, 0, 0), 0, true, 0, {}, indexReadInPartNote_, walked_});

        if (indexed) {
            if (!runIndexMode(*indexed))
                return;
            finish(processed_, processed_);
        } else {
            try {
                if (!runWalkMode()) {
                    closeWorker();
                    return;
                }
            } catch (...) {
                closeWorker();
                throw;
            }
            finish(scanned_, visited_);
            closeWorker();
        }
    }

private:
    void finish(int scanned, int visited)
    {
        const QString line = timing_.summary(scanned, visited, timing_.matchedMessages);
        printScanDone(line);
        sink_.send(Batch {scanned, visited, rule_.take(), line, total_, true, partial_, partialCounts(),
                          indexReadInPartNote_, walked_});
    }

    void closeWorker()
    {
        if (worker_) {
            worker_->close();
            worker_.reset();
        }
    }

    void sendBatch(int scanned, int visited)
    {
        const QString line = timing_.summary(scanned, visited, timing_.matchedMessages);
        sink_.send(Batch {scanned, visited, rule_.take(), line, total_, true, partial_, partialCounts(),
                          indexReadInPartNote_, walked_});
    }

    // False when the consumer went away.
    bool runIndexMode(IndexedMessageFiles& indexed)
    {
        const QList<QString>& files = indexed.messageFiles;
        total_ = int(files.size());
        IndexedMessageCandidate* const rows = indexed.candidates.data(); // detached here, before any work item
        std::vector<MailboxFacts> mailboxes;
        mailboxes.reserve(static_cast<size_t>(indexed.mailboxURLs.size()));
        const QString store = mailIndexStoreIdentity(parameters_.rootURL);
        for (const QString& url : indexed.mailboxURLs) {
            mailboxes.push_back(mailboxFacts(url, parameters_.accountNamesByPrefix));
            mailboxes.back().indexStore = store;
        }
        for (qsizetype start = 0; start < files.size(); start += scanChunkSize) {
            if (sink_.control().stopRequested())
                return false;
            const qsizetype end = std::min<qsizetype>(start + scanChunkSize, files.size());
            QElapsedTimer clock;
            clock.start();
            // Each work item writes only its own slot, so the outcomes come out
            // in index order whatever order the threads finish in.
            std::vector<ParseOutcome> outcomes(static_cast<size_t>(end - start));
            Tasks::parallelFor(Tasks::userPool(), end - start, [&](qsizetype offset) {
                const qsizetype position = start + offset;
                outcomes[static_cast<size_t>(position - start)] = outcomeFor(files.at(position), rows[position],
                    mailboxes[static_cast<size_t>(indexed.mailboxOfFile.at(position))]);
            });
            timing_.enumerationSeconds += elapsedSeconds(clock);

            for (ParseOutcome& outcome : outcomes) {
                processed_ += 1;
                timing_.parsedMessages += 1;
                switch (outcome.kind) {
                case ParseOutcome::Kind::record:
                    timing_.matchedMessages += 1;
                    rule_.append(std::move(*outcome.record));
                    break;
                case ParseOutcome::Kind::skippedByYear:
                    timing_.yearSkippedMessages += 1;
                    break;
                case ParseOutcome::Kind::noAttachment:
                    timing_.noAttachmentMessages += 1;
                    break;
                }
                if (rule_.shouldSend(processed_))
                    sendBatch(processed_, processed_);
            }
        }
        return true;
    }

    // Each position is handled by exactly one work item, which takes its row
    // out of the index result: the row is not needed again, and its texts are
    // then released on the work item's thread instead of all at the end.
    ParseOutcome outcomeFor(const QString& file, IndexedMessageCandidate& row, const MailboxFacts& mailbox) const
    {
        const IndexedMessageCandidate candidate = std::move(row);
        try {
            return parseIndexedMessage(file, parameters_.rootURL, candidate, candidate.attachmentNames,
                attachmentIndex_, parameters_.accountNamesByPrefix, nullptr, &mailbox);
        } catch (...) {
            return ParseOutcome::noAttachment();
        }
    }

    // False when the consumer went away.
    bool runWalkMode()
    {
        if (!QFileInfo(parameters_.rootURL).isDir())
            throw MessageFileReadError(parameters_.rootURL,
                Platform::fileOpenFailureText(QFileInfo(parameters_.rootURL).fileName(), ENOENT));
        // Folders are walked by hand so that "Attachments" folders are never
        // entered; hidden entries are skipped like the platform's enumerator.
        QList<QString> folders{parameters_.rootURL};
        while (!folders.isEmpty()) {
            const QString folder = folders.takeLast();
            QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            QList<QString> subfolders;
            while (entries.hasNext()) {
                QElapsedTimer clock;
                clock.start();
                const QString path = entries.next();
                const QFileInfo info = entries.fileInfo();
                if (info.isDir() && !info.isSymLink()) {
                    if (info.fileName() != QStringLiteral("Attachments"))
                        subfolders.append(path);
                    timing_.enumerationSeconds += elapsedSeconds(clock);
                    continue;
                }
                if (info.suffix().compare(QStringLiteral("emlx"), Qt::CaseInsensitive) != 0) {
                    timing_.enumerationSeconds += elapsedSeconds(clock);
                    continue;
                }
                if (!(isPartialMessageFile(info.fileName()) ? consumePartialMessage(path, info, clock)
                                                            : consumeMessage(path, clock)))
                    return false;
            }
            // Depth first, in the order the folder listed its children.
            std::reverse(subfolders.begin(), subfolders.end());
            folders.append(subfolders);
        }
        return true;
    }

    // The walk step for one message file. False when the scan was cancelled.
    bool consumeMessage(const QString& file, const QElapsedTimer& started)
    {
        if (sink_.control().stopRequested())
            return false;
        visited_ += 1;
        ParseOutcome outcome;
        try {
            outcome = parseMessage(file, parameters_.rootURL, parameters_.maximumYear, &attachmentIndex_,
                std::nullopt, parameters_.accountNamesByPrefix, &timing_, worker_.get());
        } catch (const std::bad_alloc&) {
            // One message too large to hold fails alone, not the whole scan.
            outcome = ParseOutcome::noAttachment();
        }
        timing_.enumerationSeconds += elapsedSeconds(started);
        if (outcome.kind == ParseOutcome::Kind::skippedByYear) {
            if (rule_.secondHasPassed())
                sendBatch(scanned_, visited_);
            return true;
        }
        scanned_ += 1;
        if (outcome.kind == ParseOutcome::Kind::record)
            rule_.append(std::move(*outcome.record));
        if (rule_.shouldSend(scanned_))
            sendBatch(scanned_, visited_);
        return true;
    }

    // A message whose attachments stayed on the server: an archived copy of
    // it would hold only their headers, and would pass for the message. It
    // is counted instead of listed, as the index's scan leaves such rows out;
    // a whole file of the same row beside it (the message downloaded later)
    // is the message, listed from its own entry. Its header is read for its
    // date and account, by which a listed message's are taken: a date-based
    // delete in the mail client would take it with no copy kept, and the
    // deletion-safety verdict of its year must say so. False when the scan
    // was cancelled.
    bool consumePartialMessage(const QString& file, const QFileInfo& info, const QElapsedTimer& started)
    {
        if (sink_.control().stopRequested())
            return false;
        visited_ += 1;
        const QString name = info.fileName();
        const QString whole = info.absolutePath() + QLatin1Char('/')
            + name.left(name.size() - partialFileSuffix().size()) + name.right(5);
        bool counted = !QFileInfo::exists(whole);
        if (counted) {
            // One whose header cannot be read is counted, under no year,
            // rather than left unmentioned.
            MessageDateAndAccount facts;
            try {
                facts = messageDateAndAccount(file, parameters_.accountNamesByPrefix);
            } catch (...) {
                if (const auto account = accountInfo(file, parameters_.accountNamesByPrefix))
                    facts.accountIdentifier = account->first;
            }
            const int year = MessageYear::of(facts.date);
            // A scan limited to years leaves out what it would leave out of
            // a whole message: the undated, and those after the limit.
            if (parameters_.maximumYear && (year == MessageYear::none || year > *parameters_.maximumYear)) {
                counted = false;
                timing_.yearSkippedMessages += 1;
            } else {
                partialByAccount_[facts.accountIdentifier.value_or(QString())][year] += 1;
            }
        }
        timing_.enumerationSeconds += elapsedSeconds(started);
        if (counted)
            partial_ += 1;
        if (rule_.secondHasPassed())
            sendBatch(scanned_, visited_);
        return true;
    }

    // The partial messages counted so far, by account (the empty key: none),
    // then year, in that order.
    QList<PartialMessageCount> partialCounts() const
    {
        QList<PartialMessageCount> counts;
        for (const auto& [account, years] : partialByAccount_)
            for (const auto& [year, count] : years)
                counts.append({account.isEmpty() ? std::nullopt : std::optional<QString>(account), year, count});
        return counts;
    }

    static const QString& partialFileSuffix()
    {
        static const QString suffix = QStringLiteral(".partial.emlx");
        return suffix;
    }

    static bool isPartialMessageFile(const QString& name)
    {
        return name.size() > partialFileSuffix().size() && name.endsWith(partialFileSuffix(), Qt::CaseInsensitive);
    }

    ScanParameters parameters_;
    BatchRule rule_;
    BatchSink& sink_;
    ScanTimingMetrics timing_;
    MailAttachmentFileLocator::Index attachmentIndex_;
    std::unique_ptr<MailWorkerClient::Session> worker_;
    int processed_ = 0;
    int scanned_ = 0;
    int visited_ = 0;
    int partial_ = 0;
    std::map<QString, std::map<int, int>> partialByAccount_;
    int total_ = 0;
    // Every batch says how the index was read, the last one too, and
    // whether the folders were walked instead.
    QString indexReadInPartNote_;
    bool walked_ = false;
};

} // namespace

ScanStream scanBatches(const ScanParameters& parameters)
{
    return scanBatches(parameters, steadyScanClock());
}

ScanStream scanBatches(const ScanParameters& parameters, ScanClock clock)
{
    return ScanStream([parameters, clock = std::move(clock)](BatchSink& sink) {
        Producer producer(parameters, clock, sink);
        producer.run();
    });
}

} // namespace MailDataScanner
