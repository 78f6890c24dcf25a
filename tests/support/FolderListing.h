#pragma once

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

namespace Fixtures {

// Every entry below a folder, hidden ones too, with its size and time of
// change: what a write, or a file made and removed again, would change.
inline QStringList folderListing(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << QStringLiteral("%1 %2 %3")
                       .arg(info.filePath())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

} // namespace Fixtures
