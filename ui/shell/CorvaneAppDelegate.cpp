/*
 * Applies the menu policy and the window clamp at launch and repeats them on later events, and
 * answers links and requests of later starts. applicationWillFinishLaunching comes first;
 * applicationDidFinishLaunching then hands over the window and sets up the timer and connections,
 * so it is meant to be called once. The window is held by a QPointer: before that call, and after
 * the window is destroyed, the menu policy and the alerts do nothing.
 */
#include "ui/shell/CorvaneAppDelegate.h"

#include "ui/shell/CorvaneURLHandler.h"
#include "ui/shell/MenuPolicy.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/TarnwickApp.h"
#include "ui/shell/WindowClamp.h"

#include "platform/Localization.h"
#include "platform/Preferences.h"
#include "ui/kit/Widgets.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

CorvaneAppDelegate::CorvaneAppDelegate(QObject* parent)
    : QObject(parent)
{
}

void CorvaneAppDelegate::applicationWillFinishLaunching()
{
    Platform::disableSystemEditMenuItems();
    resetDiagnosticLogsAtLaunch();
}

void CorvaneAppDelegate::applicationDidFinishLaunching(QMainWindow* window)
{
    m_window = window;
    enforceMenuPolicy();
    // The call just above is not counted. With 300 ms between ticks, the fourteenth comes about
    // 4.2 s after the start, enforces the policy once more and then stops the timer.
    m_menuPolicyTicks = 0;
    m_menuPolicyTimer = new QTimer(this);
    m_menuPolicyTimer->setInterval(menuPolicyIntervalMs);
    connect(m_menuPolicyTimer, &QTimer::timeout, this, [this] {
        enforceMenuPolicy();
        if (++m_menuPolicyTicks >= menuPolicyLastTick)
            m_menuPolicyTimer->stop();
    });
    m_menuPolicyTimer->start();
    // With the delegate as context the call is dropped if the delegate is gone before the delay
    // ends.
    QTimer::singleShot(clampDelayMs, this, [] { WindowClamp::clampWindowsToScreen(); });
    watchScreens();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
}

// Once the timer has stopped, this is what brings the menu policy back to menus that changed in
// the meantime.
void CorvaneAppDelegate::applicationDidBecomeActive()
{
    enforceMenuPolicy();
    WindowClamp::clampWindowsToScreen();
}

void CorvaneAppDelegate::enforceMenuPolicy()
{
    if (m_window)
        MenuPolicy::enforce(m_window->menuBar());
}

// The lambdas are captured by copy, because the screenAdded handler uses them long after this
// function has returned. A new screen is both watched and clamped for at once, as its arrival need
// not come with a geometry change.
void CorvaneAppDelegate::watchScreens()
{
    auto clamp = [] { WindowClamp::clampWindowsToScreen(); };
    auto watch = [this, clamp](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, clamp);
        connect(screen, &QScreen::geometryChanged, this, clamp);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watch, clamp](QScreen* screen) {
        watch(screen);
        clamp();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, clamp);
}

void CorvaneAppDelegate::handleURL(const QString& url)
{
    // Links that are refused are ignored without a word, as the platform
    // does for a link no application answers; a link that names a folder
    // that is not there, something that is no folder, or a folder the desktop
    // could not show, is the user's to know about: the window comes forward for it.
    const CorvaneURLHandler::Opened opened = CorvaneURLHandler::openLink(url, m_folderShower);
    // Checked only after the link was opened: a folder can be shown without a window, but an alert
    // needs one to belong to.
    if (!m_window)
        return;
    using Outcome = CorvaneURLHandler::Opened::Outcome;
    const char* name = nullptr;
    CorvaneURLHandler::LinkAlert texts;
    switch (opened.outcome) {
    case Outcome::refused:
    case Outcome::shown:
        return;
    case Outcome::notShown:
        name = "folderNotShownAlert";
        texts = CorvaneURLHandler::notShownAlert(opened.folder);
        break;
    case Outcome::missing:
        name = "folderMissingAlert";
        texts = CorvaneURLHandler::missingFolderAlert(opened.folder);
        break;
    case Outcome::notAFolder:
        name = "notAFolderAlert";
        texts = CorvaneURLHandler::notAFolderAlert(opened.folder);
        break;
    }
    AlertSheet* alert = Widgets::alert(m_window, name, AlertSheet::Icon::warning, texts.title, texts.text);
    alert->addButton(L("好"), AlertSheet::Role::accept);
    alert->open();
}

// The colon is part of the comparison, so a longer scheme that merely begins the same way is not
// taken for a link. The window comes forward for a link as well as for any other request, and a
// minimized one is restored first because raising alone would leave it minimized.
void CorvaneAppDelegate::handleRequest(const QString& request)
{
    if (request.startsWith(QLatin1String(CorvaneURLHandler::scheme) + QLatin1Char(':')))
        handleURL(request);
    if (m_window) {
        if (m_window->isMinimized())
            m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    }
}
