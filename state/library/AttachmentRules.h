#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the library shows and does with an archived message's attachments by
// their names: which names count, their kind's symbol and colour, the file
// name an extracted attachment is stored under, and whether a file may be
// handed to the desktop without asking. Pure; any thread.
namespace AttachmentRules {

// The text after the last full stop of the name's last path component, empty
// when there is none.
QString pathExtension(const QString& name);

// The names in their order, without the ".eml" ones (any letter case).
QStringList displayableNames(const QStringList& names);

// The symbol of the file's kind ("doc.richtext", "photo", …, "doc").
QString iconName(const QString& fileName);
// The colour of the file's kind: "red", "blue", "green", "orange", "brown",
// "purple", "pink", "indigo" or "secondary".
QString iconColor(const QString& fileName);

// A picture the desktop's image reader can make a thumbnail of.
bool isPicture(const QString& fileName);

// The name an attachment is stored under: separators and characters the
// desktop's file systems refuse become "_", control characters go, "." and
// ".." and an empty name become "attachment", and the name is kept within
// maxBytes (UTF-8; 255 is what the desktop's file systems take) with its
// extension.
QString safeFileName(const QString& name, qsizetype maxBytes = 255);

// What the tile says when the desktop has no program for the attachment:
// that nothing could open it, and where its file is, so it can be opened
// some other way.
QString noProgramText(const QString& fileName, const QString& filePath);

// How a prepared attachment may be handed to the desktop's opener.
enum class OpenSafety {
    open,       // an ordinary document
    askFirst,   // a launcher, script or program: never run, at most shown as text
};
// By its name and its first bytes (an ELF program, an AppImage, a "#!" script,
// a ".desktop" launcher, a shell script).
OpenSafety openSafety(const QString& fileName, const QByteArray& head);

} // namespace AttachmentRules
