#pragma once

#include <QString>

// User-perceived characters (extended grapheme clusters) and the blank trim of
// the library's text rules: one Chinese character or one emoji counts one.
namespace TextGraphemes {

qsizetype count(const QString& text);
// The first n characters.
QString left(const QString& text, qsizetype n);
// The position (in UTF-16 units) n characters after `from`, or before it for
// a negative n, clamped to the text.
qsizetype advance(const QString& text, qsizetype from, qsizetype n);
// Trimmed of spaces and tabs only (Unicode Zs and U+0009), never of line breaks.
QString trimBlanks(const QString& text);
// The same trim as a view into `text`, for rules that look at every line of a
// long body and keep none of them.
QStringView trimBlanks(QStringView text);

} // namespace TextGraphemes
