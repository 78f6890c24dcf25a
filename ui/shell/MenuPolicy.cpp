/*
 * Takes unwanted items out of the menus of a menu bar. Reading, deciding and removing are kept
 * apart: factsOf turns an action into plain values, shouldRemove and separatorsToRemove decide
 * from values alone, and pruneNoiseItems and collapseSeparators change the menu. enforce ties them
 * together for a whole bar and can be called repeatedly: what is gone stays gone unless it was
 * added again, and each menu is hooked only once.
 */
#include "ui/shell/MenuPolicy.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

#include <algorithm>

namespace MenuPolicy {

namespace {

// The names are compared whole and with case, the trailing colon included.
const QStringList& noiseActions()
{
    static const QStringList actions {
        QStringLiteral("showGuessPanel:"),
        QStringLiteral("orderFrontSubstitutionsPanel:"),
        QStringLiteral("uppercaseWord:"),
        QStringLiteral("startSpeaking:"),
        QStringLiteral("startDictation:"),
        QStringLiteral("orderFrontCharacterPalette:"),
        QStringLiteral("performClose:"),
    };
    return actions;
}

// Titles are matched as exact text, so a further interface language needs its own entry here and
// in the two lists below.
const QStringList& closeAllTitles()
{
    static const QStringList titles {QStringLiteral("全部关闭"), QStringLiteral("全部關閉"),
                                     QStringLiteral("Close All"), QStringLiteral("すべてを閉じる")};
    return titles;
}

const QStringList& servicesTitles()
{
    static const QStringList titles {QStringLiteral("服务"), QStringLiteral("服務"),
                                     QStringLiteral("Services"), QStringLiteral("サービス")};
    return titles;
}

const QStringList& helpTitles()
{
    static const QStringList titles {QStringLiteral("帮助"), QStringLiteral("說明"),
                                     QStringLiteral("Help"), QStringLiteral("ヘルプ")};
    return titles;
}

// A missing property and an empty one both count as no action, so an item without one can be
// judged by its title and submenu alone.
std::optional<QString> actionOf(const QAction* item)
{
    const QVariant value = item->property(actionProperty);
    if (!value.isValid() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// Qt keeps "&" mnemonics in titles; the rules compare what the user reads.
QString plainTitle(const QAction* item)
{
    QString title = item->text();
    title.remove(QLatin1Char('&'));
    return title;
}

} // namespace

bool isNoiseAction(const QString& action)
{
    return noiseActions().contains(action);
}

// The first two tests apply to any item, the others only to one with a submenu: a plain command
// titled "Services" stays.
bool shouldRemove(const ItemFacts& item)
{
    if (item.action && isNoiseAction(*item.action))
        return true;
    if (closeAllTitles().contains(item.title))
        return true;
    if (!item.hasSubmenu)
        return false;
    if (item.submenuIsServicesMenu)
        return true;
    if (servicesTitles().contains(item.title))
        return true;
    // The first child that has an action stands for the whole submenu. If it is "startSpeaking:",
    // the submenu goes with all its items; if a noise action comes only after another action, this
    // test leaves the submenu in place.
    return item.firstSubmenuAction && isNoiseAction(*item.firstSubmenuAction);
}

QList<int> separatorsToRemove(const QList<bool>& isSeparator)
{
    QList<int> removed;
    // Starting with true treats the top edge like a separator, so a leading one is removed. With S
    // for a separator and x for an item, S x S S x S gives 0 and 3 in this loop and 5 in the next.
    bool previousWasSeparator = true;
    for (int i = 0; i < isSeparator.size(); ++i) {
        if (isSeparator[i] && previousWasSeparator)
            removed.append(i);
        previousWasSeparator = isSeparator[i];
    }
    // The last item standing, when it is a separator, goes too.
    for (int i = int(isSeparator.size()) - 1; i >= 0; --i) {
        // Separators already marked are passed over to find the last item that survives. In x S S
        // the first loop marks 2 and this one then adds 1, which is why the result is sorted at
        // the end.
        if (removed.contains(i))
            continue;
        if (isSeparator[i])
            removed.append(i);
        break;
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

ItemFacts factsOf(const QAction* item, const QMenu* servicesMenu)
{
    ItemFacts facts;
    facts.action = actionOf(item);
    facts.title = plainTitle(item);
    const QMenu* submenu = item->menu();
    facts.hasSubmenu = submenu != nullptr;
    // The null test matters: without it, an item with no submenu would match when there is no
    // services menu either.
    facts.submenuIsServicesMenu = submenu != nullptr && submenu == servicesMenu;
    if (submenu) {
        for (const QAction* child : submenu->actions()) {
            if (auto action = actionOf(child)) {
                facts.firstSubmenuAction = action;
                break;
            }
        }
    }
    return facts;
}

void pruneNoiseItems(QMenu* menu, const QMenu* servicesMenu)
{
    // The loop runs over a copy of the list, so removing from the menu does not disturb it. Only
    // direct items are tested; the contents of a submenu that stays are left alone.
    const QList<QAction*> items = menu->actions();
    for (QAction* item : items) {
        if (shouldRemove(factsOf(item, servicesMenu)))
            menu->removeAction(item);
    }
    // Comes last, because removing items can leave separators side by side or at an edge.
    collapseSeparators(menu);
}

void collapseSeparators(QMenu* menu)
{
    const QList<QAction*> items = menu->actions();
    QList<bool> separators;
    separators.reserve(items.size());
    for (const QAction* item : items)
        separators.append(item->isSeparator());
    // The indexes refer to the list taken above, so they stay right while the menu shrinks.
    for (int index : separatorsToRemove(separators))
        menu->removeAction(items[index]);
}

// The known menu is removed by identity, whatever its title; the titles then catch a help menu
// that came from elsewhere. Each search stops at its first match, so one call removes at most one
// entry per title.
void removeHelpMenu(QMenuBar* bar, QMenu* helpMenu)
{
    if (helpMenu) {
        for (QAction* item : bar->actions()) {
            if (item->menu() == helpMenu) {
                bar->removeAction(item);
                break;
            }
        }
    }
    for (const QString& title : helpTitles()) {
        for (QAction* item : bar->actions()) {
            if (plainTitle(item) == title) {
                bar->removeAction(item);
                break;
            }
        }
    }
}

void enforce(QMenuBar* bar)
{
    if (!bar)
        return;
    removeHelpMenu(bar, bar->findChild<QMenu*>(QStringLiteral("helpMenu")));
    for (QAction* item : bar->actions()) {
        QMenu* submenu = item->menu();
        if (!submenu || submenu->objectName() == QLatin1String("windowMenu"))
            continue;
        pruneNoiseItems(submenu, bar->findChild<QMenu*>(QStringLiteral("servicesMenu")));
        // Items added to the menu later, just before it opens, are pruned as
        // well; handlers connected earlier run first, as a former delegate would.
        if (!submenu->property("twPruneOnShow").toBool()) {
            // The mark is kept on the menu itself, so repeated calls of enforce do not stack up
            // handlers. The services menu is looked up anew at each opening, as it may appear
            // after this call.
            submenu->setProperty("twPruneOnShow", true);
            QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, bar] {
                pruneNoiseItems(submenu, bar->findChild<QMenu*>(QStringLiteral("servicesMenu")));
            });
        }
    }
}

} // namespace MenuPolicy
