#pragma once

#include <QList>
#include <QString>

#include <optional>

class QMenu;
class QMenuBar;
class QAction;

// Keeps the menu bar free of standard items the application does not offer:
// speech, spelling, substitutions, the character palette, "Close"/"Close All",
// the services and help menus. Qt adds none of these itself, but platform
// integrations and input methods may; the rules work on what an item says
// about itself, so they are tested without a menu bar.
namespace MenuPolicy {

// The action name an item carries (the platform's selector name, such as
// "performClose:"), read from the QAction property of this name.
inline constexpr const char* actionProperty = "twSelector";

// What the per-item decision looks at.
struct ItemFacts {
    std::optional<QString> action;   // absent for an item without an action
    QString title;
    bool hasSubmenu = false;
    bool submenuIsServicesMenu = false;
    // The action of the first submenu item that has one; absent when none has.
    std::optional<QString> firstSubmenuAction;
};

bool isNoiseAction(const QString& action);
bool shouldRemove(const ItemFacts& item);

// Positions (ascending) of the separators to remove so that no separator
// starts the menu, none follows another and none ends it.
QList<int> separatorsToRemove(const QList<bool>& isSeparator);

// The same rules applied to real menus.
ItemFacts factsOf(const QAction* item, const QMenu* servicesMenu);
void pruneNoiseItems(QMenu* menu, const QMenu* servicesMenu = nullptr);
void collapseSeparators(QMenu* menu);
// Removes the help menu (given, or found by its title) from the bar.
void removeHelpMenu(QMenuBar* bar, QMenu* helpMenu = nullptr);
// The whole policy over a menu bar; a menu named "windowMenu" (a window menu a
// platform adds of its own) is left alone. The application itself builds only
// the file menu.
void enforce(QMenuBar* bar);

} // namespace MenuPolicy
