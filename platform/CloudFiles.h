#pragma once

#include "platform/Stoppable.h"

#include <QString>

#include <chrono>
#include <memory>

// Files in a cloud drive, whose content the drive may keep only in the cloud:
// a file "<folder>/<name>" is then stood in for by the placeholder
// "<folder>/.<name>.icloud". Whether a file's content is on the disk, asking
// the drive to fetch it, and waiting for it with a bounded poll. Outside a
// cloud drive (and on Linux, where no drive reports a status) a file is local
// when it exists.
namespace Platform {

class CloudFiles {
public:
    enum class Status { none, current, downloaded, notDownloaded };
    virtual ~CloudFiles() = default;
    // The drive's downloading status of an existing file; none outside a drive.
    virtual Status status(const QString& path) = 0;
    // Asks the drive to fetch the file; false when it refused.
    virtual bool requestDownload(const QString& path) = 0;
    // Whether this system has the cloud drive whose placeholders these are
    // (iCloud Drive, on the Mac only), which brings a file kept only in the
    // cloud back when it is opened. Elsewhere a placeholder stays one,
    // whatever is done here.
    virtual bool hasCloudDrive() const;
};

// Replaces the cloud layer for the rest of the process (tests); null restores the system's.
void setCloudFiles(std::unique_ptr<CloudFiles> replacement);

namespace CloudFile {

QString placeholderPath(const QString& path);

// The installed layer's hasCloudDrive(): what texts about a copy kept only in
// the cloud may advise on this system.
bool hasCloudDrive();

// The content is on the disk: the file exists and its status (when it has
// one) is current, or downloaded when `acceptDownloaded`.
bool isAvailable(const QString& path, bool acceptDownloaded);
// Neither the file nor its placeholder exists.
bool isGone(const QString& path);

enum class Outcome { available, missing, unavailable, stopped };

struct Poll {
    std::chrono::milliseconds interval{300};
    int limit = 400;
};

// Returns at once when the content is there, `missing` when the file and its
// placeholder are gone; otherwise asks for the download and polls until the
// content is there, the file is gone, the poll limit passes (`unavailable`)
// or control's stop is requested (`stopped`, within one interval). Blocks its
// thread: call it from background work only.
Outcome ensureLocal(const QString& path, bool acceptDownloaded, const Tasks::Control& control = {}, Poll poll = {});

} // namespace CloudFile

} // namespace Platform
