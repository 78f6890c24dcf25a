#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace MailDataScanner {

// The top-level dictionary of a property-list file (XML or binary) as Qt
// values: strings, booleans, 64-bit integers, doubles, data, dates, arrays and
// nested dictionaries. Nothing when the file is missing, unreadable, not a
// regular file, not a property list, not a dictionary at its top, or beyond
// the bounds below.
std::optional<QVariantMap> readPropertyListDictionary(const QString& path);

// The bounds every property list read here is held to before it is parsed:
// the property-list library builds and frees its trees recursively, so a
// deeply nested file from outside would overflow the stack.
inline constexpr qint64 propertyListByteLimit = 4 * 1024 * 1024;
inline constexpr int propertyListDepthLimit = 64;

// Whether the bytes of an XML or binary property list nest no deeper than
// `depthLimit` (XML elements; arrays, sets and dictionaries of a binary list)
// and, for a binary list, whether its object table is sound (references in
// range, no cycles). A cheap pass over the bytes, without building a tree.
bool propertyListWithinBounds(const QByteArray& bytes, int depthLimit = propertyListDepthLimit);

} // namespace MailDataScanner
