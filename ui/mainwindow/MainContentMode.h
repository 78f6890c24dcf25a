#pragma once

#include <QString>

// The pages of the main window, in declaration order.
enum class MainContentMode { organize, archiveLibrary, archivedOverview, scanResults };

// The case's name, as the start-up log writes it.
inline QString toString(MainContentMode mode)
{
    switch (mode) {
    case MainContentMode::organize: return QStringLiteral("organize");
    case MainContentMode::archiveLibrary: return QStringLiteral("archiveLibrary");
    case MainContentMode::archivedOverview: return QStringLiteral("archivedOverview");
    case MainContentMode::scanResults: return QStringLiteral("scanResults");
    }
    return {};
}
