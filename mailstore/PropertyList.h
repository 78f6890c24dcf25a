#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace MailDataScanner {

// The top-level dictionary of a property-list file (XML or binary) as Qt
// values: strings, booleans, 64-bit integers, doubles, data, dates, arrays and
// nested dictionaries. Nothing when the file is missing, unreadable, not a
// property list, or not a dictionary at its top.
std::optional<QVariantMap> readPropertyListDictionary(const QString& path);

} // namespace MailDataScanner
