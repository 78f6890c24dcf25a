#pragma once

// How GoogleTest prints Qt's text types in a failed comparison: as the text
// itself (UTF-8, quoted, with control characters escaped), not as the bytes
// of the object. Every test file sees these declarations (the test suites
// include this header first), so that a value prints the same in all of them.

#include <iosfwd>

class QByteArray;
class QChar;
class QString;
class QStringView;

void PrintTo(const QString& text, std::ostream* out);
void PrintTo(QStringView text, std::ostream* out);
void PrintTo(const QChar& character, std::ostream* out);
// Bytes that are valid UTF-8 print as text; other bytes as \x escapes.
void PrintTo(const QByteArray& bytes, std::ostream* out);
