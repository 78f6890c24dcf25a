#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

struct MailMessageRecord;

// The start of an archiving run: why a run is refused, and the free-space
// check with its 15 % margin.
class ArchiveRunError : public std::exception {
public:
    enum class Case {
        noDestination, // the platform's write-permission error
        nothingSelected, // the platform's no-such-file error
        insufficientSpace, // domain "Corvane", code 28
        alreadyRunning, // a run of this object has not ended yet
        writerFailed, // the archive writer refused the location
        insideMailStore, // the destination lies inside the mail store being read
    };

    ArchiveRunError(Case errorCase, QString description = {});
    Case errorCase() const { return m_case; }
    // "Corvane" for the free-space refusal, the platform's file domain otherwise.
    QString domain() const;
    int code() const;
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Case m_case;
    QString m_description;
    std::string m_what;
};

namespace ArchiveCapacity {

inline constexpr double safetyFactor = 1.15;

// The sum of the sizes times 1.15 in double precision, truncated.
qint64 requiredBytes(const QList<MailMessageRecord>& messages);
// The refusal text for `count` messages needing `required` with `available` left.
QString shortfallText(qint64 count, qint64 required, qint64 available);
// The refusal text, or none when the destination's free space (as the platform
// volume source reads it) covers the need or cannot be read.
std::optional<QString> archiveCapacityShortfall(const QList<MailMessageRecord>& messages, const QString& destination);

} // namespace ArchiveCapacity

namespace ArchiveRuns {

// "postArchive:" + destination + ":" + the message ids sorted and joined by ",".
QString repairSignature(const QString& destination, const QStringList& messageIDs);
// "准备归档 N 封邮件..."
QString preparingText(qint64 count);

} // namespace ArchiveRuns

// One body-text repair per trigger: nothing for no roots or no total, nothing
// while one runs (the request is not remembered), nothing for the signature of
// the last repair started.
class BodyIndexRepairScheduler {
public:
    bool shouldStart(const QStringList& roots, int total, const QString& signature) const;
    void started(const QString& signature);
    void finished() { m_running = false; }

private:
    bool m_running = false;
    QString m_lastSignature;
};

// One archiving run at a time. A cancelled run keeps writing until the writer
// notices (up to a write's time-out), so it stays the active run until its
// task has ended; its progress is tagged with its run number and is dropped
// once it was cancelled or another run became active, so a late report never
// brings back a card the user closed, nor overwrites another run's.
class ArchiveRunTracker {
public:
    // A new run's number; none while a run is still active.
    std::optional<int> begin();
    bool accepts(int run) const { return run == m_active && !m_cancelled; }
    // The active run is asked to stop; it stays active until end().
    void cancel();
    // The run's task has ended; true when it was the active one.
    bool end(int run);
    bool isActive() const { return m_active != 0; }
    bool isCancelled() const { return m_cancelled; }

private:
    int m_active = 0;
    int m_last = 0;
    bool m_cancelled = false;
};
