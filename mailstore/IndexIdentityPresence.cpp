#include "mailstore/IndexIdentityPresence.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexMessageDate.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/PresenceChecks.h"
#include "mailstore/ShellJsonRows.h"
#include "mailstore/TextDecoding.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <vector>

namespace MailDataScanner {
namespace {

using Answer = Tasks::Stoppable<std::optional<QSet<QString>>>;

struct Row {
    qint64 rowID = 0;
    qint64 number = 0;
    QString sender; // ASCII-folded
    QString subject;
    qint64 date = 0;
    qint64 size = 0;
};

qint64 integerValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_number_integer())
        return 0;
    return found->get<qint64>();
}

QString textValue(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

QString integerList(const QSet<qint64>& values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (const qint64 value : values)
        texts << QString::number(value);
    return texts.join(QLatin1Char(','));
}

// The rows as the shell prints them, read straight from its output (see
// ShellJsonScanner): a row is what the general reader below makes of it.
class IdentityRowSink {
public:
    explicit IdentityRowSink(std::vector<Row>& rows)
        : m_rows(rows)
    {
    }
    void beginRow()
    {
        m_row = Row {};
        ++m_read;
    }
    void assign(std::string_view key, const RowValue& value)
    {
        if (key == "r")
            m_row.rowID = integer(value);
        else if (key == "i")
            m_row.number = integer(value);
        else if (key == "sender")
            m_row.sender = TextDecoding::asciiLowerCased(text(value));
        else if (key == "subject")
            m_row.subject = text(value);
        else if (key == "d")
            m_row.date = integer(value);
        else if (key == "n")
            m_row.size = integer(value);
    }
    void endRow()
    {
        // A row without its row id (a shell that leaves it out) is a row of
        // its own all the same.
        if (m_row.rowID == 0)
            m_row.rowID = -m_read;
        m_rows.push_back(std::move(m_row));
    }

private:
    static qint64 integer(const RowValue& value) { return value.kind == RowValue::Kind::number ? value.number : 0; }
    static QString text(const RowValue& value)
    {
        return value.kind == RowValue::Kind::text ? QString::fromUtf8(value.text.data(), qsizetype(value.text.size()))
                                                  : QString();
    }

    std::vector<Row>& m_rows;
    Row m_row;
    qint64 m_read = 0;
};

// Whether the numbers asked for are as many as half the index's rows: the
// shell then reads every row faster than it takes in a list of tens of
// thousands of numbers (a library that archived most of the mail), and the
// rows no target wants are passed over here. A list of a few numbers is
// never worth the count.
bool readsMostOfTheIndex(qsizetype numbers, const QString& indexPath, const Tasks::Control& control)
{
    constexpr qsizetype worthCounting = 2000;
    if (numbers < worthCounting)
        return false;
    const IndexShell::Run run = IndexShell::runPiped(
        {QStringLiteral("-json")}, QStringLiteral("SELECT count(*) AS c FROM messages;"), indexPath, control);
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return false;
    const std::optional<std::vector<nlohmann::json>> rows = IndexShell::jsonObjectRows(run.output);
    if (!rows || rows->size() != 1)
        return false;
    const qint64 count = integerValue(rows->front(), "c");
    return count > 0 && count <= 2 * qint64(numbers);
}

// One target as the check compares it.
struct Wanted {
    const IndexIdentityTarget* target = nullptr;
    QStringView message;
    QString sender; // ASCII-folded
    bool sameStore = false;
    bool present = false;
    bool undecided = false; // twins of fewer rows than messages
};

// Which of a target's rows is its message, and the order in which the
// targets may take rows: this store's numbers first (they are the index's
// own), then its messages without a number, then what another store kept.
class IdentityMatch {
public:
    IdentityMatch(std::vector<Row> rows, std::vector<Wanted>& wanted, IndexRowLedger& ledger,
                  const Tasks::Control& control)
        : m_rows(std::move(rows))
        , m_wanted(wanted)
        , m_ledger(ledger)
        , m_control(control)
    {
        for (int index = 0; index < int(m_rows.size()); ++index) {
            const Row& row = m_rows[size_t(index)];
            if (row.number != 0)
                m_byNumber[row.number].push_back(index);
            m_bySize[row.size].push_back(index);
        }
    }

    // False when stopped.
    bool run()
    {
        const auto numbered
            = [](const Wanted& w) { return w.sameStore && w.target->identity.messageID && !sharesItsRow(w); };
        // A numbered row is found first by everything the index kept, so
        // that one number the index gave two rows of different content (a
        // sent copy and the copy a list sends back) goes to the row of the
        // same size and date; then the variants that carry one row share
        // the rows of its number, sender and date; then the others by the
        // number, the sender and the date, the size being what a later
        // download of the message may change.
        return takeExact(numbered) && shareVariantRows()
            && pass([&](Wanted& w) { return numbered(w) && takeNumbered(w); })
            && pass([&](Wanted& w) { return numbered(w) && keepNumber(w); })
            && takeExact([](const Wanted& w) { return w.sameStore && !w.target->identity.messageID; })
            && takeExact([](const Wanted& w) { return !w.sameStore && !sharesItsRow(w); });
    }

private:
    // Calls look on every target, looking at the stop request on the way;
    // false when stopped.
    template <typename Look>
    bool pass(Look look)
    {
        qsizetype seen = 0;
        for (Wanted& w : m_wanted) {
            if (++seen % indexIdentityRowsPerLook == 0 && m_control.stopRequested())
                return false;
            if (w.present || w.undecided)
                continue;
            look(w);
            if (m_stopped)
                return false;
        }
        return true;
    }

    // A numbered variant of several that carry the first one's row: its size
    // and subject may be another variant's, its number, sender and date are
    // its own.
    static bool sharesItsRow(const Wanted& w) { return w.target->variantOfSharedRow && w.target->identity.messageID; }

    // The variants that carry one row share the rows that hold its number,
    // its sender and its date (see shareAmong): none of them is found by the
    // row of the first one's size alone, and none is decided by its place in
    // the list. Rows of the number and the sender left over are theirs
    // together, evidence for no other message. False when stopped.
    bool shareVariantRows()
    {
        QHash<QString, std::vector<Wanted*>> carrying;
        std::vector<QString> order;
        for (Wanted& w : m_wanted) {
            if (w.present || w.undecided || !sharesItsRow(w))
                continue;
            const MailIndexIdentity& identity = w.target->identity;
            const QString row = identity.store + u'\x1f' + QString::number(*identity.messageID) + u'\x1f' + w.sender
                + u'\x1f' + QString::number(identity.date);
            std::vector<Wanted*>& own = carrying[row];
            if (own.empty())
                order.push_back(row);
            own.push_back(&w);
        }
        qsizetype seen = 0;
        for (const QString& row : order) {
            const std::vector<Wanted*>& variants = carrying.value(row);
            const Wanted& first = *variants.front();
            const MailIndexIdentity& identity = first.target->identity;
            std::vector<int> rows;
            std::vector<int> sameSender;
            for (const int index : rowsUnder(m_byNumber, *identity.messageID)) {
                if (stopRequestedAt(++seen))
                    return false;
                const Row& candidate = m_rows[size_t(index)];
                if (candidate.sender != first.sender)
                    continue;
                sameSender.push_back(index);
                if (candidate.date == identity.date)
                    rows.push_back(index);
            }
            shareAmong(variants, rows);
            if (!first.sameStore)
                continue;
            for (const int index : sameSender)
                m_ledger.claim(m_rows[size_t(index)].rowID, undecidedRowOwner());
        }
        return true;
    }

    // Rows between two looks at the stop request, inside one target's rows.
    bool stopRequestedAt(qsizetype seen)
    {
        if (seen % indexIdentityRowsPerLook == 0 && m_control.stopRequested())
            m_stopped = true;
        return m_stopped;
    }

    static const std::vector<int>& rowsUnder(const QHash<qint64, std::vector<int>>& rows, qint64 key)
    {
        static const std::vector<int> none;
        const auto found = rows.constFind(key);
        return found == rows.cend() ? none : *found;
    }

    bool take(Wanted& w, int index)
    {
        m_ledger.claim(m_rows[size_t(index)].rowID, w.message);
        w.present = true;
        return true;
    }

    // The number is the index's own; the sender and the date beside it keep
    // a number the index gave another message (a later mail of the same
    // sender) from passing for it.
    bool takeNumbered(Wanted& w)
    {
        qsizetype seen = 0;
        for (const int index : rowsUnder(m_byNumber, *w.target->identity.messageID)) {
            if (stopRequestedAt(++seen))
                return false;
            const Row& row = m_rows[size_t(index)];
            if (row.sender == w.sender && row.date == w.target->identity.date && m_ledger.freeFor(row.rowID, w.message))
                return take(w, index);
        }
        return false;
    }

    // A row that carries the number and the sender of a message of this
    // store is that message, whatever else it holds now: never evidence for
    // another one. A row of the number with another sender is not: the
    // index gave the number to another message, which its own record may
    // still be looking for.
    bool keepNumber(Wanted& w)
    {
        qsizetype seen = 0;
        for (const int index : rowsUnder(m_byNumber, *w.target->identity.messageID)) {
            if (stopRequestedAt(++seen))
                return false;
            const Row& row = m_rows[size_t(index)];
            if (row.sender == w.sender)
                m_ledger.claim(row.rowID, w.message);
        }
        return false;
    }

    // Whether a row holds everything the index kept: the number where there
    // was one, else the subject, and the sender, the date and the size.
    bool holdsExactly(const Row& row, const Wanted& w) const
    {
        const MailIndexIdentity& identity = w.target->identity;
        if (row.date != identity.date || row.size != identity.size || row.sender != w.sender)
            return false;
        return identity.messageID ? row.number == *identity.messageID : row.subject == identity.subject;
    }

    // The targets that `which` selects, each by a row that holds exactly
    // what the index kept for it. Messages that one set of values fits
    // (twins the index keeps alike, with nothing else to tell them apart)
    // share the rows that hold those values: each of them is found while
    // the rows are as many as they are, none of them is while the rows are
    // fewer (which one is gone cannot be told), and none is found without
    // a row. False when stopped.
    template <typename Which>
    bool takeExact(Which which)
    {
        // A row holds one set of values: the targets whose first fitting row
        // is one row are twins, and share their rows.
        QHash<int, std::vector<Wanted*>> alike;
        std::vector<std::pair<Wanted*, std::vector<int>>> firsts;
        qsizetype seen = 0;
        for (Wanted& w : m_wanted) {
            if (++seen % indexIdentityRowsPerLook == 0 && m_control.stopRequested())
                return false;
            if (w.present || w.undecided || !which(w))
                continue;
            const MailIndexIdentity& identity = w.target->identity;
            std::vector<int> rows;
            for (const int index :
                 identity.messageID ? rowsUnder(m_byNumber, *identity.messageID) : rowsUnder(m_bySize, identity.size)) {
                if (stopRequestedAt(++seen))
                    return false;
                if (holdsExactly(m_rows[size_t(index)], w))
                    rows.push_back(index);
            }
            if (rows.empty())
                continue;
            std::vector<Wanted*>& own = alike[rows.front()];
            if (own.empty())
                firsts.emplace_back(&w, std::move(rows));
            own.push_back(&w);
        }
        for (const auto& [first, rows] : firsts) {
            const std::vector<Wanted*>& targets = alike[rows.front()];
            if (targets.size() == 1)
                takeFirstFree(*first, rows);
            else
                shareAmong(targets, rows);
        }
        return true;
    }

    void takeFirstFree(Wanted& w, const std::vector<int>& rows)
    {
        for (const int index : rows) {
            if (m_ledger.freeFor(m_rows[size_t(index)].rowID, w.message)) {
                take(w, index);
                return;
            }
        }
    }

    // Rows that the same values fit, shared among the messages of targets
    // that hold those values (see takeExact).
    void shareAmong(const std::vector<Wanted*>& targets, const std::vector<int>& indices)
    {
        QStringList messages; // distinct, in order
        for (const Wanted* w : targets) {
            const QString message = w->message.toString();
            if (!messages.contains(message))
                messages << message;
        }
        std::vector<qint64> rows;
        rows.reserve(indices.size());
        for (const int index : indices)
            rows.push_back(m_rows[size_t(index)].rowID);
        const SharedRows shared = shareRows(m_ledger, messages, rows);
        for (Wanted* w : targets) {
            if (shared.rowOf.contains(w->message.toString())) {
                w->present = true;
            } else if (shared.undecided) {
                w->undecided = true;
                m_ledger.leaveUndecided(w->target->key);
            }
        }
    }

    std::vector<Row> m_rows;
    std::vector<Wanted>& m_wanted;
    IndexRowLedger& m_ledger;
    const Tasks::Control& m_control;
    QHash<qint64, std::vector<int>> m_byNumber;
    QHash<qint64, std::vector<int>> m_bySize;
    bool m_stopped = false;
};

} // namespace

