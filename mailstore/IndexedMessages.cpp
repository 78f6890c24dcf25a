#include "mailstore/IndexedMessages.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/MailboxURL.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/ShellJsonRows.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"
#include "platform/Utf8Text.h"
#include "platform/Tasks.h"
#include "records/MessageYear.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

namespace MailDataScanner {
namespace {

// The recipients are ordered in an inner sub-query: an ORDER BY beside the
// aggregate does not order SQLite's GROUP_CONCAT, and the list is promised in
// recipient position order. The outer alias keeps the CASE text unchanged.
const char* const statementHead = R"(SELECT
  m.ROWID AS rowid,
  mb.url AS url,
  COALESCE(m.subject_prefix, '') || COALESCE(sub.subject, '') AS subject,
  COALESCE(senderAddress.comment, '') AS senderName,
  COALESCE(senderAddress.address, '') AS senderAddress,
  COALESCE((
    SELECT GROUP_CONCAT(
      CASE
        WHEN recipientAddress.comment IS NOT NULL AND recipientAddress.comment != ''
        THEN recipientAddress.comment || ' <' || recipientAddress.address || '>'
        ELSE recipientAddress.address
      END,
      ', '
    )
    FROM (
      SELECT orderedAddress.comment AS comment, orderedAddress.address AS address
      FROM recipients recipient
      JOIN addresses orderedAddress ON orderedAddress.ROWID = recipient.address
      WHERE recipient.message = m.ROWID
      ORDER BY recipient.position
    ) recipientAddress
  ), '') AS recipients,
  %1 AS msgDate,
  m.size AS msgSize,
  CASE WHEN typeof(m.message_id) = 'integer' THEN m.message_id ELSE 0 END AS indexMessageId,
)";

const char* const statementMiddle = R"( AS messageId,
  COALESCE((
    SELECT GROUP_CONCAT(attachmentName.name, char(31))
    FROM attachments attachmentName
    WHERE attachmentName.message = m.ROWID
      AND attachmentName.name IS NOT NULL
      AND attachmentName.name != ''
  ), '') AS attachments
FROM messages m
JOIN mailboxes mb ON mb.ROWID = m.mailbox
LEFT JOIN subjects sub ON sub.ROWID = m.subject
LEFT JOIN addresses senderAddress ON senderAddress.ROWID = m.sender
LEFT JOIN message_global_data globalData ON globalData.message_id = m.message_id)";

const char* const attachmentCondition = R"(EXISTS (
    SELECT 1
    FROM attachments attachmentFilter
    WHERE attachmentFilter.message = m.ROWID
      AND attachmentFilter.name IS NOT NULL
      AND attachmentFilter.name != ''
  ))";

// Newest first; an undated message (its date 0) last.
const char* const statementTail = R"(
GROUP BY m.ROWID, mb.url
ORDER BY msgDate DESC
;
)";

bool hasPathExtension(const QString& name)
{
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < last.size() - 1;
}

QStringList splitAttachmentNames(const QString& joined)
{
    QStringList names;
    for (const QString& piece : joined.split(QChar(0x1F), Qt::SkipEmptyParts)) {
        if (!piece.contains(QStringLiteral("^_"))) {
            names.append(piece);
            continue;
        }
        const QStringList parts = piece.split(QStringLiteral("^_"));
        const bool splittable = parts.size() >= 2
            && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
                   return !part.isEmpty() && hasPathExtension(part);
               });
        if (splittable)
            names.append(parts);
        else
            names.append(piece);
    }
    return names;
}

// Builds candidates from the values of one row after another, whichever
// reader delivers them. A key given twice in one row keeps its last value, as
// a JSON document would.
class CandidateRows {
public:
    explicit CandidateRows(bool requireIndexedAttachments)
        : requireIndexedAttachments_(requireIndexedAttachments)
    {
    }

    void beginRow() { row_ = Row{}; }

