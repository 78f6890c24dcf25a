#pragma once

#include <QWidget>

class CorvaneViewModel;

// The archive library page: every archived message of every location, with
// search, filters, threads, the detail of the selected message and its
// preview. It shows the state's library and starts no work of its own.
class ArchiveLibraryView final : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveLibraryView(CorvaneViewModel& model, QWidget* parent = nullptr);

signals:
    // The window's page moves this page asks for.
    void openOrganizeRequested();

private:
    CorvaneViewModel& m_model;
};
