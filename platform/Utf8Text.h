#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Utf8Text {

// UTF-8 that must be valid throughout (a byte-order mark is kept as text);
// absent for any invalid or cut-short sequence.
std::optional<QString> strict(const QByteArray& data);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF (what a strict JSON reader demands). Fast on ASCII.
bool isValid(const char* begin, const char* end);

// The bytes with every sequence that is not UTF-8 replaced by U+FFFD (as
// QString::fromUtf8 reads it); the same bytes when they are valid.
QByteArray repaired(const QByteArray& data);

} // namespace Utf8Text
