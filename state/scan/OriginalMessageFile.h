#pragma once

#include <QString>

#include <optional>

// A scanned message's own file in the mail client's folder. The record's path
// comes from the scan or from the scan cache, which anything may have
// written: it is handed to the desktop only once it resolves, links followed,
// to an existing regular ".emlx" or ".eml" file inside the mail folder.
namespace OriginalMessageFile {

// The canonical path of the file, or none when it is refused.
std::optional<QString> resolved(const QString& mailRootPath, const QString& path);

} // namespace OriginalMessageFile
