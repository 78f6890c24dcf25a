#pragma once

#include <QString>

namespace Platform {

// The file manager's name order ("localized standard compare"): case-insensitive,
// runs of digits compared by value (file2 before file10), by the current
// locale's collation. Negative, zero or positive. Safe to call from any thread.
int localizedStandardCompare(const QString& left, const QString& right);

} // namespace Platform
