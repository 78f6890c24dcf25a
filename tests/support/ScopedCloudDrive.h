#pragma once

#include "platform/CloudFiles.h"

#include <memory>

namespace Fixtures {

// Plays a system with the cloud drive whose placeholders the store may hold
// (the Mac's) or one without it, for the life of the object; a file is local
// when it exists, as on Linux. The system's layer comes back afterwards.
class ScopedCloudDrive {
public:
    explicit ScopedCloudDrive(bool present) { Platform::setCloudFiles(std::make_unique<Layer>(present)); }
    ~ScopedCloudDrive() { Platform::setCloudFiles(nullptr); }
    ScopedCloudDrive(const ScopedCloudDrive&) = delete;
    ScopedCloudDrive& operator=(const ScopedCloudDrive&) = delete;

private:
    class Layer final : public Platform::CloudFiles {
    public:
        explicit Layer(bool present)
            : m_present(present)
        {
        }
        Status status(const QString&) override { return Status::none; }
        bool requestDownload(const QString&) override { return false; }
        bool hasCloudDrive() const override { return m_present; }

    private:
        bool m_present;
    };
};

} // namespace Fixtures
