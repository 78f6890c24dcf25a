#pragma once

#include <QString>

#include <iterator>

// The pages of the main window, in declaration order.
enum class MainContentMode { organize, archiveLibrary, archivedOverview, scanResults };

// Every page, in declaration order (a new page is added at the end of both).
inline constexpr MainContentMode allMainContentModes[] = {
    MainContentMode::organize, MainContentMode::archiveLibrary, MainContentMode::archivedOverview,
    MainContentMode::scanResults};
static_assert(std::size(allMainContentModes) == std::size_t(MainContentMode::scanResults) + 1,
              "every page is listed once");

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
