#include "mailstore/PresenceChecks.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MessageFile.h"
#include "mailstore/MessageFileLocation.h"
#include "mailstore/RawTextReadings.h"
#include "mailstore/RecordBuilding.h"
#include "mailstore/ShellJsonRows.h"
#include "mailstore/SqlText.h"
#include "mailstore/TextDecoding.h"
#include "platform/RegularFileRead.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace MailDataScanner {
namespace {

const QString messageDateExpression = indexDateSQL();

// The JSON rows of one "-json" run: absent when the shell could not run or
// failed; otherwise the parsed output, which may itself be unusable (null).
struct ShellRows {
    bool stopped = false;
    bool ran = false;
    bool outputEmpty = false;
    bool readDirectly = false; // by the caller's own reader; `rows` then stays absent
    std::optional<std::vector<nlohmann::json>> rows; // absent: not an array of objects
};

// With `direct`, the output is first handed to it: a reader of the shell's
// own form that says whether it read all of it (see ShellJsonScanner); only
// output it declines is read as a document.
ShellRows runRows(const QString& sql, const QString& indexPath, const Tasks::Control& control,
                  const std::function<bool(const QByteArray&)>& direct = {})
{
    ShellRows result;
    // Long SQL (thousands of senders) travels on standard input: one
    // command-line argument is capped at 128 KiB.
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, sql, indexPath, control);
    result.stopped = run.outcome == IndexShell::Run::Outcome::stopped;
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return result;
    result.ran = true;
    result.outputEmpty = run.output.isEmpty();
    if (direct && !result.outputEmpty && direct(run.output)) {
        result.readDirectly = true;
        return result;
    }
    result.rows = IndexShell::jsonObjectRows(run.output);
    return result;
}

std::optional<QString> stringValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The whole text as a decimal floating-point number (C locale), else 0.
double wholeNumber(const std::string& text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

// A column read as a number: a number as it is, a text that is a decimal
// number as a whole, else 0.
double numberValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end())
        return 0;
    if (found->is_number())
        return found->get<double>();
    if (found->is_string())
        return wholeNumber(found->get<std::string>());
    return 0;
}

// The content question's rows read straight from the shell's output into
// MailRows, each value taken as the document reader below takes it.
class ContentRowSink {
public:
    explicit ContentRowSink(std::vector<MailRow>& rows)
        : m_rows(rows)
    {
    }

    void beginRow()
    {
        m_row = MailRow {};
        m_rowID = 0;
        m_sender.reset();
        m_subject.reset();
        m_undated = false;
        ++m_read;
    }
    void assign(std::string_view key, const RowValue& value)
    {
        if (key == "r")
            m_rowID = number(value);
        else if (key == "b")
            m_row.mailbox = qint64(number(value));
        else if (key == "sender")
            m_sender = text(value);
        else if (key == "d")
            m_row.date = number(value);
        else if (key == "u")
            m_undated = value.kind == RowValue::Kind::number && value.number != 0;
        else if (key == "subject")
            m_subject = text(value);
        else if (key == "n")
            m_row.size = qint64(number(value));
    }
    void endRow()
    {
        if (!m_sender)
            return;
        // A row without its row id (a shell that leaves it out) is a row of
        // its own all the same.
        m_row.rowID = m_rowID > 0 ? qint64(m_rowID) : -m_read;
        m_row.sender = TextDecoding::asciiLowerCased(m_sender->trimmed());
        m_row.undated = m_undated;
        m_row.storedSubject = m_subject.value_or(QString()).trimmed();
        m_row.subject = m_row.storedSubject.toLower();
        m_rows.push_back(std::move(m_row));
    }

private:
    static std::optional<QString> text(const RowValue& value)
    {
        if (value.kind != RowValue::Kind::text)
            return std::nullopt;
        return QString::fromUtf8(value.text.data(), qsizetype(value.text.size()));
    }
    static double number(const RowValue& value)
    {
        if (value.kind == RowValue::Kind::number)
            return double(value.number);
        if (value.kind == RowValue::Kind::text)
            return wholeNumber(std::string(value.text));
        return 0;
    }

    std::vector<MailRow>& m_rows;
    MailRow m_row;
    double m_rowID = 0;
    std::optional<QString> m_sender;
    std::optional<QString> m_subject;
    bool m_undated = false;
    qint64 m_read = 0;
};

// The subject an index row carries for a target's subject (trimmed and
// lower-cased on both sides). A record of a message without a subject holds
// the scan's placeholder, while the index holds the empty subject it stands
// for; a message whose subject really is the placeholder text matches too.
struct ComparedSubject {
    QString own;
    bool placeholder = false;

    bool matches(const QString& row) const { return row == own || (placeholder && row.isEmpty()); }
};

// The part of an address beyond its last character above ASCII, when it
// holds the "@": what a raw 8-bit local part keeps the same however it is
// read. Empty for an address that is ASCII throughout, or whose domain is not.
QString asciiTailOf(const QString& address)
{
    qsizetype last = address.size();
    while (last > 0 && address.at(last - 1).unicode() < 0x80)
        --last;
    if (last == 0)
        return {};
    const QString tail = address.mid(last);
    return tail.contains(u'@') ? tail : QString();
}

