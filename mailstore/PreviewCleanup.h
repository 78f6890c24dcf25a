#pragma once

#include <QString>

// Turning the decoded text of a message's first text part, HTML or not, into
// a short readable plain text for the body preview. Pure; safe on any thread.
namespace MailDataScanner {

// Style sheets, scripts and tags removed, six entities decoded, signature or
// disclaimer cut off, leaked MIME and style-sheet lines dropped, blanks tidied.
QString plainPreviewText(const QString& text);

// The text without a block of style-sheet rules at its start.
QString stripLeadingCSSNoise(const QString& text);

// "&nbsp;", "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;" replaced, in that order.
QString htmlEntityDecoded(const QString& text);

// The text before the earliest signature or disclaimer line that has at least
// 12 characters of content before it; unchanged when there is none.
QString stripSignatureContent(const QString& text);

// MIME control lines and style-sheet lines dropped, blanks in lines tidied,
// runs of empty lines made one, the whole trimmed.
QString normalizedPreviewFormatting(const QString& text);

// Whether one line is a style-sheet rule or a run of style properties.
bool looksLikeCSSNoiseLine(const QString& line);

} // namespace MailDataScanner
