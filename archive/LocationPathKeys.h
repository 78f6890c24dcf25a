#pragma once

#include <QString>

// How an archive location's root folder is named as a key: two roots are the
// same location when their canonical paths are equal, and per-location files
// in the application folder carry the stable hash of that path in their names.
namespace LocationPathKeys {

// The standardized absolute path ("." and ".." resolved, repeated slashes
// folded, not percent-encoded), with one trailing "/" removed; "/" stays "/".
// A relative path is taken against the current folder, as a file URL would be.
QString canonicalPath(const QString& path);

// FNV-1a 64 over the UTF-8 bytes, in lowercase hexadecimal without leading
// zeros. The start value is 1469598103934665603, not FNV's published offset
// basis: existing search database files are named with it, so it must stay.
QString stableHash(const QString& text);

} // namespace LocationPathKeys
