#pragma once

#include <QString>

namespace MailDataScanner {

// The preview of a scanned message before its body has been read.
const QString& lazyPreviewPlaceholder();
// The preview of a message without any text.
const QString& emptyBodyPreviewPlaceholder();

// The body preview of a message file: the worker's text when it looks sound,
// else the file read here. Throws the read error of the file.
QString previewText(const QString& fileURL);
// The body preview of a decoded message text; never empty.
QString previewTextFromMessage(const QString& messageText);

// True when the text must not be shown as a preview (the loading placeholder,
// MIME or CSS noise, or text decoded with the wrong charset).
bool previewLooksCorrupt(const QString& preview);
// More than three characters typical of UTF-8 read as Latin-1.
bool looksLikeMojibake(const QString& text);

// Preview limits: bytes read of a message file, characters kept.
inline constexpr qint64 previewByteLimit = 2097152;
inline constexpr int previewCharacterLimit = 280;

} // namespace MailDataScanner