    void assign(std::string_view key, const RowValue& value)
    {
        IndexedMessageCandidate& candidate = row_.candidate;
        if (key == "rowid") {
            row_.hasRowID = value.kind == RowValue::Kind::number;
            candidate.rowID = value.number;
        } else if (key == "url") {
            candidate.mailboxURL = mailboxURLText(value);
        } else if (key == "attachments") {
            row_.attachments = text(value);
        } else if (key == "subject") {
            candidate.subject = text(value);
        } else if (key == "senderName") {
            candidate.senderName = text(value);
        } else if (key == "senderAddress") {
            candidate.senderAddress = text(value);
        } else if (key == "recipients") {
            candidate.recipients = text(value);
        } else if (key == "msgDate") {
            candidate.timestamp = value.kind == RowValue::Kind::number ? value.number : 0;
        } else if (key == "msgSize") {
            candidate.size = value.kind == RowValue::Kind::number ? value.number : 0;
        } else if (key == "messageId") {
            candidate.messageIDHeader = text(value);
        } else if (key == "indexMessageId") {
            candidate.indexMessageID = value.kind == RowValue::Kind::number ? value.number : 0;
        }
    }

    void endRow()
    {
        if (!row_.hasRowID)
            return;
        row_.candidate.attachmentNames = splitAttachmentNames(row_.attachments);
        if (requireIndexedAttachments_ && row_.candidate.attachmentNames.isEmpty())
            return;
        candidates_.append(std::move(row_.candidate));
    }

    void reserve(qsizetype rows) { candidates_.reserve(rows); }
    QList<IndexedMessageCandidate> take() { return std::move(candidates_); }

private:
    struct Row {
        bool hasRowID = false;
        IndexedMessageCandidate candidate;
        QString attachments;
    };

    static QString text(const RowValue& value)
    {
        if (value.kind != RowValue::Kind::text)
            return {};
        return QString::fromUtf8(value.text.data(), static_cast<qsizetype>(value.text.size()));
    }

    // Every row of a mailbox carries the same URL text: one shared copy.
    QString mailboxURLText(const RowValue& value)
    {
        if (value.kind != RowValue::Kind::text)
            return {};
        const auto known = mailboxURLs_.find(value.text);
        if (known != mailboxURLs_.end())
            return known->second;
        const std::string key(value.text);
        return mailboxURLs_.emplace(key, text(value)).first->second;
    }

    bool requireIndexedAttachments_;
    Row row_;
    std::map<std::string, QString, std::less<>> mailboxURLs_;
    QList<IndexedMessageCandidate> candidates_;
};

// The general reader: any JSON through the library's event parser. Anything
// that is not an array of objects fails.
class CandidateRowReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit CandidateRowReader(CandidateRows& rows)
        : rows_(rows)
    {
    }

    bool wellFormed() const { return sawArray_ && !failed_; }

    bool null() override { return scalar(RowValue{}); }
    bool boolean(bool) override { return scalar(RowValue{}); }
    bool number_integer(number_integer_t value) override { return scalar(RowValue{RowValue::Kind::number, value, {}}); }
    // A number beyond 64 bits (only a damaged index holds one) counts as no
    // number at all, however it is spelled: converting it would give a wrong
    // value, or for a fraction an undefined one.
    bool number_unsigned(number_unsigned_t value) override
    {
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max()))
            return scalar(RowValue{});
        return scalar(RowValue{RowValue::Kind::number, static_cast<qint64>(value), {}});
    }
    bool number_float(number_float_t value, const string_t&) override
    {
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!(value >= -limit && value < limit))
            return scalar(RowValue{});
        return scalar(RowValue{RowValue::Kind::number, static_cast<qint64>(value), {}});
    }
    bool string(string_t& value) override { return scalar(RowValue{RowValue::Kind::text, 0, value}); }
    bool binary(binary_t&) override { return scalar(RowValue{}); }

    bool start_object(std::size_t) override
    {
        if (depth_ == 0)
            return fail();
        if (depth_ == 1)
            rows_.beginRow();
        else if (depth_ == 2)
            rows_.assign(key_, RowValue{}); // an object is neither a text nor a number
        ++depth_;
        return true;
    }
    bool end_object() override
    {
        --depth_;
        if (depth_ == 1)
            rows_.endRow();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (depth_ == 0)
            sawArray_ = true;
        else if (depth_ == 1)
            return fail(); // a row that is not an object
        else if (depth_ == 2)
            rows_.assign(key_, RowValue{});
        ++depth_;
        return true;
    }
    bool end_array() override
    {
        --depth_;
        return true;
    }
    bool key(string_t& value) override
    {
        if (depth_ == 2)
            key_ = value;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    bool fail()
    {
        failed_ = true;
        return false;
    }

    bool scalar(const RowValue& value)
    {
        if (depth_ <= 1)
            return fail(); // a bare value at the top, or a row that is not an object
        if (depth_ == 2)
            rows_.assign(key_, value);
        return true;
    }

    CandidateRows& rows_;
    int depth_ = 0;
    bool sawArray_ = false;
    bool failed_ = false;
    std::string key_;
};

