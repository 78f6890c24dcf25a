#pragma once

#include "mailstore/ScanTypes.h"
#include "platform/Stoppable.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace MailDataScanner {

// One row of the scan's index query.
struct IndexedMessageCandidate {
    qint64 rowID = 0;
    QString mailboxURL;
    QStringList attachmentNames;
    QString subject;
    QString senderName;
    QString senderAddress;
    QString recipients;
    qint64 timestamp = 0;
    qint64 size = 0;
    QString messageIDHeader;
    qint64 indexMessageID = 0; // the index's own number of the message; 0 for none

    bool operator==(const IndexedMessageCandidate&) const = default;
};

// The message files the index lists and that exist on disk, in query order,
// each with its index row at the same position (a file's attachment names are
// those of its row). The scan reads the rows by position; with a hundred
// thousand files, maps keyed by path cost more than the rest of the lookup.
struct IndexedMessageFiles {
    QList<QString> messageFiles;
    QList<IndexedMessageCandidate> candidates;
    // The rows' distinct mailbox URLs, and for each file the position of its
    // row's mailbox URL there: what depends on the mailbox alone is then
    // worked out once per mailbox.
    QList<QString> mailboxURLs;
    QList<qsizetype> mailboxOfFile;
    // Said when only the index's main file could be read (a copy taken while
    // the mail client wrote, and no room for a private copy of it): what the
    // mail client wrote last may be missing. Empty when it was read whole.
    QString readInPartNote;

    // The row of a file, and its attachment names (a search through the list).
    std::optional<IndexedMessageCandidate> candidate(const QString& file) const;
    std::optional<QStringList> operator[](const QString& file) const;
};

// The statement of the scan's index query, exactly as the shell receives it.
QString indexedMessageCandidatesSQL(bool hasMessageIdHeader, std::optional<qint64> cutoffSeconds,
    const QList<QString>& accountURLPrefixes, bool requireIndexedAttachments);

// Turns one JSON row of the query's output into a candidate; nothing when the
// row has no numeric "rowid" (or no attachment names when they are required).
std::optional<IndexedMessageCandidate> decodeCandidateRow(const nlohmann::json& row, bool requireIndexedAttachments);

// Decodes the query's whole JSON output (an array of row objects) in row
// order. Throws MailIndexQueryError::unreadableOutput on anything else.
QList<IndexedMessageCandidate> decodeCandidateRows(const QByteArray& output, bool requireIndexedAttachments = false);

// The same, with the output read in at most pieceCount pieces on the thread
// pool (the result does not depend on the count).
QList<IndexedMessageCandidate> decodeCandidateRows(
    const QByteArray& output, bool requireIndexedAttachments, int pieceCount);

// Whether the output is read whole by the direct reader of the shell's own
// layout. What it cannot read (other JSON spellings, numbers beyond 64 bits)
// goes to a general JSON reader: the same rows at several times the cost, in
// one piece after the shell has finished.
bool candidateRowsReadDirectly(const QByteArray& output);

// Decodes the index query's output while the shell still writes it: the
// complete rows that have arrived are read in pieces on the thread pool.
// finish() gives exactly what decodeCandidateRows gives for the whole output
// (and throws as it does), provided every text fed was a beginning of it.
class CandidateRowFollower {
public:
    explicit CandidateRowFollower(bool requireIndexedAttachments);
    ~CandidateRowFollower(); // waits for the pieces still being read
    CandidateRowFollower(const CandidateRowFollower&) = delete;
    CandidateRowFollower& operator=(const CandidateRowFollower&) = delete;

    void feed(const QByteArray& outputSoFar);
    QList<IndexedMessageCandidate> finish(const QByteArray& output);

private:
    void start(QByteArray piece, bool first, bool last);

    bool requireIndexedAttachments_;
    qsizetype consumed_ = 0; // bytes handed to pieces
    qsizetype searched_ = 0; // bytes searched for row starts
    qsizetype rowStart_ = 0; // the last row start found
    std::vector<QFuture<std::optional<QList<IndexedMessageCandidate>>>> pieces_;
};

// The scan query's deadline for an index whose messages table reaches row id
// `messageRows`: the runners' deadline, plus time in proportion to the store,
// whose rows the shell needs longer to sort and print (about 4 s for half a
// million on an idle machine, three times that on a busy one): 40 µs a row,
// capped at two minutes.
std::chrono::milliseconds scanQueryDeadline(std::optional<qint64> messageRows);

// Runs the scan's index query (timed, JSON mode). Throws MailIndexQueryError:
// unavailable when no index file is there, what unusableShell() says when one
// is and the SQLite shell cannot read it.
QList<IndexedMessageCandidate> indexedMessageCandidates(const QString& rootURL, std::optional<int> maximumYear,
    bool requireIndexedAttachments, const QList<QString>& accountURLPrefixes);
// The same rows, or stopped when control's stop came before they were read
// (the shell's child is ended at once).
Tasks::Stoppable<QList<IndexedMessageCandidate>> indexedMessageCandidates(const QString& rootURL,
    std::optional<int> maximumYear, bool requireIndexedAttachments, const QList<QString>& accountURLPrefixes,
    const Tasks::Control& control);

// The message files of the index rows. Nothing when there is no index file
// (the scan then walks the folders); stopped on control's stop request;
// throws the query's other errors.
Tasks::Stoppable<std::optional<IndexedMessageFiles>> indexedMessages(const QString& rootURL,
    std::optional<int> maximumYear, const QList<QString>& accountURLPrefixes, ScanTimingMetrics& timing,
    const Tasks::Control& control);

std::optional<std::pair<QString, QString>> accountInfo(
    const QString& fileURL, const QMap<QString, QString>& accountNamesByPrefix);
std::optional<std::pair<QString, QString>> accountInfoForMailboxURL(
    const QString& mailboxURL, const QMap<QString, QString>& accountNamesByPrefix);
QString formattedAddress(const QString& name, const QString& address);
QString mailboxName(const QString& mailboxURL);
QString mailboxName(const QString& fileURL, const QString& rootURL);

} // namespace MailDataScanner
