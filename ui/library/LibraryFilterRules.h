#pragma once

#include "state/library/LibraryList.h"

#include <QList>
#include <QString>

#include <optional>

// The filter strip above the library list: what each pill shows, the items of
// its menu, and what choosing an item does to the filters.
namespace LibraryFilterRules {

struct PillFacts {
    QString label; // what the filter is about, for the accessible name
    QString title;
    int count = 0;
    QString symbol;
    bool active = false;
    bool warning = false; // a disconnected location: tinted orange

    QString countText() const;
    QString accessibleName() const;
    bool operator==(const PillFacts&) const = default;
};
PillFacts locationPill(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                       const QList<LibraryLocationFilterOption>& options);
PillFacts accountPill(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                      const QList<LibraryAccountFilterOption>& options);

// One item of a filter menu; `value` none is the item that turns the filter off.
struct MenuItem {
    QString title;
    QString symbol;
    std::optional<QString> value;
    bool operator==(const MenuItem&) const = default;
};
QList<MenuItem> locationMenu(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                             const QList<LibraryLocationFilterOption>& options);
QList<MenuItem> accountMenu(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                            const QList<LibraryAccountFilterOption>& options);

// Some archived entry of the location has the account key.
bool accountExists(const ArchiveLibraryIndex& index, const QString& key, const std::optional<QString>& rootPath);
bool locationExists(const ArchiveLibraryIndex& index, const QString& rootPath, const std::optional<QString>& key);

// The filters after choosing a location (none: all locations): an account
// with no message there is dropped, with the mailbox filter.
LibraryFilters chooseLocation(const ArchiveLibraryIndex& index, LibraryFilters filters,
                              const std::optional<QString>& rootPath);
// The filters after choosing an account (none: all): the mailbox filter is
// dropped, and a location that has no message of the account.
LibraryFilters chooseAccount(const ArchiveLibraryIndex& index, LibraryFilters filters,
                             const std::optional<QString>& key);

} // namespace LibraryFilterRules
