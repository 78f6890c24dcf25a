#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMainWindow;
class QTimer;

// The launch and after-launch work of the application: the preferences that
// keep system items out of the menus, fresh diagnostic logs, the menu policy
// (at once and on 14 ticks 0.3 s apart), the window clamp (0.6 s after launch,
// on every screen change and each activation) and the links of the
// application's scheme. It holds no application data.
class CorvaneAppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit CorvaneAppDelegate(QObject* parent = nullptr);

    // Before the window exists.
    void applicationWillFinishLaunching();
    // Once the window is shown.
    void applicationDidFinishLaunching(QMainWindow* window);
    void applicationDidBecomeActive();

    // A link of the application's scheme, from the command line or a later
    // start. A folder the desktop could not show, and a well-formed link to a
    // folder that is not there, are named in an alert in the window; a
    // refused link is ignored without a word.
    void handleURL(const QString& url);
    // Replaces the desktop's file manager (tests).
    void setFolderShower(std::function<bool(const QString& folder)> shower) { m_folderShower = std::move(shower); }
    // A request handed over by a later start: a link, or come to the front.
    void handleRequest(const QString& request);

    void enforceMenuPolicy();

    static constexpr int menuPolicyIntervalMs = 300;
    static constexpr int menuPolicyLastTick = 14;
    static constexpr int clampDelayMs = 600;

private:
    void watchScreens();

    QPointer<QMainWindow> m_window;
    QTimer* m_menuPolicyTimer = nullptr;
    int m_menuPolicyTicks = 0;
    std::function<bool(const QString& folder)> m_folderShower;
};