// Where the shell's output may be cut into pieces for reading in parallel:
// the range's start and end, and in between the start of a row that follows
// a comma and a line break (",\n{" — a raw line break is never inside a text
// the fast reader accepts). Near-equal pieces, at most pieceCount of them.
std::vector<const char*> rowPieces(const char* begin, const char* end, int pieceCount)
{
    const std::string_view text(begin, static_cast<size_t>(end - begin));
    std::vector<const char*> cuts{begin};
    size_t last = 0;
    for (int piece = 1; piece < pieceCount; ++piece) {
        const size_t from = std::max(last, text.size() * static_cast<size_t>(piece) / static_cast<size_t>(pieceCount));
        const size_t at = text.find(",\n{", from);
        if (at == std::string_view::npos)
            break;
        last = at + 2;
        cuts.push_back(begin + last);
    }
    cuts.push_back(end);
    return cuts;
}

// One piece read by the fast reader; nothing when it cannot read it.
std::optional<QList<IndexedMessageCandidate>> readPiece(
    const char* begin, const char* end, bool first, bool last, bool requireIndexedAttachments)
{
    // Bytes that are not UTF-8 (the index stores whatever a text column was
    // given, and the shell prints it as it is) are read as replacement
    // characters, like the general reader reads them: one damaged value must
    // not lose its row, let alone the scan.
    CandidateRows rows(requireIndexedAttachments);
    rows.reserve(std::count(begin, end, '{'));
    if (!ShellJsonScanner(begin, end, rows).read(first, last))
        return std::nullopt;
    return rows.take();
}

// The rows of all pieces in order; nothing when a piece could not be read.
std::optional<QList<IndexedMessageCandidate>> joinedPieces(std::vector<std::optional<QList<IndexedMessageCandidate>>>& pieces)
{
    if (!std::all_of(pieces.begin(), pieces.end(), [](const auto& piece) { return piece.has_value(); }))
        return std::nullopt;
    if (pieces.size() == 1)
        return std::move(*pieces.front());
    qsizetype total = 0;
    for (const auto& piece : pieces)
        total += piece->size();
    QList<IndexedMessageCandidate> all;
    all.reserve(total);
    for (auto& piece : pieces) {
        for (IndexedMessageCandidate& candidate : *piece)
            all.append(std::move(candidate));
        piece.reset();
    }
    return all;
}

// Reads an output whose fast reading failed: the general reader decides.
QList<IndexedMessageCandidate> readGenerally(const QByteArray& output, bool requireIndexedAttachments)
{
    CandidateRows rows(requireIndexedAttachments);
    CandidateRowReader reader(rows);
    // The JSON reader rejects bytes that are not UTF-8; they are made
    // replacement characters first, as the fast reader's texts have them.
    const QByteArray text = Utf8Text::repaired(output);
    const bool parsed = nlohmann::json::sax_parse(text.constBegin(), text.constEnd(), &reader);
    if (!parsed || !reader.wellFormed())
        throw MailIndexQueryError::unreadableOutput();
    return rows.take();
}

