/*
 * Turns subjects and message links into thread keys and gives each list position a dense thread
 * number. normalizedSubjectKey folds a subject into a comparable key, and threadKeys joins entries
 * in a ThreadUnionFind over three passes before reading the roots out as numbers and key texts.
 * Entries, ids, subject keys and threadAt share one index, the position, so their order must
 * agree. Keys that already exist become numbers without any new grouping, through threadingOfKeys
 * in one call or through ThreadingOfReadKeys one position at a time, ending with take().
 */
#include "state/library/LibraryThreads.h"

#include <array>

namespace LibraryThreads {

namespace {

// Begins a key that must not join by subject. threadKeys tests for it with startsWith, so every
// place that builds such a key has to put it first.
const QChar emptySubjectMark(0x2205);

// Swift's notion of white space without line breaks: the space separators and tab.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Text made of blanks alone comes back empty: begin reaches end and the second loop does not run.
QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

// Entries must be lower case, since they are compared with a lowered subject. No entry begins
// another, so their order does not affect the match.
const std::array<QString, 12>& replyPrefixes()
{
    static const std::array<QString, 12> prefixes{
        QStringLiteral("re:"),    QStringLiteral("re\uFF1A"),   QStringLiteral("fw:"),
        QStringLiteral("fwd:"),   QStringLiteral("回复:"),      QStringLiteral("回复\uFF1A"),
        QStringLiteral("答复:"),  QStringLiteral("答复\uFF1A"), QStringLiteral("转发:"),
        QStringLiteral("转发\uFF1A"), QStringLiteral("转:"),   QStringLiteral("转\uFF1A"),
    };
    return prefixes;
}

} // namespace

QString fuzzeSubjectNumbers(const QString& text)
{
    QString out;
    // The input length is an upper bound: a digit run shrinks to one character or is copied as it
    // is.
    out.reserve(text.size());
    qsizetype runStart = -1;
    // Closes the open run, if there is one; at is the position just past its last digit. "PO
    // 12345678" gives "PO #", while the nine digits of "PO 123456789" are copied.
    auto endRun = [&](qsizetype at) {
        if (runStart < 0)
            return;
        if (at - runStart <= 8)
            out.append(u'#');
        else
            out.append(QStringView(text).mid(runStart, at - runStart));
        runStart = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= u'0' && c <= u'9') {
            if (runStart < 0)
                runStart = i;
            continue;
        }
        endRun(i);
        out.append(c);
    }
    // A run that reaches the end of the text has no following character to close it.
    endRun(text.size());
    return out;
}

QString normalizedSubjectKey(const QString& subject, const QString& fallbackID)
{
    // Keys compare as texts: canonically equal subjects must meet.
    QString current = subject.trimmed().normalized(QString::NormalizationForm_C);
    if (current.isEmpty())
        return emptySubjectMark + fallbackID;
    // Prefixes can be stacked, so one is dropped per pass until none matches: "Re: FWD: Invoice
    // 42" becomes "FWD: Invoice 42", then "Invoice 42", and the key is "invoice #". Each pass
    // shortens the text, so the loop ends.
    for (;;) {
        const QString lowered = current.toLower();
        bool dropped = false;
        for (const QString& prefix : replyPrefixes()) {
            if (lowered.startsWith(prefix)) {
                current = trimmedOfBlanks(current.mid(prefix.size()));
                dropped = true;
                break;
            }
        }
        if (!dropped || current.isEmpty())
            break;
    }
    // Empty here when the subject was nothing but prefixes, such as "Re:", which then counts as no
    // subject.
    const QString key = fuzzeSubjectNumbers(current).toLower();
    if (key.isEmpty())
        return emptySubjectMark + fallbackID;
    return key;
}

ThreadUnionFind::ThreadUnionFind(int count)
{
    m_parent.resize(count);
    for (int i = 0; i < count; ++i)
        m_parent[i] = i;
}

int ThreadUnionFind::root(int position)
{
    int top = position;
    while (m_parent[top] != top)
        top = m_parent[top];
    // Second walk over the same path, pointing each position straight at the root. With parents
    // 3→2→1→0, root(3) leaves 3 and 2 pointing at 0; next is saved first because the link is
    // overwritten.
    while (m_parent[position] != top) {
        const int next = m_parent[position];
        m_parent[position] = top;
        position = next;
    }
    return top;
}

void ThreadUnionFind::union_(int a, int b)
{
    const int rootA = root(a);
    const int rootB = root(b);
    if (rootA != rootB)
        m_parent[rootB] = rootA;
}

