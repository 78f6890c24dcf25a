#pragma once

#include <QString>

// The plain text order of lists the user sees sorted: Unicode scalar values
// compared one by one after canonical composition, so canonically equivalent
// names are equal and there is no case folding, locale or digit-run order
// ('Zeta' before 'alpha', 'Folder10' before 'Folder9'). QString's own order
// compares UTF-16 units, which puts characters beyond the Basic Multilingual
// Plane before U+E000..U+FFFF.
namespace TextOrder {

int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b) { return compare(a, b) < 0; }

} // namespace TextOrder
