#pragma once

// A stand-in for the mail store reader: the scan takes the batches given
// here, in order, instead of reading a mail folder.
#include "mailstore/IndexAccess.h"
#include "mailstore/ScanStream.h"
#include "mailstore/ScanTypes.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace StateTests {

// A reader that hands over the given batches and then ends with `error`.
inline std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)>
scriptedScanner(QList<MailDataScanner::Batch> batches, std::optional<QString> error = std::nullopt)
{
    return [batches, error](const MailDataScanner::ScanParameters&) {
        return MailDataScanner::ScanStream([batches, error](MailDataScanner::BatchSink& sink) {
            for (const auto& batch : batches)
                sink.send(batch);
            if (error)
                throw MailDataScanner::MailIndexQueryError::queryFailed(*error);
        });
    };
}

inline MailDataScanner::Batch batchOf(QList<MailMessageRecord> records, int scanned, int visited)
{
    MailDataScanner::Batch batch;
    batch.records = std::move(records);
    batch.scannedCount = scanned;
    batch.visitedCount = visited;
    batch.timingLog = QStringLiteral("timing");
    return batch;
}

} // namespace StateTests
