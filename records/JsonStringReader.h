#pragma once

#include <QString>

// Reading one JSON string straight from a document's bytes into a QString.
// Each text of a large cache goes through here: the JSON library's lexer
// reads a string one character at a time into a growing buffer, where this
// reader scans the plain runs in place and converts each string once.
//
// It gives the text the JSON library would give (its UTF-8, as
// QString::fromUtf8 reads it) for every string it takes, and declines every
// string the library refuses: a raw control character, an unknown escape, a
// \u escape without four hex digits, a surrogate that is not part of a pair,
// invalid UTF-8 (overlong forms, encoded surrogates, beyond U+10FFFF, cut
// sequences) and a missing closing quote. A caller hands a declined string
// to the library, whose failure then stays the one it has always reported.
namespace JsonStringReader {

// `at` points at the opening quote. On success `text` holds the string and
// `at` points past the closing quote; otherwise both are left unspecified.
bool read(const char*& at, const char* end, QString& text);

} // namespace JsonStringReader