// About a megabyte per piece: enough pieces to keep every thread busy, few
// enough that starting them costs nothing next to reading them.
int automaticPieceCount(qsizetype outputBytes)
{
    return static_cast<int>(std::clamp<qsizetype>(outputBytes >> 20, 1, 256));
}

std::optional<qint64> cutoffSeconds(std::optional<int> maximumYear)
{
    if (!maximumYear)
        return std::nullopt;
    const QDate firstDay(*maximumYear + 1, 1, 1);
    if (!firstDay.isValid())
        throw MailIndexQueryError::queryFailed(L("年份筛选无效。"));
    // The limit is the user's calendar year: a message the list shows under
    // the limit's year is scanned, whichever year it is in UTC.
    return MessageYear::Reader().firstSecondOf(firstDay.year());
}

} // namespace

std::optional<IndexedMessageCandidate> IndexedMessageFiles::candidate(const QString& file) const
{
    const qsizetype position = messageFiles.indexOf(file);
    if (position < 0)
        return std::nullopt;
    return candidates.at(position);
}

std::optional<QStringList> IndexedMessageFiles::operator[](const QString& file) const
{
    const qsizetype position = messageFiles.indexOf(file);
    if (position < 0)
        return std::nullopt;
    return candidates.at(position).attachmentNames;
}

QString indexedMessageCandidatesSQL(bool hasMessageIdHeader, std::optional<qint64> cutoff,
    const QList<QString>& accountURLPrefixes, bool requireIndexedAttachments)
{
    // An undated message is listed (under the unknown year) unless a year
    // limit asks for dates before it.
    QStringList conditions;
    if (cutoff)
        conditions << indexDateSecondsSQL() + QStringLiteral(" BETWEEN 1 AND ") + QString::number(*cutoff - 1);
    if (!accountURLPrefixes.isEmpty())
        conditions << scannedMailboxesCondition(accountURLPrefixes);
    if (requireIndexedAttachments)
        conditions << QString::fromUtf8(attachmentCondition);

    const QString messageIdExpression
        = hasMessageIdHeader ? QStringLiteral("COALESCE(globalData.message_id_header, '')") : QStringLiteral("''");

    return QString::fromUtf8(statementHead).arg(indexDateSecondsSQL()) + QStringLiteral("  ") + messageIdExpression
        + QString::fromUtf8(statementMiddle)
        + (conditions.isEmpty() ? QString() : QStringLiteral("\nWHERE ") + conditions.join(QStringLiteral("\n  AND ")))
        + QString::fromUtf8(statementTail);
}

std::optional<IndexedMessageCandidate> decodeCandidateRow(const nlohmann::json& row, bool requireIndexedAttachments)
{
    if (!row.is_object())
        return std::nullopt;
    const std::string text = "[" + row.dump() + "]";
    const QList<IndexedMessageCandidate> decoded
        = decodeCandidateRows(QByteArray::fromStdString(text), requireIndexedAttachments);
    if (decoded.isEmpty())
        return std::nullopt;
    return decoded.first();
}

QList<IndexedMessageCandidate> decodeCandidateRows(const QByteArray& output, bool requireIndexedAttachments)
{
    return decodeCandidateRows(output, requireIndexedAttachments, automaticPieceCount(output.size()));
}

