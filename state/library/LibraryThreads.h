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

} // namespace LibraryThreads
