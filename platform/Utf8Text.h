#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Utf8Text {

// UTF-8 that must be valid throughout (a byte-order mark is kept as text);
// absent for any invalid or cut-short sequence.
std::optional<QString> strict(const QByteArray& data);

} // namespace Utf8Text