// The first value of a header of a message, unfolded and trimmed; empty when
// its header block (up to the first blank line) has none.
QByteArray firstHeaderValue(QByteArrayView message, QByteArrayView name)
{
    QByteArray value;
    bool inField = false;
    for (qsizetype start = 0; start < message.size();) {
        qsizetype end = message.indexOf('\n', start);
        if (end < 0)
            end = message.size();
        QByteArrayView line = message.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        const bool continued = !line.isEmpty() && (line.front() == ' ' || line.front() == '\t');
        if (inField && continued) {
            value += line;
            continue;
        }
        if (inField)
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon == name.size() && line.first(colon).compare(name, Qt::CaseInsensitive) == 0) {
            inField = true;
            value = line.sliced(colon + 1).toByteArray();
        }
    }
    return value.trimmed();
}

// Rows between two looks at the stop request and two progress reports.
constexpr qsizetype rowsPerStep = 2048;

// A message file's header is read this far at most: enough for the headers
// of nearly all mail, read for every row that confirms a copy by its
// content. A Message-ID beyond it is not seen, and the row stays a candidate.
constexpr qint64 rowHeaderReadLimit = qint64(16) << 10;

// The Message-IDs of the message files read so far, kept while the
// application runs: a file at the same path with the same identity (device,
// inode, size, time of change) holds the header it held, so the next check
// looks at it without reading it.
namespace KnownRowMessageIDs {

struct Known {
    RegularFileRead::FileIdentity file;
    std::optional<QString> id;
};

std::mutex mutex;
QHash<QString, Known> known;

std::optional<std::optional<QString>> of(const QString& path, const RegularFileRead::FileIdentity& file)
{
    const std::lock_guard lock(mutex);
    const auto found = known.constFind(path);
    if (found == known.cend() || found->file != file)
        return std::nullopt;
    return found->id;
}

void keep(const QString& path, const RegularFileRead::FileIdentity& file, const std::optional<QString>& id)
{
    // Bounded by about twice the largest mailbox of a real library.
    constexpr qsizetype bound = 600000;
    const std::lock_guard lock(mutex);
    if (known.size() >= bound)
        known.clear();
    known.insert(path, Known {file, id});
}

} // namespace KnownRowMessageIDs

// The Message-IDs that index rows' own message files carry, read from their
// headers when a row is about to confirm a record: a row never confirms the
// copy of another message. The mailboxes' places are asked of the index once,
// on the first such row.
class RowMessageFiles {
public:
    RowMessageFiles(const QString& rootPath, const QString& indexPath, const Tasks::Control& control)
        : m_indexPath(indexPath)
        , m_control(control)
        , m_roots(rootPath)
    {
    }

    // Whether the row's own file, where it is on disk and names a
    // Message-ID, names one other than `messageID` (normalized).
    bool carriesAnother(const MailRow& row, const QString& messageID)
    {
        if (messageID.isEmpty() || row.rowID <= 0)
            return false;
        const std::optional<QString> own = messageIDOf(row);
        return own && *own != messageID;
    }

private:
    std::optional<QString> messageIDOf(const MailRow& row)
    {
        const auto known = m_ids.constFind(row.rowID);
        if (known != m_ids.cend())
            return *known;
        std::optional<QString> id;
        if (const std::optional<QString> dataRoot = dataRootOf(row.mailbox)) {
            const QString folder = messageFolderPath(*dataRoot, row.rowID) + u'/';
            for (const QString& name : {messageFileName(row.rowID), partialMessageFileName(row.rowID)}) {
                const QString path = folder + name;
                const RegularFileRead::FileIdentity file = RegularFileRead::identityAt(path);
                if (file.size < 0)
                    continue;
                if (const std::optional<std::optional<QString>> kept = KnownRowMessageIDs::of(path, file)) {
                    id = *kept;
                    break;
                }
                const RegularFileRead::Result read
                    = RegularFileRead::read(path, rowHeaderReadLimit, RegularFileRead::Beyond::cut);
                if (!read.ok())
                    continue;
                const EmlxLayout layout = emlxLayout(read.bytes, read.fileSize);
                if (layout.readable())
                    id = normalizedMessageIdentifier(QString::fromLatin1(
                        firstHeaderValue(QByteArrayView(read.bytes).sliced(layout.messageStart), "Message-ID")));
                if (read.identity == file)
                    KnownRowMessageIDs::keep(path, file, id);
                break;
            }
        }
        m_ids.insert(row.rowID, id);
        return id;
    }

    std::optional<QString> dataRootOf(qint64 mailbox)
    {
        if (!m_urlsRead) {
            m_urlsRead = true;
            const ShellRows result
                = runRows(QStringLiteral("SELECT ROWID AS r, url AS u FROM mailboxes;"), m_indexPath, m_control);
            if (result.rows) {
                for (const nlohmann::json& object : *result.rows) {
                    const std::optional<QString> url = stringValue(object, "u");
                    if (url)
                        m_urls.insert(qint64(numberValue(object, "r")), *url);
                }
            }
        }
        const auto url = m_urls.constFind(mailbox);
        if (url == m_urls.cend())
            return std::nullopt;
        return m_roots.of(*url);
    }

    QString m_indexPath;
    const Tasks::Control& m_control;
    MailboxDataRoots m_roots;
    bool m_urlsRead = false;
    QHash<qint64, QString> m_urls;
    QHash<qint64, std::optional<QString>> m_ids;
};

