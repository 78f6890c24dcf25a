#pragma once

#include <QMainWindow>

class QMenu;

// The application's one window, scene identifier "main", with the menu bar of
// the application's commands.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    static constexpr int defaultWidth = 1240;
    static constexpr int defaultHeight = 840;
    static constexpr int minimumContentWidth = 1000;
    static constexpr int minimumContentHeight = 560;

private:
    void buildMenus();
};
