#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Whether an archived copy about to be deleted is the last copy of its
// message. Another location holds a copy only where a file of it is there
// now, reads whole and holds this copy's very bytes: a record that names the
// same message (one id, one index row) holds nothing once its file is gone,
// cut short, unreadable or rewritten. The files are read off the window's
// thread, a location at a time, each against its own deadline: a location
// whose drive does not answer in time holds no copy, and is named.
namespace LastCopy {

// A location the check may read: connected, with its copies still there.
struct Location {
    QString root;
    QString name; // as the user knows it
};

struct Verdict {
    bool lastCopy = true;
    // The locations that did not answer in time, by name.
    QStringList notAnswering;
    bool operator==(const Verdict&) const = default;
};

// What the looks found so far, and the verdict they allow: none while it
// still depends on a look under way.
struct Looks {
    // This copy's digest: unset while it is being read; none when it could
    // not be read (or its drive did not answer).
    std::optional<std::optional<QByteArray>> own;
    struct Other {
        QString name;
        enum class State { reading, answered, notAnswering } state = State::reading;
        // The digests its candidate copies hold now; none for one that
        // could not be read.
        std::vector<std::optional<QByteArray>> copies;
    };
    std::vector<Other> others;
};
std::optional<Verdict> verdictOf(const Looks& looks);

// The records of `library` in `location` that may be copies of `entry`'s
// message (SameMessage::mayHoldSameMessage): the only ones read.
QList<ArchivedEntry> candidatesIn(const ArchivedEntry& entry, const QList<ArchivedEntry>& library,
                                  const QString& location);

} // namespace LastCopy

// One check, started at once; its answer comes on the window's thread.
// Deleting it drops the answer; reads under way end on their own.
class LastCopyCheck final : public QObject {
    Q_OBJECT

public:
    // `others`: the other locations that can be read now. The library is
    // shared, not copied; nothing of it is walked on the calling thread.
    LastCopyCheck(const ArchivedEntry& entry, QList<ArchivedEntry> library, QList<LastCopy::Location> others,
                  std::chrono::milliseconds deadline, QObject* parent = nullptr);
    // A check whose answer is known without reading anything.
    LastCopyCheck(LastCopy::Verdict known, QObject* parent = nullptr);
    ~LastCopyCheck() override;

    const std::optional<LastCopy::Verdict>& verdict() const { return m_verdict; }
    // The locations still being read, by name.
    QStringList reading() const;

signals:
    void decided();

private:
    struct Look;
    void poll();

    std::vector<std::shared_ptr<Look>> m_looks; // this copy's first, when it is read
    bool m_ownRead = false;
    std::optional<QByteArray> m_keptDigest;
    std::optional<LastCopy::Verdict> m_verdict;
    std::chrono::milliseconds m_deadline;
    class QTimer* m_timer = nullptr;
};
