#pragma once

#include "records/CorvaneModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Subject keys and thread grouping of the archive library. Pure functions,
// safe on any thread: the index build runs them on a pool.
namespace LibraryThreads {

// Every maximal run of one to eight ASCII digits becomes one "#"; longer runs
// (order numbers, tracking codes) stay, so they keep telling threads apart.
QString fuzzeSubjectNumbers(const QString& text);

// The subject lower-cased, without its reply and forward prefixes, with
// short digit runs folded; "∅" + fallbackID when nothing is left, so two
// messages without a subject never share a thread by subject.
QString normalizedSubjectKey(const QString& subject, const QString& fallbackID);

// A disjoint-set over the positions 0..n-1 of one entry list. union_(a, b)
// makes the root of a the parent of the root of b: the surviving root names
// the thread, so the direction matters.
class ThreadUnionFind {
public:
    explicit ThreadUnionFind(int count);
    // Iterative with path compression: a long chain cannot exhaust the stack.
    int root(int position);
    void union_(int a, int b);

private:
    QList<int> m_parent;
};

// The thread of every position as a dense thread number, with the key of
// each number ("thread:" + the root's entry id for two or more members,
// "single:" + the entry's own id otherwise).
struct Threading {
    QList<int> threadAt;   // position -> thread number
    QStringList keys;      // thread number -> thread key
};

// By message identifiers, then references (joined through the archived
// message, or by subject key and the missing reference), then equal subject
// keys that do not begin with "∅". subjectKeyAt and entryIDs are per position.
Threading threadKeys(const QList<ArchivedEntry>& entries, const QStringList& entryIDs, const QStringList& subjectKeyAt);

// The same keyed by entry id, for callers that hold maps.
QHash<QString, QString> threadKeys(const QList<ArchivedEntry>& entries,
                                   const QHash<QString, QString>& subjectKeyByEntryID);

// Thread numbers for keys read back from somewhere (the derived cache): equal
// keys share a number; a missing key ("" in keyAt) reads as "single:" + id.
Threading threadingOfKeys(const QStringList& keyAt, const QStringList& entryIDs);

// The same for keys read one by one, in entry order, where most keys are of
// the two forms made above: "single:" or "thread:" and an entry id. Those
// are told apart by the entry they name (no text made per entry), the rest
// by their text; equal keys share a number whichever way they came.
class ThreadingOfReadKeys {
public:
    enum class Form { single, thread };
    // positionOfID: each entry id's position, when the ids are unique.
    ThreadingOfReadKeys(const QStringList& entryIDs, const QHash<QString, int>& positionOfID);
    // The form and the entry's own id.
    void own(int position, Form form);
    // The form and the id read after it.
    void named(int position, Form form, const QString& id);
    // Any key ("" reads as "single:" and the entry's own id).
    void other(int position, const QString& key);
    Threading take() { return std::move(m_threading); }

private:
    int numberOf(Form form, int named);
    QStringList m_entryIDs;
    const QHash<QString, int>& m_positionOfID;
    bool m_uniqueIDs;
    QList<int> m_singleNumber; // by the position the key names
    QList<int> m_threadNumber;
    QHash<QString, int> m_otherNumber;
    Threading m_threading;
};

} // namespace LibraryThreads