QList<IndexedMessageCandidate> decodeCandidateRows(
    const QByteArray& output, bool requireIndexedAttachments, int pieceCount)
{
    // A large index gives tens of megabytes of rows: the shell's own layout is
    // read directly, without a document tree, in pieces on the thread pool;
    // any other JSON goes through the general reader, which also rejects what
    // is not an array of objects.
    const std::vector<const char*> cuts = rowPieces(output.constBegin(), output.constEnd(), pieceCount);
    const size_t pieces = cuts.size() - 1;
    std::vector<std::optional<QList<IndexedMessageCandidate>>> decoded(pieces);
    const auto readAt = [&](size_t piece) {
        decoded[piece] = readPiece(cuts[piece], cuts[piece + 1], piece == 0, piece + 1 == pieces, requireIndexedAttachments);
    };
    if (pieces == 1) {
        readAt(0);
    } else {
        Tasks::parallelFor(Tasks::userPool(), static_cast<qsizetype>(pieces),
            [&](qsizetype piece) { readAt(static_cast<size_t>(piece)); });
    }
    if (std::optional<QList<IndexedMessageCandidate>> rows = joinedPieces(decoded))
        return std::move(*rows);
    decoded.clear();
    return readGenerally(output, requireIndexedAttachments);
}

bool candidateRowsReadDirectly(const QByteArray& output)
{
    CandidateRows rows(false);
    return ShellJsonScanner(output.constBegin(), output.constEnd(), rows).read(true, true);
}

CandidateRowFollower::CandidateRowFollower(bool requireIndexedAttachments)
    : requireIndexedAttachments_(requireIndexedAttachments)
{
}

CandidateRowFollower::~CandidateRowFollower()
{
    for (QFuture<std::optional<QList<IndexedMessageCandidate>>>& piece : pieces_)
        piece.waitForFinished();
}

void CandidateRowFollower::start(QByteArray piece, bool first, bool last)
{
    const bool require = requireIndexedAttachments_;
    pieces_.push_back(QtConcurrent::run(&Tasks::userPool(), [piece = std::move(piece), first, last, require] {
        return readPiece(piece.constBegin(), piece.constEnd(), first, last, require);
    }));
}

void CandidateRowFollower::feed(const QByteArray& outputSoFar)
{
    // A piece ends at the last row start that has arrived, once enough has
    // come to be worth a task of its own.
    // Only what arrived since the last look is searched, so an output
    // without such row starts is not searched again and again.
    constexpr qsizetype pieceBytes = 512 * 1024;
    const qsizetype from = std::max<qsizetype>(searched_ - 2, 0);
    const size_t at = std::string_view(outputSoFar.constData() + from, static_cast<size_t>(outputSoFar.size() - from))
                          .rfind(",\n{");
    searched_ = outputSoFar.size();
    if (at != std::string_view::npos)
        rowStart_ = from + static_cast<qsizetype>(at) + 2;
    if (rowStart_ - consumed_ < pieceBytes)
        return;
    start(outputSoFar.sliced(consumed_, rowStart_ - consumed_), consumed_ == 0, false);
    consumed_ = rowStart_;
}

QList<IndexedMessageCandidate> CandidateRowFollower::finish(const QByteArray& output)
{
    if (consumed_ > output.size())
        return decodeCandidateRows(output, requireIndexedAttachments_); // not the output that was fed
    // What arrived since the last piece is read in pieces too.
    const std::vector<const char*> cuts
        = rowPieces(output.constBegin() + consumed_, output.constEnd(), automaticPieceCount(output.size() - consumed_));
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        start(QByteArray(cuts[i], cuts[i + 1] - cuts[i]), consumed_ == 0 && i == 0, i + 2 == cuts.size());
    consumed_ = output.size();
    std::vector<std::optional<QList<IndexedMessageCandidate>>> decoded;
    decoded.reserve(pieces_.size());
    for (QFuture<std::optional<QList<IndexedMessageCandidate>>>& piece : pieces_)
        decoded.push_back(piece.takeResult());
    pieces_.clear();
    if (std::optional<QList<IndexedMessageCandidate>> rows = joinedPieces(decoded))
        return std::move(*rows);
    decoded.clear();
    return readGenerally(output, requireIndexedAttachments_);
}

