/*
 * Loads and saves the index file of an archive location. The three loaders share loadIndexWith,
 * which reads the file within bounds and hands its bytes to the decoder each one passes in;
 * afterwards they repair records whose headers were once misread. Saving encodes the whole index
 * first, replaces the file, and then hides and flushes it. A location without an index gives an
 * empty result, while an index that cannot be read, decoded as JSON or written raises
 * ArchiveLocationError.
 */
#include "archive/MailEmailArchiverIndex.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverWrites.h"
#include "mailstore/HeaderDecoding.h"
#include "platform/DriveClock.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"
#include "platform/SystemErrors.h"
#include "platform/WholeFileWrite.h"
#include "records/ArchiveIndexReader.h"
#include "records/ArchiveIndexWriter.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

// Best effort: the index is already in place when this runs, so failures are ignored and not
// reported as a failed save.
void hideAndFlush(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
#ifdef UF_HIDDEN
    // chflags replaces the whole set of flags, so the present ones are read first and kept.
    struct stat info {};
    if (::stat(nativePath.constData(), &info) == 0)
        (void)::chflags(nativePath.constData(), info.st_flags | UF_HIDDEN);
#endif
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
    // The rename is durable only once the folder entry is.
    syncDirectories({path.left(path.lastIndexOf(u'/'))});
}

} // namespace

QString indexPath(const QString& root)
{
    return root + u'/' + QLatin1String(indexFileName);
}

