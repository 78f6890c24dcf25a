#pragma once

#include <QString>
#include <QStringList>

// The files an earlier version of Tarnwick kept inside the mail home it read
// ("<home>/.local/share/Tarnwick"), brought into the home's own folder once.
namespace Platform {

// Whether the path, relative to Tarnwick's folder, names a file Tarnwick
// writes there: its caches and snapshots, a location's search database (with
// its short-query file and their logs), a location's index copy and its stamp
// in "index-cache". Nothing else in that folder is Tarnwick's.
bool isApplicationFileName(const QString& relativePath);

struct EarlierFilesCopy {
    QStringList copied; // relative paths
    QStringList left; // "<relative path>: <reason>" for each of Tarnwick's files not copied
    qint64 bytes = 0; // copied
};

// Most that is copied at the first start: caches first, then search
// databases while they fit. A search database left behind is rebuilt from its
// location's index, which the library does in the background.
inline constexpr qint64 earlierFilesCopyBudget = qint64(1) << 30;

// Copies Tarnwick's own regular files of `source` into the folder `target`
// (which exists): never through a link (the source folder itself included),
// never a file of another name, holes kept as holes; a file that cannot be
// read is left with its reason and the others still go.
EarlierFilesCopy copyEarlierFiles(const QString& source, const QString& target, qint64 budget = earlierFilesCopyBudget);

} // namespace Platform
