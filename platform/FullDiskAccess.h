#pragma once

#include <QString>

// The platform's privacy permission for reading other applications' data. On
// macOS the mail folder is readable only with full-disk access; elsewhere the
// same questions are answered by what the file system allows.
namespace Platform {

// The folder exists and its entries can be listed.
bool canListFolder(const QString& path);

// The file opens for reading and a read of at most one byte succeeds (an
// empty file too, which reads nothing; a folder does not).
bool canReadFirstByte(const QString& path);

// Opens the privacy settings at the full-disk-access list; false when nothing
// opened (always on systems without such a list).
bool openFullDiskAccessSettings();

// Whether this system has a privacy settings page that
// openFullDiskAccessSettings can open; without one the buttons leading there
// are left out and the user is told what to check instead.
bool canOpenPrivacySettings();

} // namespace Platform