using PresenceAnswer = Tasks::Stoppable<std::optional<QSet<QString>>>;

// The content check's matching of targets against the rows of their senders,
// for one check: it holds the converters, each target's copy evidence (read
// at most once, and only for a row that agrees with the target on its
// integers) and, in the ledger, which message each row confirmed.
class ContentMatch {
public:
    ContentMatch(const QList<ContentPresenceTarget>& targets, std::vector<MailRow> rows, IndexRowLedger& ledger,
                 RowMessageFiles& files, const Tasks::Control& control)
        : m_rows(std::move(rows))
        , m_ledger(ledger)
        , m_files(files)
        , m_control(control)
    {
        const QString placeholder = noSubjectPlaceholder().trimmed().toLower();
        m_targets.reserve(targets.size());
        for (const ContentPresenceTarget& source : targets) {
            Target target(source);
            target.message = presenceMessageOf(source.message, source.key);
            target.sender = TextDecoding::asciiLowerCased(source.senderAddress);
            target.tail = asciiTailOf(target.sender);
            target.subject.own = source.subject.trimmed().toLower();
            target.subject.placeholder = target.subject.own == placeholder;
            target.undated = !source.date.isValid();
            target.second = target.undated ? 0 : source.date.toSecsSinceEpoch();
            target.seconds = target.undated ? 0 : source.date.toMSecsSinceEpoch() / 1000.0;
            m_targets.push_back(std::move(target));
        }
        m_seconds.reserve(m_rows.size());
        for (int index = 0; index < int(m_rows.size()); ++index) {
            const MailRow& row = m_rows[size_t(index)];
            m_seconds.push_back(qint64(std::floor(row.date)));
            SenderRows& own = m_bySender[row.sender];
            (row.undated ? own.undated : own.dated).push_back(index);
        }
        for (SenderRows& own : m_bySender)
            sortBySecond(own.dated);
        indexTails();
    }

