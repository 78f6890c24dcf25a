/*
 * Checks which menu entries the policy takes out and what the menus look like afterwards. Single
 * items are judged through plain ItemFacts values, without a menu; the other tests build real
 * QMenu and QMenuBar objects, let the policy change them in place and compare the remaining
 * titles. On real actions the selector name travels in the dynamic property
 * MenuPolicy::actionProperty, so a test sets it before pruning.
 */
#include "ui/shell/MenuPolicy.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace {

using MenuPolicy::ItemFacts;

// Flattens a menu to its titles in order, writing "sep" for a separator, so that one list
// comparison covers both content and position. addSeparators reads the same notation, which means
// no test item may be titled "sep".
QStringList shape(const QMenu& menu)
{
    QStringList items;
    for (const QAction* action : menu.actions())
        items << (action->isSeparator() ? QStringLiteral("sep") : action->text());
    return items;
}

void addSeparators(QMenu& menu, const QStringList& items)
{
    for (const QString& item : items) {
        if (item == QLatin1String("sep"))
            menu.addSeparator();
        else
            menu.addAction(item);
    }
}

TEST(MenuPolicy, ShouldRemoveDecidesByTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        ItemFacts item;
        bool removed;
    };
    // Fields left out keep their defaults, so a case states just the facts that matter. The pairs
    // mark the limits: "Close All" goes but "close all" stays, and a services title counts when
    // the item has a submenu. For speech and spelling it is the submenu's first action that
    // decides.
    const Case cases[] = {
        {"dictation item", {.action = QStringLiteral("startDictation:"), .title = QStringLiteral("开始听写")}, true},
        {"character palette", {.action = QStringLiteral("orderFrontCharacterPalette:")}, true},
        {"standard close", {.action = QStringLiteral("performClose:"), .title = QStringLiteral("关闭")}, true},
        {"close all by title", {.title = QStringLiteral("Close All")}, true},
        {"close all in Chinese", {.title = QStringLiteral("全部关闭")}, true},
        {"close all differs in case", {.title = QStringLiteral("close all")}, false},
        {"plain item", {.action = QStringLiteral("exportConfig:"), .title = QStringLiteral("导出配置备份…")}, false},
        {"services title without submenu", {.title = QStringLiteral("Services")}, false},
        {"services title with submenu", {.title = QStringLiteral("服务"), .hasSubmenu = true}, true},
        {"the services menu itself", {.title = QStringLiteral("x"), .hasSubmenu = true, .submenuIsServicesMenu = true}, true},
        {"speech submenu", {.title = QStringLiteral("语音"), .hasSubmenu = true, .firstSubmenuAction = QStringLiteral("startSpeaking:")}, true},
        {"spelling submenu", {.title = QStringLiteral("拼写"), .hasSubmenu = true, .firstSubmenuAction = QStringLiteral("showGuessPanel:")}, true},
        {"ordinary submenu", {.title = QStringLiteral("查找"), .hasSubmenu = true, .firstSubmenuAction = QStringLiteral("find:")}, false},
        {"submenu without actions", {.title = QStringLiteral("空"), .hasSubmenu = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuPolicy::shouldRemove(c.item), c.removed);
    }
}

TEST(MenuPolicy, CollapseSeparatorsKeepsOneBetweenItemsAndNoneAtTheEnds)
{
    struct Case {
        const char* name;
        QStringList before;
        QStringList after;
    };
    // In the mixed case the leading and trailing separators go and the double one shrinks to one,
    // which leaves A, sep, B. A menu of nothing but separators ends up empty.
    const Case cases[] = {
        {"mixed", {"sep", "A", "sep", "sep", "B", "sep"}, {"A", "sep", "B"}},
        {"only separators", {"sep", "sep", "sep"}, {}},
        {"clean", {"A", "sep", "B"}, {"A", "sep", "B"}},
        {"empty", {}, {}},
        {"trailing run", {"A", "sep", "sep"}, {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMenu menu;
        addSeparators(menu, c.before);
        MenuPolicy::collapseSeparators(&menu);
        EXPECT_EQ(shape(menu), c.after);
    }
}

TEST(MenuPolicy, PruningAnEditMenuRemovesNoiseAndTheSeparatorsItLeaves)
{
    // Removing the speech submenu, dictation and the character palette leaves three separators in
    // a row between 撤销 and 全选. One must survive, so pruning has to collapse separators after it
    // removes items.
    QMenu edit;
    edit.addAction(QStringLiteral("撤销"));
    edit.addSeparator();
    auto* speech = edit.addMenu(QStringLiteral("语音"));
    speech->addAction(QStringLiteral("开始朗读"))->setProperty(MenuPolicy::actionProperty, QStringLiteral("startSpeaking:"));
    edit.addSeparator();
    edit.addAction(QStringLiteral("开始听写"))->setProperty(MenuPolicy::actionProperty, QStringLiteral("startDictation:"));
    edit.addAction(QStringLiteral("表情与符号"))->setProperty(MenuPolicy::actionProperty, QStringLiteral("orderFrontCharacterPalette:"));
    edit.addSeparator();
    edit.addAction(QStringLiteral("全选"));

    MenuPolicy::pruneNoiseItems(&edit);

    EXPECT_EQ(shape(edit), (QStringList {"撤销", "sep", "全选"}));
}

TEST(MenuPolicy, HelpMenusGoByIdentityAndByTitleOncePerTitle)
{
    QMenuBar bar;
    auto* file = bar.addMenu(QStringLiteral("文件"));
    file->addAction(QStringLiteral("导出配置备份…"));
    auto* renamedHelp = bar.addMenu(QStringLiteral("支援"));
    bar.addMenu(QStringLiteral("帮助"));
    bar.addMenu(QStringLiteral("帮助"));

    // 支援 matches no help title and goes because its pointer is passed in. Of the two menus titled
    // 帮助 one goes by title and the other stays, hence the single 帮助 expected below.
    MenuPolicy::removeHelpMenu(&bar, renamedHelp);

    QStringList titles;
    for (const QAction* action : bar.actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList {"文件", "帮助"}));
}

TEST(MenuPolicy, TheWindowMenuIsNeverPruned)
{
    QMenuBar bar;
    auto* file = bar.addMenu(QStringLiteral("文件"));
    // The same close action sits in both menus, so the different outcomes below come from the menu
    // that holds it.
    file->addAction(QStringLiteral("关闭"))->setProperty(MenuPolicy::actionProperty, QStringLiteral("performClose:"));
    file->addAction(QStringLiteral("导入配置备份…"));
    auto* window = bar.addMenu(QStringLiteral("窗口"));
    window->setObjectName(QStringLiteral("windowMenu"));
    window->addAction(QStringLiteral("关闭"))->setProperty(MenuPolicy::actionProperty, QStringLiteral("performClose:"));

    MenuPolicy::enforce(&bar);

    EXPECT_EQ(shape(*file), (QStringList {"导入配置备份…"}));
    EXPECT_EQ(shape(*window), (QStringList {"关闭"}));
}

} // namespace