std::chrono::milliseconds scanQueryDeadline(std::optional<qint64> messageRows)
{
    using std::chrono::milliseconds;
    // 40 µs a row: half a million rows get 20 s on top, about five times
    // what the shell takes for them on an idle machine and still well above
    // what it takes on one loaded three times over.
    constexpr qint64 rowsPerMillisecond = 25;
    constexpr milliseconds cap(120000);
    const milliseconds base = IndexShell::deadline();
    const qint64 rows = std::clamp<qint64>(messageRows.value_or(0), 0, cap.count() * rowsPerMillisecond);
    return std::max(base, std::min(cap, base + milliseconds(rows / rowsPerMillisecond)));
}

QList<IndexedMessageCandidate> indexedMessageCandidates(const QString& rootURL, std::optional<int> maximumYear,
    bool requireIndexedAttachments, const QList<QString>& accountURLPrefixes)
{
    return *indexedMessageCandidates(rootURL, maximumYear, requireIndexedAttachments, accountURLPrefixes,
        Tasks::Control{});
}

Tasks::Stoppable<QList<IndexedMessageCandidate>> indexedMessageCandidates(const QString& rootURL,
    std::optional<int> maximumYear, bool requireIndexedAttachments, const QList<QString>& accountURLPrefixes,
    const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<QList<IndexedMessageCandidate>>;
    if (control.stopRequested())
        return Answer::stopped();
    const QString dbPath = envelopeIndexPath(rootURL);
    if (!QFileInfo(dbPath).isFile())
        throw MailIndexQueryError::unavailable();
    // An index that is there and that nothing here can read is no store
    // without an index: a walk of the folders would find only the messages
    // with attachments and pass for the whole scan.
    if (const std::optional<MailIndexQueryError> shell = unusableShell())
        throw *shell;

    // A large store takes the shell longer: its deadline grows with it, so
    // that only a locked or stuck index reaches the time-out.
    const std::chrono::milliseconds limit = scanQueryDeadline(indexedMessageRowEstimate(dbPath));
    const bool hasHeaderColumn = messageIdHeaderColumnExists(dbPath, control);
    const std::optional<qint64> cutoff = cutoffSeconds(maximumYear);
    const QString seconds = QString::number(limit.count() / 1000.0, 'f', 1);

    IndexShell::TimedQuery query;
    query.options = {QStringLiteral("-json")};
    query.sql = indexedMessageCandidatesSQL(hasHeaderColumn, cutoff, accountURLPrefixes, requireIndexedAttachments);
    query.dbPath = dbPath;
    query.filePrefix = QStringLiteral("brisklet-envelope-");
    query.fileSuffix = QStringLiteral(".tsv");
    query.timeoutLine = QStringLiteral("indexedMessageCandidates timed out after ") + seconds
        + QStringLiteral("s; likely Mail Envelope Index is locked");
    query.limit = limit;
    // The shell prints its rows only after sorting them all, and printing
    // them takes a good part of its run: rows that have arrived are read
    // meanwhile on the cores the shell leaves idle.
    CandidateRowFollower follower(requireIndexedAttachments);
    query.whileRunning = [&follower](const QByteArray& outputSoFar) { follower.feed(outputSoFar); };
    if (control.stopRequested())
        return Answer::stopped();
    const IndexShell::Run run = IndexShell::runTimed(query, control);

    switch (run.outcome) {
    case IndexShell::Run::Outcome::stopped:
        return Answer::stopped();
    case IndexShell::Run::Outcome::finished:
        break;
    default:
        if (run.endedOnALock())
            debugLog(QStringLiteral("indexedMessageCandidates gave up on a lock within ") + seconds
                + QStringLiteral("s; Mail Envelope Index is locked"));
        throw indexQueryError(run, dbPath);
    }
    if (!run.outputReadable || run.output.trimmed().isEmpty())
        return Answer(QList<IndexedMessageCandidate>());

    if (!run.outputFollowed)
        return Answer(decodeCandidateRows(run.output, requireIndexedAttachments));
    return Answer(follower.finish(run.output));
}