    // The keys of the targets confirmed; absent when stopped.
    std::optional<QSet<QString>> run()
    {
        const qint64 total = qint64(m_targets.size()) + 1;
        qint64 done = 1;
        if (!shareRowsOfTwins())
            return std::nullopt;
        // Rows of the target's own second first: a row at another moment never
        // takes what the same second would confirm.
        for (Target& target : m_targets) {
            if (++done % rowsPerStep == 0) {
                if (m_control.stopRequested())
                    return std::nullopt;
                m_control.report(done, total);
            }
            if (target.present || target.undecided)
                continue;
            if (target.undated)
                lookAtUndatedRows(target);
            else
                look(target, Moment::sameSecond);
            if (m_stopped)
                return std::nullopt;
        }
        for (Target& target : m_targets) {
            if (!target.present && !target.undecided && !target.undated)
                look(target, Moment::otherMoment);
            if (m_stopped)
                return std::nullopt;
        }
        QSet<QString> present;
        for (const Target& target : m_targets) {
            if (target.present)
                present.insert(target.source.key);
        }
        return present;
    }

private:
    enum class Moment { sameSecond, otherMoment };
    enum class Road {
        sender, // the rows of the target's own sender
        tail, // the rows of other senders that end as its raw 8-bit address does
    };
    struct Target {
        explicit Target(const ContentPresenceTarget& source)
            : source(source)
        {
        }
        const ContentPresenceTarget& source;
        QStringView message; // the record id: the owner of the rows it takes
        QString sender;
        QString tail;
        ComparedSubject subject;
        bool undated = false;
        qint64 second = 0;
        double seconds = 0;
        bool present = false;
        bool undecided = false; // a twin of fewer rows than messages
        bool asked = false;
        std::optional<CopyEvidence> evidence;
        std::optional<RawTextReadings::Readings> subjectReadings;
        std::optional<RawTextReadings::Readings> senderReadings;
        std::optional<std::optional<QDateTime>> headerDate; // read from the evidence when first asked
    };
    // What twins share: one sender, one second (or none), one subject, one size.
    struct TwinValues {
        QStringView sender;
        qint64 second = 0;
        bool undated = false;
        QStringView subject;
        qint64 size = 0;
        bool operator==(const TwinValues&) const = default;
        friend size_t qHash(const TwinValues& values, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, values.sender, values.second, values.undated, values.subject, values.size);
        }
    };
    struct SenderRows {
        std::vector<int> dated; // by second, in output order within one
        std::vector<int> undated;
    };

    // Messages that one sender, second (or none), subject and size fit
    // (twins, nothing in the index tells them apart) share the rows of their
    // own sender that fit them before any of them looks alone: while those
    // rows are fewer than the messages none of them is confirmed, and which
    // one is gone is not decided by their order. False when stopped.
    bool shareRowsOfTwins()
    {
        // Grouped by the values themselves, never by a text made of them:
        // a library without twins pays for one hash a target.
        QHash<TwinValues, qsizetype> groupOf;
        std::vector<std::vector<Target*>> groups;
        for (Target& target : m_targets) {
            const TwinValues values {target.sender, target.undated ? 0 : target.second, target.undated,
                                     target.subject.own, target.source.size};
            const auto known = groupOf.constFind(values);
            if (known == groupOf.cend()) {
                groupOf.insert(values, qsizetype(groups.size()));
                groups.push_back({&target});
            } else {
                groups[size_t(*known)].push_back(&target);
            }
        }
        if (groups.size() == m_targets.size())
            return true;
        for (const std::vector<Target*>& group : groups) {
            Target* first = group.front();
            QStringList messages;
            for (const Target* target : group) {
                const QString message = target->message.toString();
                if (!messages.contains(message))
                    messages << message;
            }
            if (messages.size() < 2)
                continue;
            const auto own = m_bySender.constFind(first->sender);
            if (own == m_bySender.cend())
                continue;
            std::vector<qint64> rows;
            // A row whose own file names none of the twins' Message-IDs is
            // another message of theirs.
            const auto anotherMessage = [&](const MailRow& row) {
                return std::all_of(group.begin(), group.end(), [&](const Target* target) {
                    return m_files.carriesAnother(row, target->source.messageID);
                });
            };
            const auto consider = [&](int index) {
                const MailRow& row = m_rows[size_t(index)];
                if (first->subject.matches(row.subject)
                    && (first->undated && first->source.size <= 0 ? true : sizeAgrees(*first, row))
                    && !anotherMessage(row))
                    rows.push_back(row.rowID);
            };
            if (first->undated) {
                for (const int index : own->undated)
                    consider(index);
            } else {
                for (const int index : candidates(own->dated, *first, Moment::sameSecond))
                    consider(index);
            }
            if (m_control.stopRequested())
                return false;
            const SharedRows shared = shareRows(m_ledger, messages, rows);
            for (Target* target : group) {
                if (shared.rowOf.contains(target->message.toString())) {
                    target->present = true;
                } else if (shared.undecided) {
                    target->undecided = true;
                    m_ledger.leaveUndecided(target->source.key);
                }
            }
        }
        return true;
    }

    void sortBySecond(std::vector<int>& rows) const
    {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](int one, int other) { return m_seconds[size_t(one)] < m_seconds[size_t(other)]; });
    }

    // The dated rows of every sender that ends in a raw 8-bit address's
    // ASCII tail, by tail.
    void indexTails()
    {
        QSet<qsizetype> lengths;
        for (const Target& target : m_targets) {
            if (!target.tail.isEmpty()) {
                m_byTail.insert(target.tail, {});
                lengths.insert(target.tail.size());
            }
        }
        if (m_byTail.isEmpty())
            return;
        for (auto own = m_bySender.cbegin(); own != m_bySender.cend(); ++own) {
            for (const qsizetype length : std::as_const(lengths)) {
                if (own.key().size() <= length)
                    continue;
                const auto rows = m_byTail.find(own.key().right(length));
                if (rows != m_byTail.end())
                    rows->insert(rows->end(), own->dated.cbegin(), own->dated.cend());
            }
        }
        for (std::vector<int>& rows : m_byTail) {
            std::sort(rows.begin(), rows.end());
            sortBySecond(rows);
        }
    }

    std::span<const int> candidates(const std::vector<int>& rows, const Target& target, Moment moment) const
    {
        const qint64 window = qint64(contentPresenceWindowSeconds) + 1;
        const qint64 from = moment == Moment::sameSecond ? target.second : target.second - window;
        const qint64 to = moment == Moment::sameSecond ? target.second : target.second + window;
        const auto first = std::lower_bound(rows.begin(), rows.end(), from,
                                            [&](int row, qint64 second) { return m_seconds[size_t(row)] < second; });
        const auto last = std::upper_bound(first, rows.end(), to,
                                           [&](qint64 second, int row) { return second < m_seconds[size_t(row)]; });
        return {first, last};
    }

    const CopyEvidence* evidenceOf(Target& target)
    {
        if (!target.asked) {
            target.asked = true;
            if (target.source.copyEvidence)
                target.evidence = target.source.copyEvidence();
        }
        return target.evidence ? &*target.evidence : nullptr;
    }

    // The index keeps the message file's byte count, or the size the server
    // reported for it, which counts every bare line end as two bytes where
    // the file keeps one: those two, nothing in between.
    bool sizeAgrees(Target& target, const MailRow& row)
    {
        const qint64 size = target.source.size;
        if (size <= 0 || row.size <= 0 || row.size < size)
            return false;
        if (row.size == size)
            return true;
        const CopyEvidence* evidence = evidenceOf(target);
        return evidence && evidence->bareLineEnds > 0 && row.size == size + evidence->bareLineEnds;
    }

    // The index keeps the second of a message's own Date header: a copy that
    // has a usable one is its message only at that second. Only a copy
    // without one (the index then kept when the message arrived) may be
    // found at another moment; a copy that cannot be read says nothing.
    bool mayBeAtAnotherMoment(Target& target)
    {
        const CopyEvidence* evidence = evidenceOf(target);
        if (!evidence)
            return false;
        if (evidence->date.isEmpty())
            return true;
        if (!target.headerDate)
            target.headerDate = parseMailDate(QString::fromLatin1(evidence->date));
        return !*target.headerDate;
    }

    bool subjectReadTwice(Target& target, const MailRow& row)
    {
        const CopyEvidence* evidence = evidenceOf(target);
        if (!evidence || !evidence->subjectRaw)
            return false;
        if (!target.subjectReadings)
            target.subjectReadings.emplace(evidence->subject, RawTextReadings::LetterCase::subject);
        return target.subjectReadings->include(row.storedSubject, m_converters);
    }

    bool senderReadTwice(Target& target, const MailRow& row)
    {
        const CopyEvidence* evidence = evidenceOf(target);
        if (!evidence || !evidence->fromRaw)
            return false;
        if (!target.senderReadings) {
            // Latin-1 keeps every byte as one character and back.
            const QByteArray address = firstAddressOf(QString::fromLatin1(evidence->from)).toLatin1();
            target.senderReadings.emplace(address, RawTextReadings::LetterCase::address);
        }
        return target.senderReadings->include(row.sender, m_converters);
    }

    void claim(Target& target, int row)
    {
        m_ledger.claim(m_rows[size_t(row)].rowID, target.message);
        target.present = true;
    }

    // Unclaimed, or claimed for the same record (archived elsewhere).
    bool free(const Target& target, int row) const
    {
        return m_ledger.freeFor(m_rows[size_t(row)].rowID, target.message);
    }

    void look(Target& target, Moment moment)
    {
        if (const auto own = m_bySender.constFind(target.sender); own != m_bySender.cend()) {
            if (take(target, candidates(own->dated, target, moment), moment, Road::sender) || m_stopped)
                return;
        }
        if (const auto others = m_byTail.constFind(target.tail); !target.tail.isEmpty() && others != m_byTail.cend())
            take(target, candidates(*others, target, moment), moment, Road::tail);
    }

    // Rows whose subject is the target's own are tried before rows whose
    // subject may be its raw bytes read another way.
    bool take(Target& target, std::span<const int> rows, Moment moment, Road road)
    {
        bool anotherSubject = false;
        for (const bool readTwice : {false, true}) {
            if (readTwice && !(anotherSubject && subjectReadTwiceMayHelp(target)))
                return false;
            for (const int index : rows) {
                if (m_control.stopRequested()) {
                    m_stopped = true;
                    return false;
                }
                const MailRow& row = m_rows[size_t(index)];
                if (moment == Moment::otherMoment
                    && std::fabs(row.date - target.seconds) > contentPresenceWindowSeconds)
                    continue;
                if (!free(target, index))
                    continue;
                if (!sizeAgrees(target, row))
                    continue;
                // The sender's own rows were the other road.
                if (road == Road::tail && row.sender == target.sender)
                    continue;
                if (moment == Moment::otherMoment && !mayBeAtAnotherMoment(target))
                    return false;
                const bool sameSubject = target.subject.matches(row.subject);
                if (!sameSubject && !readTwice) {
                    anotherSubject = true;
                    continue;
                }
                if (road == Road::tail && !senderReadTwice(target, row))
                    continue;
                if (!sameSubject && !subjectReadTwice(target, row))
                    continue;
                if (m_files.carriesAnother(row, target.source.messageID))
                    continue;
                claim(target, index);
                return true;
            }
        }
        return false;
    }

    bool subjectReadTwiceMayHelp(Target& target)
    {
        const CopyEvidence* evidence = evidenceOf(target);
        return evidence && evidence->subjectRaw;
    }

    // A message the index holds without a usable date was archived undated:
    // sender, subject and size are all there is to match it by, and only
    // against rows that are undated too.
    void lookAtUndatedRows(Target& target)
    {
        const auto own = m_bySender.constFind(target.sender);
        if (own == m_bySender.cend())
            return;
        for (const int index : own->undated) {
            if (m_control.stopRequested()) {
                m_stopped = true;
                return;
            }
            const MailRow& row = m_rows[size_t(index)];
            if (!free(target, index) || (target.source.size > 0 && !sizeAgrees(target, row)))
                continue;
            if (!target.subject.matches(row.subject) || m_files.carriesAnother(row, target.source.messageID))
                continue;
            claim(target, index);
            return;
        }
    }

    std::vector<MailRow> m_rows;
    std::vector<qint64> m_seconds; // of each row's date
    IndexRowLedger& m_ledger; // which message each row confirmed, across the check's questions
    RowMessageFiles& m_files;
    std::vector<Target> m_targets;
    QHash<QString, SenderRows> m_bySender;
    QHash<QString, std::vector<int>> m_byTail;
    TextDecoding::IconvConverters m_converters;
    const Tasks::Control& m_control;
    bool m_stopped = false;
};

} // namespace

