#pragma once

#include "platform/Workspace.h"

#include <memory>

namespace Fixtures {

// Plays a system with the mail client (the Mac) or one without it, for the
// life of the object: the texts that say where the mail is follow it. The
// system's workspace comes back afterwards.
class ScopedMailApplication {
public:
    explicit ScopedMailApplication(bool present) { set(present); }
    ~ScopedMailApplication() { Platform::setWorkspace(nullptr); }
    ScopedMailApplication(const ScopedMailApplication&) = delete;
    ScopedMailApplication& operator=(const ScopedMailApplication&) = delete;

    void set(bool present)
    {
        auto workspace = std::make_unique<Platform::RecordingWorkspace>();
        workspace->mailApplication = present;
        Platform::setWorkspace(std::move(workspace));
    }
};

} // namespace Fixtures