Tasks::Stoppable<std::optional<IndexedMessageFiles>> indexedMessages(const QString& rootURL,
    std::optional<int> maximumYear, const QList<QString>& accountURLPrefixes, ScanTimingMetrics& timing,
    const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::optional<IndexedMessageFiles>>;
    QElapsedTimer clock;
    clock.start();
    QList<IndexedMessageCandidate> rows;
    try {
        Tasks::Stoppable<QList<IndexedMessageCandidate>> read
            = indexedMessageCandidates(rootURL, maximumYear, false, accountURLPrefixes, control);
        if (read.wasStopped())
            return Answer::stopped();
        rows = std::move(*read);
    } catch (const MailIndexQueryError& error) {
        timing.envelopeIndexSeconds = clock.nsecsElapsed() / 1e9;
        if (error.errorCase() == MailIndexQueryError::Case::unavailable)
            return Answer(std::nullopt);
        throw;
    }

    // Each mailbox's Data folder is resolved once; the paths and their
    // existence tests, one per row, are made on the thread pool in ranges of
    // rows (they are most of the mapping's time on a large index), and the
    // files are then listed in row order.
    IndexedMessageFiles result;
    QHash<QString, qsizetype> mailboxOfURL;
    // Rows decoded together share one copy of each mailbox URL's text, so
    // most rows are placed by the copy's address without hashing the text.
    QHash<const QChar*, qsizetype> mailboxOfCopy;
    std::vector<std::optional<QString>> dataRoots;
    std::vector<qsizetype> mailboxOfRow(static_cast<size_t>(rows.size()));
    const QString versionDirectory = latestMailVersionDirectoryName(rootURL);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString& url = rows.at(i).mailboxURL;
        auto copy = mailboxOfCopy.constFind(url.constData());
        if (copy == mailboxOfCopy.cend()) {
            auto known = mailboxOfURL.constFind(url);
            if (known == mailboxOfURL.cend()) {
                known = mailboxOfURL.insert(url, result.mailboxURLs.size());
                result.mailboxURLs.append(url);
                dataRoots.push_back(mailboxDataRoot(url, rootURL, versionDirectory));
            }
            copy = mailboxOfCopy.insert(url.constData(), *known);
        }
        mailboxOfRow[static_cast<size_t>(i)] = *copy;
    }
    std::vector<QString> paths(static_cast<size_t>(rows.size()));
    std::vector<char> exists(paths.size(), 0);
    constexpr size_t rangeSize = 1024;
    std::vector<size_t> rangeStarts;
    for (size_t start = 0; start < paths.size(); start += rangeSize)
        rangeStarts.push_back(start);
    Tasks::parallelFor(Tasks::userPool(), static_cast<qsizetype>(rangeStarts.size()), [&](qsizetype range) {
        const size_t start = rangeStarts[static_cast<size_t>(range)];
        const size_t end = std::min(start + rangeSize, paths.size());
        for (size_t i = start; i < end; ++i) {
            const std::optional<QString>& dataRoot = dataRoots[static_cast<size_t>(mailboxOfRow[i])];
            if (!dataRoot)
                continue;
            paths[i] = messageFilePath(*dataRoot, rows.at(static_cast<qsizetype>(i)).rowID);
            // A FIFO or device under a message's name holds no message.
            exists[i] = RegularFileRead::isRegularFile(paths[i]);
        }
    });

    const qsizetype found = std::count(exists.begin(), exists.end(), 1);
    result.messageFiles.reserve(found);
    result.candidates.reserve(found);
    result.mailboxOfFile.reserve(found);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!exists[i])
            continue;
        result.messageFiles.append(std::move(paths[i]));
        result.candidates.append(std::move(rows[static_cast<qsizetype>(i)]));
        result.mailboxOfFile.append(mailboxOfRow[i]);
    }
    const MailClientDatabaseReading reading = mailClientDatabaseOpening(envelopeIndexPath(rootURL)).reading;
    if (reading == MailClientDatabaseReading::mainFileOnly)
        result.readInPartNote = mailClientDatabaseReadingNote(reading);
    timing.envelopeIndexedMessages = static_cast<int>(result.messageFiles.size());
    timing.envelopeIndexSeconds = clock.nsecsElapsed() / 1e9;
    return Answer(std::move(result));
}