CopyEvidence copyEvidenceOf(const QByteArray& copy)
{
    CopyEvidence evidence;
    for (qsizetype i = copy.indexOf('\n'); i >= 0; i = copy.indexOf('\n', i + 1))
        evidence.bareLineEnds += i == 0 || copy.at(i - 1) != '\r';
    evidence.subject = firstHeaderValue(copy, "Subject");
    evidence.subjectRaw = RawTextReadings::holdsRawBytes(evidence.subject);
    evidence.from = firstHeaderValue(copy, "From");
    evidence.fromRaw = RawTextReadings::holdsRawBytes(evidence.from);
    evidence.date = firstHeaderValue(copy, "Date");
    return evidence;
}

QString firstAddressOf(const QString& list)
{
    // The member's last "<" before its first ">", outside quotes and
    // comments: a display name written without quotes may hold a "<" of its
    // own ("<Karen Duarte <k@x>"), and the address is the bracket that closes.
    qsizetype open = -1;
    qsizetype close = -1; // the first ">" after a "<"
    bool quoted = false;
    int comment = 0;
    QString plain; // the member without its comments
    // A bare address counts only where no member holds one in brackets: a
    // display name written without quotes may begin with an address and a
    // comma ("sales@x.com, Inc <bob@x.com>"), and the index keeps the one in
    // brackets.
    QString bare;
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i < list.size()) {
            const QChar c = list.at(i);
            if (c == u'\\' && (quoted || comment > 0) && i + 1 < list.size()) {
                if (quoted)
                    plain += list.mid(i, 2);
                ++i;
                continue;
            }
            if (comment > 0) {
                comment += c == u'(' ? 1 : c == u')' ? -1 : 0;
                continue;
            }
            if (c == u'"') {
                quoted = !quoted;
            } else if (!quoted && c == u'(') {
                comment = 1;
                continue;
            } else if (!quoted && c == u'<' && close < 0) {
                open = i;
            } else if (!quoted && c == u'>' && open >= 0 && close < 0) {
                close = i;
            }
            const bool inBrackets = open >= 0 && close < 0;
            if (quoted || inBrackets || c != u',') {
                plain += c;
                continue;
            }
        }
        if (open >= 0 && close > open) {
            const QString address = list.mid(open + 1, close - open - 1).trimmed();
            if (!address.isEmpty())
                return address;
        } else if (open < 0 && bare.isEmpty() && plain.contains(u'@')) {
            bare = plain.trimmed();
        }
        open = close = -1;
        quoted = false;
        comment = 0;
        plain.clear();
    }
    return bare;
}