Threading threadKeys(const QList<ArchivedEntry>& entries, const QStringList& entryIDs, const QStringList& subjectKeyAt)
{
    Threading result;
    const int n = int(entries.size());
    if (n == 0)
        return result;
    ThreadUnionFind sets(n);
    QHash<QString, int> byMessageID;
    QHash<QString, int> byReference;
    QHash<QString, int> bySubject;
    byMessageID.reserve(n);
    bySubject.reserve(n);

    // A missing or empty subject key falls back to the mark and the entry's own id, which keeps
    // the entry out of the subject pass.
    auto subjectKey = [&](int i) {
        const QString& key = i < subjectKeyAt.size() ? subjectKeyAt.at(i) : QString();
        return key.isEmpty() ? emptySubjectMark + entryIDs.at(i) : key;
    };

    // This pass must finish before references are read, so that a reply listed ahead of the
    // message it refers to still finds it. Entries with the same identifier join the first one
    // that has it.
    for (int i = 0; i < n; ++i) {
        const std::optional<QString>& identifier = entries.at(i).record.messageIdentifier;
        if (!identifier || identifier->isEmpty())
            continue;
        auto found = byMessageID.constFind(*identifier);
        if (found != byMessageID.constEnd())
            sets.union_(found.value(), i);
        else
            byMessageID.insert(*identifier, i);
    }
    for (int i = 0; i < n; ++i) {
        const std::optional<QStringList>& references = entries.at(i).record.referencedMessageIdentifiers;
        if (!references || references->isEmpty())
            continue;
        const QString key = subjectKey(i);
        for (const QString& reference : *references) {
            auto archived = byMessageID.constFind(reference);
            if (archived != byMessageID.constEnd()) {
                // The archived message goes first so that its root survives, even when the reply
                // has the lower position.
                sets.union_(archived.value(), i);
                continue;
            }
            // The subject key is part of the lookup, so sharing an unarchived reference joins two
            // entries here only if their subject keys are equal too. The control character
            // separates the two parts.
            const QString referenceKey = key + QChar(0x0001) + reference;
            auto found = byReference.constFind(referenceKey);
            if (found != byReference.constEnd())
                sets.union_(found.value(), i);
            else
                byReference.insert(referenceKey, i);
        }
    }
    for (int i = 0; i < n; ++i) {
        const QString key = subjectKey(i);
        if (key.startsWith(emptySubjectMark))
            continue;
        auto found = bySubject.constFind(key);
        if (found != bySubject.constEnd())
            sets.union_(found.value(), i);
        else
            bySubject.insert(key, i);
    }

    // Counted per root, so only the root's slot is filled; a count of one means the entry stands
    // alone.
    QList<int> members(n, 0);
    QList<int> rootAt(n, 0);
    for (int i = 0; i < n; ++i) {
        rootAt[i] = sets.root(i);
        ++members[rootAt[i]];
    }
    // Thread numbers in order of first appearance; singles get their own.
    QList<int> numberOfRoot(n, -1);
    result.threadAt.resize(n);
    // If entry 0 (id A) refers to entry 1 (id B) and entry 2 (id C) is unrelated, the roots are 1,
    // 1, 2. That gives threadAt 0, 0, 1 and the keys "thread:B" and "single:C": the number follows
    // first appearance, the key names the root.
    for (int i = 0; i < n; ++i) {
        const int r = rootAt[i];
        if (members[r] > 1) {
            if (numberOfRoot[r] < 0) {
                numberOfRoot[r] = int(result.keys.size());
                result.keys.append(QStringLiteral("thread:") + entryIDs.at(r));
            }
            result.threadAt[i] = numberOfRoot[r];
        } else {
            result.threadAt[i] = int(result.keys.size());
            result.keys.append(QStringLiteral("single:") + entryIDs.at(i));
        }
    }
    return result;
}

