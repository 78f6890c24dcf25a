#pragma once

#include "state/CorvaneEnvironment.h"

#include <QMainWindow>

class ContentView;

// The application's one window, scene identifier "main", with the menu bar of
// the application's commands.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(CorvaneEnvironment environment = CorvaneEnvironment::system(), QWidget* parent = nullptr);

    ContentView* content() const { return m_content; }

    static constexpr int defaultWidth = 1240;
    static constexpr int defaultHeight = 840;
    static constexpr int minimumContentWidth = 1000;
    static constexpr int minimumContentHeight = 560;

private:
    void buildMenus();

    ContentView* m_content = nullptr;
};