std::optional<QSet<QString>> liveMessageIdentifierPresence(const QString& rootPath,
                                                           const QStringList& targetMessageIdentifiers)
{
    return *liveMessageIdentifierPresence(rootPath, targetMessageIdentifiers, Tasks::Control {});
}

std::optional<QSet<QString>> liveMessagePresenceByContent(const QString& rootPath,
                                                          const QList<ContentPresenceTarget>& targets)
{
    return *liveMessagePresenceByContent(rootPath, targets, Tasks::Control {});
}

std::optional<QString> liveMessageOriginalIDHeader(const QString& rootPath,
                                                   const std::optional<QString>& messageIdentifier)
{
    return *liveMessageOriginalIDHeader(rootPath, messageIdentifier, Tasks::Control {});
}

namespace {

enum class RowsRead { read, cannotTell, stopped };

// Fills in the rows outside the trash of the wanted normalized Message-IDs
// (the keys of `rows`); cannot tell without an index or shell, on a failed
// query, and when the index holds no Message-ID row at all (a layout this
// query does not know). With firstRowEnough the reading ends once every
// wanted identifier has a row.
RowsRead readMessageIDRows(const QString& rootPath, QHash<QString, std::vector<qint64>>& rows, bool firstRowEnough,
                           const Tasks::Control& control)
{
    const std::optional<LiveIndex> index = liveIndexOutsideTrash(rootPath);
    if (control.stopRequested())
        return RowsRead::stopped;
    if (!index)
        return RowsRead::cannotTell;
    const QString sql = QStringLiteral("SELECT m.ROWID AS r, g.message_id_header AS messageId\n"
                                       "FROM messages m\n"
                                       "LEFT JOIN message_global_data g ON g.message_id = m.message_id\n"
                                       "WHERE g.message_id_header IS NOT NULL AND g.message_id_header != '' ")
        + index->exclusion + QStringLiteral(";");
    const ShellRows result = runRows(sql, index->path, control);
    if (result.stopped || control.stopRequested())
        return RowsRead::stopped;
    // No rows at all (empty output, or an empty array from a shell that writes
    // one) is also "cannot tell".
    if (!result.ran || !result.rows || result.rows->empty())
        return RowsRead::cannotTell;

    const qint64 total = static_cast<qint64>(result.rows->size()) + 1;
    control.report(1, total);
    qsizetype found = 0;
    qint64 seen = 0;
    for (const nlohmann::json& row : *result.rows) {
        if (++seen % rowsPerStep == 0) {
            if (control.stopRequested())
                return RowsRead::stopped;
            control.report(1 + seen, total);
        }
        const std::optional<QString> value = stringValue(row, "messageId");
        if (!value)
            continue;
        const std::optional<QString> normalized = normalizedMessageIdentifier(*value);
        if (!normalized)
            continue;
        const auto own = rows.find(*normalized);
        if (own == rows.end())
            continue;
        found += own->empty();
        // A row without its row id (a shell that leaves it out) is a row of
        // its own all the same.
        const double rowID = numberValue(row, "r");
        own->push_back(rowID > 0 ? qint64(rowID) : -seen);
        if (firstRowEnough && found == rows.size())
            break;
    }
    control.report(total, total);
    return RowsRead::read;
}

using RowsByMessageID = QHash<QString, std::vector<qint64>>;

// A Message-ID question's answer: the rows of the wanted identifiers (the
// keys of `rows`) read, then `decide` over them.
PresenceAnswer answerByMessageIDRows(const QString& rootPath, RowsByMessageID rows, bool firstRowEnough,
                                     const Tasks::Control& control,
                                     const std::function<QSet<QString>(const RowsByMessageID&)>& decide)
{
    if (rows.isEmpty()) {
        control.report(1, 1);
        return std::optional(QSet<QString>());
    }
    switch (readMessageIDRows(rootPath, rows, firstRowEnough, control)) {
    case RowsRead::stopped:
        return PresenceAnswer::stopped();
    case RowsRead::cannotTell:
        return std::optional<QSet<QString>>();
    case RowsRead::read:
        break;
    }
    return std::optional(decide(rows));
}

} // namespace