QHash<QString, QString> threadKeys(const QList<ArchivedEntry>& entries,
                                   const QHash<QString, QString>& subjectKeyByEntryID)
{
    QStringList ids;
    QStringList subjects;
    ids.reserve(entries.size());
    subjects.reserve(entries.size());
    for (const ArchivedEntry& entry : entries) {
        ids.append(entry.id());
        // An id absent from the map yields an empty string, which the other overload treats as no
        // subject key.
        subjects.append(subjectKeyByEntryID.value(ids.constLast()));
    }
    const Threading threading = threadKeys(entries, ids, subjects);
    QHash<QString, QString> result;
    result.reserve(entries.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        result.insert(ids.at(i), threading.keys.at(threading.threadAt.at(i)));
    return result;
}

// Keys are taken as they stand, so a "thread:" key held by one entry remains one. For ids a, b, c
// and keys "thread:a", "", "thread:a", threadAt is 0, 1, 0.
Threading threadingOfKeys(const QStringList& keyAt, const QStringList& entryIDs)
{
    Threading result;
    const qsizetype n = entryIDs.size();
    result.threadAt.resize(n);
    QHash<QString, int> numberOfKey;
    numberOfKey.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QString key = i < keyAt.size() && !keyAt.at(i).isEmpty() ? keyAt.at(i)
                                                                        : QStringLiteral("single:") + entryIDs.at(i);
        auto found = numberOfKey.constFind(key);
        if (found != numberOfKey.constEnd()) {
            result.threadAt[i] = found.value();
            continue;
        }
        const int number = int(result.keys.size());
        numberOfKey.insert(key, number);
        result.keys.append(key);
        result.threadAt[i] = number;
    }
    return result;
}

namespace {

const QString& prefixOf(ThreadingOfReadKeys::Form form)
{
    static const QString single = QStringLiteral("single:");
    static const QString thread = QStringLiteral("thread:");
    return form == ThreadingOfReadKeys::Form::single ? single : thread;
}

} // namespace

// The position map is held by reference and must outlive this object. The two number lists are
// sized only when ids are unique, so numberOf may be called only then. threadAt stays -1 at a
// position until own, named or other is called for it.
ThreadingOfReadKeys::ThreadingOfReadKeys(const QStringList& entryIDs, const QHash<QString, int>& positionOfID)
    : m_entryIDs(entryIDs)
    , m_positionOfID(positionOfID)
    // With a duplicate id two positions name one key: only texts tell then.
    , m_uniqueIDs(positionOfID.size() == entryIDs.size())
{
    const qsizetype n = entryIDs.size();
    if (m_uniqueIDs) {
        m_singleNumber.resize(n, -1);
        m_threadNumber.resize(n, -1);
    }
    m_threading.threadAt.resize(n, -1);
}

// named is the position of the entry the key mentions, not the one being assigned. The number is
// created on first use, and the key text is built only at that moment.
int ThreadingOfReadKeys::numberOf(Form form, int named)
{
    int& number = (form == Form::single ? m_singleNumber : m_threadNumber)[named];
    if (number < 0) {
        number = int(m_threading.keys.size());
        m_threading.keys.append(prefixOf(form) + m_entryIDs.at(named));
    }
    return number;
}

void ThreadingOfReadKeys::own(int position, Form form)
{
    if (m_uniqueIDs)
        m_threading.threadAt[position] = numberOf(form, position);
    else
        other(position, prefixOf(form) + m_entryIDs.at(position));
}

void ThreadingOfReadKeys::named(int position, Form form, const QString& id)
{
    // An id that belongs to no entry, or any id when ids repeat, has no usable position and goes
    // by its text.
    const int at = m_uniqueIDs ? m_positionOfID.value(id, -1) : -1;
    if (at >= 0)
        m_threading.threadAt[position] = numberOf(form, at);
    else
        other(position, prefixOf(form) + id);
}

// Empty keys go to own, which may call back here, but then with a prefixed key, so the exchange
// ends.
void ThreadingOfReadKeys::other(int position, const QString& key)
{
    if (key.isEmpty()) {
        own(position, Form::single);
        return;
    }
    // Without this check "thread:a" given as text would get a second number after own or named had
    // already numbered it through entry a.
    if (m_uniqueIDs) {
        // A key of the two forms spelled some other way is still that key.
        for (Form form : {Form::single, Form::thread}) {
            const QString& prefix = prefixOf(form);
            if (key.startsWith(prefix)) {
                const int at = m_positionOfID.value(key.mid(prefix.size()), -1);
                if (at >= 0) {
                    m_threading.threadAt[position] = numberOf(form, at);
                    return;
                }
            }
        }
    }
    auto found = m_otherNumber.constFind(key);
    if (found == m_otherNumber.constEnd()) {
        // The number is the size of keys before the append, so it is the index the key is about to
        // take.
        found = m_otherNumber.insert(key, int(m_threading.keys.size()));
        m_threading.keys.append(key);
    }
    m_threading.threadAt[position] = found.value();
}

} // namespace LibraryThreads