namespace {

// The decoder's return type decides the result, wrapped in an optional that is empty only when
// there is no index file.
template <typename Decode>
auto loadIndexWith(const QString& root, QByteArray* content, RegularFileRead::FileIdentity* identity, Decode decode)
    -> std::optional<decltype(decode(std::declval<const QByteArray&>()))>
{
    const QString path = indexPath(root);
    struct stat info {};
    // lstat sees a dangling link as present, so it is not mistaken for a location without an
    // index. Errors other than a missing path fall through to the read below, which reports them.
    if (const Platform::AskingTheDrive asking;
        ::lstat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        throw ArchiveLocationError(Platform::withSystemReason(L("无法读取归档索引文件“%@”。", path), EISDIR));
    // Anyone who can write to the location decides what stands at this name:
    // a FIFO would block the reader, a link to a device or a huge sparse file
    // would fill the memory. Only a regular file of a sane size is read.
    RegularFileRead::Result read =
        RegularFileRead::read(path, indexByteLimit, RegularFileRead::Beyond::fail, RegularFileRead::Links::refuse);
    switch (read.status) {
    case RegularFileRead::Status::ok:
        break;
    case RegularFileRead::Status::cannotOpen:
    case RegularFileRead::Status::readFailed:
    case RegularFileRead::Status::outOfMemory:
        throw ArchiveLocationError(L("无法读取归档索引文件“%@”。", path) + read.reason);
    case RegularFileRead::Status::notRegular:
        throw ArchiveLocationError(L("归档索引文件“%@”不是普通文件（可能是符号链接、管道或设备），未读取。", path));
    // The text repeats indexByteLimit, 2 << 30 or 2147483648 bytes; change both together.
    case RegularFileRead::Status::tooLarge:
        throw ArchiveLocationError(L("归档索引文件“%@”超过 2 GB，未读取。", path));
    }
    try {
        auto index = decode(read.bytes);
        // Both outputs are filled only after decoding succeeded, so a damaged file leaves the
        // caller's values untouched. The bytes are moved out last, when nothing here needs them
        // any more.
        if (identity)
            *identity = read.identity;
        if (content)
            *content = std::move(read.bytes);
        return index;
    } catch (const nlohmann::json::exception&) {
        throw ArchiveLocationError(L("归档索引文件“%@”已损坏，无法读取。", path));
    } catch (const std::bad_alloc&) {
        // Turned into the same exception type as the other failures, so callers have one to
        // handle.
        throw ArchiveLocationError(L("无法读取归档索引文件“%@”。", path) + L("内存不足。"));
    }
}

// Records archived while raw 8-bit headers were read as UTF-8 hold U+FFFD
// where the subject or a name was; the copy keeps the bytes, so the header is
// read again in the message's charset. Only such records cost a read, and the
// copy keeps its name.
void readHeadersAgain(ArchivedEmailRecord& record, const QString& root)
{
    using MailDataScanner::holdsReplacementCharacter;
    if (!holdsReplacementCharacter(record.subject) && !holdsReplacementCharacter(record.sender)
        && !holdsReplacementCharacter(record.recipients))
        return;
    // The path comes from the index file, so it must resolve inside the root before anything is
    // opened. A refused path leaves the record as it was.
    const std::optional<QString> path = containedPath(root, record.emlRelativePath);
    if (!path)
        return;
    // Headers stand at the top of the copy, so its first 65536 bytes are read and a longer copy is
    // cut, not refused.
    constexpr qint64 headerLimit = 65536;
    const RegularFileRead::Result read
        = RegularFileRead::read(*path, headerLimit, RegularFileRead::Beyond::cut, RegularFileRead::Links::refuse);
    // One unreadable copy must not keep the whole index from loading; its record just keeps the
    // replacement characters.
    if (!read.ok())
        return;
    MailDataScanner::readAgainWhereUnreadable(read.bytes, record.subject, record.sender, record.recipients);
}

} // namespace

std::optional<EmailArchiveIndex> loadIndex(const QString& root, QByteArray* content)
{
    std::optional<EmailArchiveIndex> index = loadIndexWith(
        root, content, nullptr, [](const QByteArray& bytes) { return ArchiveIndexReader::read(bytes); });
    // Repairs reach only the returned records: `content` still holds the file's own bytes, and
    // nothing is written back.
    if (index) {
        for (ArchivedEmailRecord& record : index->records)
            readHeadersAgain(record, root);
    }
    return index;
}

std::optional<EmailArchiveIndex> loadIndexUnlessHolding(const QString& root, const QByteArray& known, bool& unchanged)
{
    // Reset first, because an empty result has two meanings: with false there is no index file,
    // with true the file holds the known bytes.
    unchanged = false;
    // The outer optional is empty when the file is absent, the inner one when its bytes equal
    // `known`.
    std::optional<std::optional<EmailArchiveIndex>> read
        = loadIndexWith(root, nullptr, nullptr, [&known](const QByteArray& bytes) -> std::optional<EmailArchiveIndex> {
              if (bytes == known)
                  return std::nullopt;
              return ArchiveIndexReader::read(bytes);
          });
    if (!read)
        return std::nullopt;
    if (!*read) {
        unchanged = true;
        return std::nullopt;
    }
    for (ArchivedEmailRecord& record : (*read)->records)
        readHeadersAgain(record, root);
    // The inner optional is moved out explicitly; returning *read alone would copy all records.
    return std::move(*read);
}

std::optional<ArchiveIndexReader::IndexEntries> loadIndexEntries(const QString& root, QByteArray* content,
                                                                 RegularFileRead::FileIdentity* identity)
{
    std::optional<ArchiveIndexReader::IndexEntries> read
        = loadIndexWith(root, content, identity,
                        [&root](const QByteArray& bytes) { return ArchiveIndexReader::readEntries(bytes, root); });
    if (read) {
        // Each entry wraps a record, which gets the same repair as in loadIndex.
        for (ArchivedEntry& entry : read->entries)
            readHeadersAgain(entry.record, root);
    }
    return read;
}

QString saveIndex(const EmailArchiveIndex& index, const QString& root, QByteArray* written)
{
    const QString path = indexPath(root);
    // Encoded completely before the file is touched, so a failure while encoding leaves the
    // earlier index alone.
    const QByteArray encoded = ArchiveIndexWriter::write(index);
    // A value here is the reason for a failure; an empty optional means the file was written.
    if (const std::optional<QString> failure = Platform::writeWholeFile(path, encoded))
        throw ArchiveLocationError(L("无法写入归档索引文件“%@”。", path) + *failure + L("。"));
    hideAndFlush(path);
    // Handed back only after a successful write, so a caller can pass these bytes as `known` to
    // loadIndexUnlessHolding later.
    if (written)
        *written = encoded;
    return path;
}

} // namespace MailEmailArchiver