PresenceAnswer liveMessageIdentifierPresence(const QString& rootPath, const QStringList& targetMessageIdentifiers,
                                             const Tasks::Control& control)
{
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    control.report(0, 0);
    RowsByMessageID rows;
    for (const QString& identifier : targetMessageIdentifiers) {
        if (const std::optional<QString> normalized = normalizedMessageIdentifier(identifier))
            rows.insert(*normalized, {});
    }
    return answerByMessageIDRows(rootPath, std::move(rows), true, control, [](const RowsByMessageID& read) {
        QSet<QString> present;
        for (auto own = read.cbegin(); own != read.cend(); ++own) {
            if (!own->empty())
                present.insert(own.key());
        }
        return present;
    });
}

PresenceAnswer liveMessagePresenceByMessageID(const QString& rootPath, const QList<MessageIDPresenceTarget>& targets,
                                              IndexRowLedger& ledger, const Tasks::Control& control)
{
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    control.report(0, 0);
    RowsByMessageID rows;
    for (const MessageIDPresenceTarget& target : targets) {
        if (!target.normalizedID.isEmpty())
            rows.insert(target.normalizedID, {});
    }
    return answerByMessageIDRows(rootPath, std::move(rows), false, control, [&](const RowsByMessageID& read) {
        // The targets of one Message-ID share its rows: distinct messages
        // with one Message-ID (variants, or two messages a client numbered
        // alike) each need a row of their own, and while the rows are fewer
        // than the messages none of them is confirmed by them.
        QHash<QString, QList<const MessageIDPresenceTarget*>> byID;
        QStringList order;
        for (const MessageIDPresenceTarget& target : targets) {
            QList<const MessageIDPresenceTarget*>& own = byID[target.normalizedID];
            if (own.isEmpty())
                order << target.normalizedID;
            own << &target;
        }
        QSet<QString> present;
        for (const QString& id : std::as_const(order)) {
            const auto own = read.constFind(id);
            if (own == read.cend())
                continue;
            const QList<const MessageIDPresenceTarget*>& sharing = byID.value(id);
            QStringList messages;
            for (const MessageIDPresenceTarget* target : sharing) {
                const QString message = presenceMessageOf(target->message, target->key).toString();
                if (!messages.contains(message))
                    messages << message;
            }
            const SharedRows shared = shareRows(ledger, messages, *own);
            for (const MessageIDPresenceTarget* target : sharing) {
                if (shared.rowOf.contains(presenceMessageOf(target->message, target->key).toString()))
                    present.insert(target->key);
                else if (shared.undecided)
                    ledger.leaveUndecided(target->key);
            }
        }
        return present;
    });
}

PresenceAnswer liveMessagePresenceByContent(const QString& rootPath, const QList<ContentPresenceTarget>& targets,
                                            const Tasks::Control& control)
{
    IndexRowLedger ledger;
    return liveMessagePresenceByContent(rootPath, targets, ledger, control);
}