std::optional<std::pair<QString, QString>> accountInfo(
    const QString& fileURL, const QMap<QString, QString>& accountNamesByPrefix)
{
    const QString path = QUrl::fromPercentEncoding(fileURL.toUtf8());
    for (auto it = accountNamesByPrefix.cbegin(); it != accountNamesByPrefix.cend(); ++it) {
        QString uuid = it.key();
        uuid.remove(QStringLiteral("imap://"));
        if (path.contains(QLatin1Char('/') + uuid + QLatin1Char('/'), Qt::CaseInsensitive))
            return std::make_pair(it.key(), it.value());
    }
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> accountInfoForMailboxURL(
    const QString& mailboxURL, const QMap<QString, QString>& accountNamesByPrefix)
{
    for (auto it = accountNamesByPrefix.cbegin(); it != accountNamesByPrefix.cend(); ++it) {
        QString uuid = it.key();
        uuid.remove(QStringLiteral("imap://"));
        if (mailboxURL.contains(uuid, Qt::CaseInsensitive))
            return std::make_pair(it.key(), it.value());
    }
    return std::nullopt;
}

QString formattedAddress(const QString& name, const QString& address)
{
    const QString trimmedName = name.trimmed();
    const QString trimmedAddress = address.trimmed();
    if (trimmedName.isEmpty())
        return trimmedAddress;
    if (trimmedAddress.isEmpty())
        return trimmedName;
    // A name that holds angle brackets, parentheses, quotes or a backslash
    // would be read as part of the address list's structure ("<Karen Duarte
    // <k@x>" names the address "Karen Duarte <k@x"): it is written quoted, as
    // the message itself wrote it.
    static const QString structural = QStringLiteral("<>()\"\\");
    const bool quoted
        = std::any_of(trimmedName.cbegin(), trimmedName.cend(), [](QChar c) { return structural.contains(c); });
    if (!quoted)
        return trimmedName + QStringLiteral(" <") + trimmedAddress + QLatin1Char('>');
    QString escaped = trimmedName;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QStringLiteral("\" <") + trimmedAddress + QLatin1Char('>');
}

QString mailboxName(const QString& mailboxURL)
{
    const std::optional<MailboxURL::Parts> parts = MailboxURL::parse(mailboxURL);
    if (!parts)
        return QStringLiteral("Mail");
    const QString path = MailboxURL::percentDecoded(parts->encodedPath).value_or(parts->encodedPath);
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return QStringLiteral("Mail");
    QString name = pieces.last();
    name.remove(QStringLiteral(".mbox"));
    return name;
}

QString mailboxName(const QString& fileURL, const QString& rootURL)
{
    // The innermost ".mbox" folder names the mailbox; a file outside any
    // mailbox folder takes the nearest folder that is not "Messages", a bucket
    // digit or "Data".
    QString folder = QFileInfo(fileURL).path();
    if (!rootURL.isEmpty())
        folder.remove(rootURL);
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString chosen;
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        if (it->endsWith(QStringLiteral(".mbox"), Qt::CaseInsensitive)) {
            chosen = *it;
            break;
        }
    }
    if (chosen.isEmpty()) {
        for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
            static const QRegularExpression digits(QStringLiteral("^[0-9]$"));
            if (*it == QStringLiteral("Messages") || *it == QStringLiteral("Data") || digits.match(*it).hasMatch())
                continue;
            chosen = *it;
            break;
        }
    }
    chosen.remove(QStringLiteral(".mbox"));
    return chosen.isEmpty() ? QStringLiteral("Mail") : chosen;
}

} // namespace MailDataScanner
