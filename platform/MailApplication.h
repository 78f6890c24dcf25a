#pragma once

namespace Platform {

// Starts the mail client (Apple Mail, by its bundle identifier) without
// waiting for it; false where there is none: on Linux nothing is started.
bool openMailApplication();

} // namespace Platform