PresenceAnswer liveMessagePresenceByContent(const QString& rootPath, const QList<ContentPresenceTarget>& targets,
                                            IndexRowLedger& ledger, const Tasks::Control& control)
{
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    const qint64 total = static_cast<qint64>(targets.size()) + 1;
    control.report(0, total);
    const auto finished = [&](QSet<QString> present) {
        control.report(total, total);
        return PresenceAnswer(std::optional(std::move(present)));
    };
    if (targets.isEmpty())
        return finished({});
    QStringList senders;
    QSet<QString> seen;
    // Addresses whose local part is raw 8-bit text: the index may hold it
    // another way, so its rows are found by what stays ASCII.
    QHash<qsizetype, QStringList> tailsByLength;
    QSet<QString> tailsSeen;
    for (const ContentPresenceTarget& target : targets) {
        const QString sender = TextDecoding::asciiLowerCased(target.senderAddress);
        if (sender.isEmpty() || seen.contains(sender))
            continue;
        seen.insert(sender);
        senders << sender;
        const QString tail = asciiTailOf(sender);
        if (!tail.isEmpty() && !tailsSeen.contains(tail)) {
            tailsSeen.insert(tail);
            tailsByLength[tail.size()] << tail;
        }
    }
    if (senders.isEmpty())
        return finished({});
    const std::optional<LiveIndex> index = liveIndexOutsideTrash(rootPath);
    if (control.stopRequested())
        return PresenceAnswer::stopped();
    if (!index)
        return std::optional<QSet<QString>>();
    const auto literalList = [](const QStringList& texts) {
        QStringList literals;
        literals.reserve(texts.size());
        for (const QString& text : texts)
            literals << sqlStringLiteral(text);
        return literals.join(QLatin1Char(','));
    };
    QString senderClause = QStringLiteral("LOWER(a.address) IN (") + literalList(senders) + QStringLiteral(")");
    for (auto tails = tailsByLength.cbegin(); tails != tailsByLength.cend(); ++tails)
        senderClause += QStringLiteral(" OR substr(LOWER(a.address), -") + QString::number(tails.key())
            + QStringLiteral(") IN (") + literalList(*tails) + QStringLiteral(")");
    const QString sql = QStringLiteral("SELECT m.ROWID AS r,\n       LOWER(a.address) AS sender,\n       ")
        + messageDateExpression + QStringLiteral(" AS d,\n       ") + indexDateSecondsSQL()
        + QStringLiteral(" = 0 AS u,\n"
                         "       COALESCE(m.subject_prefix,'') || COALESCE(s.subject,'') AS subject,\n"
                         "       m.size AS n,\n"
                         "       m.mailbox AS b\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                         "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                         "WHERE (")
        + senderClause + QStringLiteral(") ") + index->exclusion + QStringLiteral(";");
    std::vector<MailRow> rows;
    const ShellRows result = runRows(sql, index->path, control, [&rows](const QByteArray& output) {
        ContentRowSink sink(rows);
        if (ShellJsonScanner(output.constBegin(), output.constEnd(), sink).read(true, true))
            return true;
        rows.clear();
        return false;
    });
    if (result.stopped || control.stopRequested())
        return PresenceAnswer::stopped();
    if (!result.ran)
        return std::optional<QSet<QString>>();
    // Empty output is the shell's way of saying "no rows". Output that is
    // there but unreadable is a failure, and reporting every target missing
    // would be a failure dressed up as an answer.
    if (!result.readDirectly && !result.rows && !result.outputEmpty)
        return std::optional<QSet<QString>>();
    control.report(1, total);

    if (result.rows) {
        rows.reserve(result.rows->size());
        qsizetype read = 0;
        for (const nlohmann::json& object : *result.rows) {
            if (++read % rowsPerStep == 0 && control.stopRequested())
                return PresenceAnswer::stopped();
            const std::optional<QString> sender = stringValue(object, "sender");
            if (!sender)
                continue;
            MailRow row;
            const double rowID = numberValue(object, "r");
            // A row without its row id (a shell that leaves it out) is a row
            // of its own all the same.
            row.rowID = rowID > 0 ? qint64(rowID) : -qint64(read);
            row.sender = TextDecoding::asciiLowerCased(sender->trimmed());
            row.date = numberValue(object, "d");
            const auto undated = object.find("u");
            row.undated = undated != object.end() && undated->is_number() && undated->get<double>() != 0;
            row.storedSubject = stringValue(object, "subject").value_or(QString()).trimmed();
            row.subject = row.storedSubject.toLower();
            row.size = qint64(numberValue(object, "n"));
            row.mailbox = qint64(numberValue(object, "b"));
            rows.push_back(std::move(row));
        }
    }
    RowMessageFiles files(rootPath, index->path, control);
    std::optional<QSet<QString>> present = ContentMatch(targets, std::move(rows), ledger, files, control).run();
    if (!present)
        return PresenceAnswer::stopped();
    return finished(std::move(*present));
}

Tasks::Stoppable<std::optional<QString>> liveMessageOriginalIDHeader(const QString& rootPath,
                                                                     const std::optional<QString>& messageIdentifier,
                                                                     const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::optional<QString>>;
    if (control.stopRequested())
        return Answer::stopped();
    control.report(0, 1);
    const auto finished = [&](std::optional<QString> header) {
        control.report(1, 1);
        return Answer(std::move(header));
    };
    const std::optional<QString> normalized = normalizedMessageIdentifier(messageIdentifier);
    if (!normalized)
        return finished(std::nullopt);
    const std::optional<LiveIndex> index = liveIndexOutsideTrash(rootPath);
    if (control.stopRequested())
        return Answer::stopped();
    if (!index)
        return finished(std::nullopt);
    const QString sql = QStringLiteral("SELECT g.message_id_header AS hdr\n"
                                       "FROM messages m\n"
                                       "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                                       "LEFT JOIN message_global_data g ON g.message_id = m.message_id\n"
                                       "WHERE lower(trim(g.message_id_header, '<> \r\n\t')) = ")
        + sqlStringLiteral(*normalized) + QStringLiteral(" ") + index->exclusion + QStringLiteral("\nORDER BY ")
        + messageDateExpression + QStringLiteral(" DESC\nLIMIT 1;");
    const ShellRows result = runRows(sql, index->path, control);
    if (result.stopped || control.stopRequested())
        return Answer::stopped();
    if (!result.ran || !result.rows || result.rows->empty())
        return finished(std::nullopt);
    const std::optional<QString> header = stringValue(result.rows->front(), "hdr");
    if (!header || header->isEmpty())
        return finished(std::nullopt);
    return finished(header);
}

std::optional<LiveIndex> liveIndexOutsideTrash(const QString& rootPath)
{
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!indexAndShellAvailable(indexPath))
        return std::nullopt;
    const std::optional<QSet<qint64>> ids = readTrashMailboxIDs(indexPath);
    if (!ids)
        return std::nullopt;
    return LiveIndex {indexPath, trashJunkExclusionClause(*ids)};
}

} // namespace MailDataScanner
