#pragma once

#include <QString>

#include <string_view>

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
// read() from inside a string: `at` points just past the opening quote, or
// past plain printable ASCII after it that the caller took itself. The text
// goes into text's own buffer when it has room.
bool readRest(const char*& at, const char* end, QString& text);

// Whether read() takes the string at `at`, moving past it without making
// its text: for a reader that checks a value it does not keep.
bool skip(const char*& at, const char* end);

// Whether read() takes the string at `at` and reads exactly the text whose
// UTF-8 is `utf8`, found without making the text: a reader that expects a
// known text (a key in a known order) need not convert each one. On true
// `at` points past the closing quote; on false it is unspecified (and the
// string may still be one read() takes: it is not the expected one).
bool equals(const char*& at, const char* end, std::string_view utf8);
// equals() from inside a string, as readRest().
bool restEquals(const char*& at, const char* end, std::string_view utf8);

} // namespace JsonStringReader
