/*
 * Works out what the two filter pills and their menus show, and which filters result from a
 * choice. An empty filter means "all". The pills and menus take their counts from the option lists
 * where a choice is listed there and from the index otherwise, so options, index and filters
 * should come from the same moment. The choosing functions change a copy of the filters and return
 * it; the newest choice wins, and the other filter gives way if no entry satisfies both.
 */
#include "ui/library/LibraryFilterRules.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

namespace LibraryFilterRules {

namespace {

// "/Volumes/Box/" gives "Box". The length check stops the trimming at one character, so "/" keeps
// its slash; its last section is then empty and "/" itself is returned rather than a blank title.
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString name = trimmed.section(u'/', -1);
    return name.isEmpty() ? trimmed : name;
}

} // namespace

QString PillFacts::countText() const
{
    return CorvaneFormatters::groupedCount(count);
}

// Names the filter and its present choice, such as "位置：全部位置"; the count is not part of it.
QString PillFacts::accessibleName() const
{
    return L("%@：%@", {label, title});
}

// Three cases: no filter, a chosen root found among the options, and a chosen root that the
// options lack. `warning` can be set in the last two, so it appears together with `active`.
PillFacts locationPill(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                       const QList<LibraryLocationFilterOption>& options)
{
    PillFacts pill;
    pill.label = L("位置");
    if (!filters.location) {
        pill.title = L("全部位置");
        pill.count = LibraryList::locationFilterSourceCount(index, filters);
        pill.symbol = QStringLiteral("tray.full");
        return pill;
    }
    pill.active = true;
    for (const LibraryLocationFilterOption& option : options) {
        if (option.rootPath == *filters.location) {
            pill.title = option.title;
            pill.count = option.count;
            pill.symbol = option.systemImage;
            pill.warning = !option.isConnected;
            return pill;
        }
    }
    // The filter is still in force though no option stands for it, so the pill stays active and
    // must say something. The name comes from the index if it knows the root, else from the path,
    // and the count is that of the current scope.
    const std::optional<ArchiveLocation> location = index.location(*filters.location);
    pill.title = location ? location->displayName : lastPathComponent(*filters.location);
    pill.count = LibraryList::currentScopeCount(index, filters);
    pill.symbol = location ? location->symbol() : QStringLiteral("folder");
    pill.warning = location && !location->isConnected;
    return pill;
}

PillFacts accountPill(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                      const QList<LibraryAccountFilterOption>& options)
{
    PillFacts pill;
    pill.label = L("邮箱");
    pill.symbol = QStringLiteral("envelope");
    if (!filters.account) {
        pill.title = L("全部邮箱");
        pill.count = LibraryList::accountFilterSourceCount(index, filters);
        return pill;
    }
    pill.active = true;
    for (const LibraryAccountFilterOption& option : options) {
        if (option.key == *filters.account) {
            pill.title = option.title;
            pill.count = option.count;
            return pill;
        }
    }
    // The chosen account is not among the options: its title is looked up by key in the index,
    // with a general name as the last resort so that the raw key is not shown.
    const auto title = index.accountTitleByKey.constFind(*filters.account);
    pill.title = title != index.accountTitleByKey.cend() ? *title : L("归档邮箱");
    pill.count = LibraryList::currentScopeCount(index, filters);
    return pill;
}

// The checkmark takes the place of an item's own symbol. If the chosen root is missing from
// `options`, no item is checked, since the first one is checked just when the filter is off.
QList<MenuItem> locationMenu(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                             const QList<LibraryLocationFilterOption>& options)
{
    QList<MenuItem> items;
    const auto sourceCount = static_cast<long long>(LibraryList::locationFilterSourceCount(index, filters));
    items.append({L("全部位置 · %lld", sourceCount),
                  filters.location ? QStringLiteral("tray.full") : QStringLiteral("checkmark"), std::nullopt});
    for (const LibraryLocationFilterOption& option : options) {
        // An empty filter equals no root path, so with the filter off no option is checked.
        const bool chosen = filters.location == option.rootPath;
        items.append({L("%@ · %lld", {option.title, CorvaneFormatters::groupedCount(option.count)}),
                      chosen ? QStringLiteral("checkmark") : option.systemImage, option.rootPath});
    }
    return items;
}

QList<MenuItem> accountMenu(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                            const QList<LibraryAccountFilterOption>& options)
{
    QList<MenuItem> items;
    const auto sourceCount = static_cast<long long>(LibraryList::accountFilterSourceCount(index, filters));
    items.append({L("全部邮箱 · %lld", sourceCount),
                  filters.account ? QStringLiteral("tray.full") : QStringLiteral("checkmark"), std::nullopt});
    for (const LibraryAccountFilterOption& option : options) {
        const bool chosen = filters.account == option.key;
        items.append({L("%@ · %lld", {option.title, CorvaneFormatters::groupedCount(option.count)}),
                      chosen ? QStringLiteral("checkmark") : QStringLiteral("envelope"), option.key});
    }
    return items;
}

// Scans the entries until one matches both values; `position` ties an entry to its account key, so
// the two lists must stay in step. A `rootPath` of none is compared like any other value and does
// not stand for all locations.
bool accountExists(const ArchiveLibraryIndex& index, const QString& key, const std::optional<QString>& rootPath)
{
    for (int position = 0; position < index.count(); ++position) {
        if (index.entry(position).locationRootPath == rootPath && index.accountKeyAt.value(position) == key)
            return true;
    }
    return false;
}

// Without a key the answer is false, even if the location has entries, so test the key first as
// `chooseAccount` does.
bool locationExists(const ArchiveLibraryIndex& index, const QString& rootPath, const std::optional<QString>& key)
{
    return key && accountExists(index, *key, rootPath);
}

LibraryFilters chooseLocation(const ArchiveLibraryIndex& index, LibraryFilters filters,
                              const std::optional<QString>& rootPath)
{
    filters.location = rootPath;
    // Example: account K has entries in B alone. Choosing A drops K and the mailbox filter;
    // choosing B, or all locations, keeps both.
    if (rootPath && filters.account && !accountExists(index, *filters.account, rootPath)) {
        filters.account.reset();
        filters.mailbox.reset();
    }
    return filters;
}

LibraryFilters chooseAccount(const ArchiveLibraryIndex& index, LibraryFilters filters,
                             const std::optional<QString>& key)
{
    filters.account = key;
    // Dropped on every account choice, even when the same account is chosen again. The location
    // goes just when a key is given and no entry there has it, so choosing all accounts keeps it.
    filters.mailbox.reset();
    if (key && filters.location && !locationExists(index, *filters.location, key))
        filters.location.reset();
    return filters;
}

} // namespace LibraryFilterRules
