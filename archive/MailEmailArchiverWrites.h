#pragma once

#include "records/CopyDigest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// Durable writes of archived copies: an archived copy may become the only copy
// of a message, so it is written with direct system calls, forced to storage,
// read back past the cache and compared, and its folders are flushed too.
namespace MailEmailArchiver {

class ArchiveError : public std::exception {
public:
    enum class Case { writeVerificationFailed, writeFailed, writeTimedOut };

    explicit ArchiveError(Case errorCase);
    Case errorCase() const { return m_case; }
    // The Chinese text shown as a failure reason.
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Case m_case;
    std::string m_what;
};

// A failure outside the three cases above: a folder that cannot be made, an
// index file that cannot be read, decoded or written. Carries the text shown
// to the user.
class ArchiveLocationError : public std::exception {
public:
    explicit ArchiveLocationError(QString description);
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// Archive locations on cloud drives and external disks can stall; a write that
// has not finished by then is abandoned (left running) and the message skipped.
constexpr std::chrono::milliseconds writeTimeout{25000};

// Writes the bytes in place (created 0644, truncated), fsyncs (a full flush on
// macOS) and closes. Throws writeFailed, also for a symbolic link at the path,
// which is never followed.
void writePOSIXBlocking(const QByteArray& data, const QString& path);

// writePOSIXBlocking on a background thread, awaited at most `timeout`.
// Throws writeTimedOut or what the write threw.
void writePOSIX(const QByteArray& data, const QString& path,
                std::chrono::milliseconds timeout = writeTimeout);

// A durable write (as writePOSIXBlocking) running on a background thread,
// optionally followed there by verifyOnDisk, so that several copies can be on
// their way to storage at once while the caller prepares the next ones. The
// write is bounded by `timeout` from the moment it starts; the read-back that
// follows is not. Dropping a write that was never awaited abandons it.
// `beforeReadBack`, when given, runs on the writing thread between the write
// and its read-back.
class BackgroundWrite {
public:
    using PathHook = std::function<void(const QString& path)>;

    BackgroundWrite(QByteArray data, QString path, std::chrono::milliseconds timeout, bool verify,
                    PathHook beforeReadBack = {});
    BackgroundWrite(BackgroundWrite&&) noexcept = default;
    BackgroundWrite& operator=(BackgroundWrite&&) = delete;
    ~BackgroundWrite();

    // True once nothing is left to wait for (the write failed, or it and its
    // read-back have finished).
    bool finished() const;
    // Waits for the write until its deadline. Throws writeTimedOut when it had
    // not finished by then, or what the write threw.
    void awaitWrite();
    // After awaitWrite: waits for the read-back and tells whether it matched;
    // with `digest`, hands back copyDigest() of the bytes verified,
    // worked out on the writing thread beside the caller's next copies.
    bool awaitVerify(QByteArray* digest = nullptr);

    struct Box;
    class Writer;

private:
    void abandon();
    void release();

    std::shared_ptr<Box> m_box;
    std::shared_ptr<Writer> m_writer;
};

// What tells an archived copy by its content (CopyDigest).
inline constexpr QCryptographicHash::Algorithm copyDigestAlgorithm = CopyDigest::algorithm;
QByteArray copyDigest(const QByteArray& data);

// True when the file read back past the page cache starts with exactly the
// expected bytes (bytes beyond their length are not read); false for a
// symbolic link at the path. Never throws.
bool verifyOnDisk(const QByteArray& expected, const QString& path);

// Flushes each folder to storage; what cannot be opened as a folder (missing,
// a file, a FIFO) or flushed is skipped and returned.
QStringList syncDirectories(const QSet<QString>& folderPaths);

// Makes the folder and its missing parents; throws ArchiveLocationError.
void createFolder(const QString& path);

} // namespace MailEmailArchiver
