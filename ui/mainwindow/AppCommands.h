#pragma once

#include <QObject>

// The application's commands that the menu bar gives and the main window
// answers. The menu only asks; the window's backup handler does the work,
// whatever page it shows.
class AppCommands final : public QObject {
    Q_OBJECT
public:
    static AppCommands& instance();

signals:
    void exportConfigRequested();
    void importConfigRequested();

private:
    AppCommands() = default;
};
