#pragma once

#include <QString>

#include <optional>

namespace Platform {

// The file the shell runs for a command named without a slash: the first
// regular file of that name that may be executed, in the folders PATH lists,
// in their order (an empty entry is the current folder; without PATH, the
// system's default path). Where none may be executed, the first such file
// that is there, which then fails to start as it does in the shell
// ("Permission denied"); none where no folder holds one. A name with a slash
// is a path, not a command, and has no answer here.
std::optional<QString> programOnPath(const QString& name);

} // namespace Platform
