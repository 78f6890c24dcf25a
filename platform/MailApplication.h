#pragma once

namespace Platform {

// Whether the mail client (Apple Mail) exists on this system at all: only on
// macOS. Everything that would hand something to it asks this first, so the
// user is told the true reason rather than a failure of the single request.
bool hasMailApplication();

// Starts the mail client (Apple Mail, by its bundle identifier) without
// waiting for it; false where there is none: on Linux nothing is started.
bool openMailApplication();

} // namespace Platform