Answer liveMessagePresenceByIndexIdentity(const QString& rootPath, const QList<IndexIdentityTarget>& targets,
                                          const Tasks::Control& control)
{
    IndexRowLedger ledger;
    return liveMessagePresenceByIndexIdentity(rootPath, targets, ledger, control);
}

Answer liveMessagePresenceByIndexIdentity(const QString& rootPath, const QList<IndexIdentityTarget>& targets,
                                          IndexRowLedger& ledger, const Tasks::Control& control)
{
    if (control.stopRequested())
        return Answer::stopped();
    const qint64 total = qint64(targets.size()) + 1;
    control.report(0, total);
    if (targets.isEmpty()) {
        control.report(total, total);
        return std::optional(QSet<QString>());
    }

    const QString store = mailIndexStoreIdentity(rootPath);
    std::vector<Wanted> wanted;
    wanted.reserve(size_t(targets.size()));
    QSet<qint64> numbers;
    QSet<qint64> sizesWithoutNumber;
    for (const IndexIdentityTarget& target : targets) {
        const MailIndexIdentity& identity = target.identity;
        wanted.push_back(Wanted {&target, presenceMessageOf(target.message, target.key),
                                 TextDecoding::asciiLowerCased(identity.sender),
                                 !store.isEmpty() && identity.store == store});
        if (identity.messageID)
            numbers.insert(*identity.messageID);
        else
            sizesWithoutNumber.insert(identity.size);
    }

    const std::optional<LiveIndex> index = liveIndexOutsideTrash(rootPath);
    if (control.stopRequested())
        return Answer::stopped();
    if (!index)
        return std::optional<QSet<QString>>();

    // Only integers reach the SQL text. The number column is compared as the
    // scan read it (an integer, 0 for anything else).
    const QString number = QStringLiteral("CASE WHEN typeof(m.message_id) = 'integer' THEN m.message_id ELSE 0 END");
    QStringList conditions;
    if (readsMostOfTheIndex(numbers.size(), index->path, control))
        conditions << QStringLiteral("1");
    else if (!numbers.isEmpty())
        conditions << QStringLiteral("m.message_id IN (") + integerList(numbers) + QLatin1Char(')');
    if (!sizesWithoutNumber.isEmpty())
        conditions << QStringLiteral("m.size IN (") + integerList(sizesWithoutNumber) + QLatin1Char(')');
    // Only a message without a number is matched on its subject: the other
    // rows leave it out, the longest text of a row.
    const QString subject = sizesWithoutNumber.isEmpty()
        ? QStringLiteral("''")
        : QStringLiteral("CASE WHEN m.size IN (") + integerList(sizesWithoutNumber)
            + QStringLiteral(") THEN COALESCE(m.subject_prefix, '') || COALESCE(s.subject, '') ELSE '' END");
    const QString sql = QStringLiteral("SELECT m.ROWID AS r,\n       ") + number + QStringLiteral(" AS i,\n       ")
        + QStringLiteral("COALESCE(a.address, '') AS sender,\n       ") + subject
        + QStringLiteral(" AS subject,\n       ") + indexDateSecondsSQL()
        + QStringLiteral(" AS d,\n       m.size AS n\n"
                         "FROM messages m\n"
                         "JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                         "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                         "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                         "WHERE (")
        + conditions.join(QStringLiteral(" OR ")) + QStringLiteral(") ") + index->exclusion + QStringLiteral(";");
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, sql, index->path, control);
    if (run.outcome == IndexShell::Run::Outcome::stopped || control.stopRequested())
        return Answer::stopped();
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return std::optional<QSet<QString>>();
    // Empty output is the shell's "no rows"; output that is there but
    // unreadable is a failure, never "every original gone".
    std::vector<Row> rows;
    IdentityRowSink sink(rows);
    std::optional<std::vector<nlohmann::json>> objects;
    if (!ShellJsonScanner(run.output.constBegin(), run.output.constEnd(), sink).read(true, true)) {
        rows.clear();
        objects = IndexShell::jsonObjectRows(run.output);
        if (!objects && !run.output.isEmpty())
            return std::optional<QSet<QString>>();
    }
    control.report(1, total);

    if (objects) {
        rows.reserve(objects->size());
        qsizetype seen = 0;
        for (const nlohmann::json& object : *objects) {
            if (++seen % indexIdentityRowsPerLook == 0 && control.stopRequested())
                return Answer::stopped();
            // A row without its row id (a shell that leaves it out) is a row
            // of its own all the same.
            const qint64 rowID = integerValue(object, "r");
            rows.push_back(Row {rowID != 0 ? rowID : -qint64(seen), integerValue(object, "i"),
                                TextDecoding::asciiLowerCased(textValue(object, "sender")),
                                textValue(object, "subject"), integerValue(object, "d"), integerValue(object, "n")});
        }
    }
    if (!IdentityMatch(std::move(rows), wanted, ledger, control).run())
        return Answer::stopped();

    QSet<QString> present;
    for (const Wanted& w : wanted) {
        if (w.present)
            present.insert(w.target->key);
    }
    control.report(total, total);
    return std::optional(std::move(present));
}

} // namespace MailDataScanner
