#pragma once

#include <QByteArray>
#include <QtGlobal>

// Buffers of a hundred megabytes and more that are filled at once (a whole
// archive index read into memory, the list of 300,000 records decoded from
// it). Their first writes are page faults, one per small page; where the
// system offers large pages, one fault maps hundreds of times as much, and on
// a virtual machine a fault costs several times what it costs elsewhere.
namespace LargeBuffers {

// Below this a buffer is left as it is.
inline constexpr qsizetype largeFrom = qsizetype(8) << 20;

// Asks the system to back the whole large pages inside [data, data + bytes)
// with large pages (Linux transparent huge pages), for memory not yet
// written. Only a hint: without effect below largeFrom, where the system
// offers nothing, or where it refuses.
void preferLargePages(void* data, qsizetype bytes);

// A file's bytes in memory of their own, taken stretch by stretch with plain
// reads. A mapping of the file itself would spare the copy, but a file cut
// short or rewritten in place by another program (a restore, a sync tool)
// while it is read ends the process with SIGBUS at the first page beyond its
// new end; a read only comes back short. The copy is the file as it was when
// it was opened: a file whose size or time of change differs after the last
// stretch, or that ends early, is reported as changed, never half read.
class FileCopy {
public:
    enum class Status {
        ok,
        readFailed, // errorNumber() says why
        changed, // written, cut short or grown while it was read
        outOfMemory, // no room for the copy
    };

    // The whole regular file open for reading at `fd` (its offset is left
    // alone).
    static FileCopy of(int fd);

    FileCopy() = default;
    FileCopy(FileCopy&& other) noexcept;
    FileCopy& operator=(FileCopy&& other) noexcept;
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;
    ~FileCopy();

    Status status() const { return m_status; }
    int errorNumber() const { return m_errorNumber; }
    // The bytes, valid while the copy lives; empty unless ok.
    QByteArray bytes() const;

    // Tests only: runs after each stretch has been read, with the bytes read
    // so far, the moment another program may change the file. Null removes it.
    using StretchReadHook = void (*)(qint64 bytesRead);
    static void setStretchReadHook(StretchReadHook hook);

private:
    void release();

    Status m_status = Status::readFailed;
    int m_errorNumber = 0;
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_reserved = 0;
};

// Gives the pages wholly inside [data, data + bytes) of a FileCopy back to the
// system once they have been read: they leave the process's memory at once,
// so a cache file of several hundred megabytes never stands in memory whole
// beside what is decoded from it. What they held is gone (they read as zeros
// should they be touched again): only for stretches nothing reads again, and
// never on memory of another kind. Only a hint where the system offers
// nothing.
void releaseReadPages(const void* data, qsizetype bytes);

} // namespace LargeBuffers
