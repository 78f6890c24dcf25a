#pragma once

#include "ui/library/LibraryFilterRules.h"

#include <QPushButton>
#include <QWidget>

class LibraryListModel;
class LibraryStore;
class QLabel;
class QMenu;

// A filter's pill: its symbol, the current choice, its count, a chevron; the
// accent (orange for a disconnected location) while the filter is on.
class LibraryFilterPill final : public QPushButton {
    Q_OBJECT
public:
    explicit LibraryFilterPill(QWidget* parent = nullptr);
    void setFacts(const LibraryFilterRules::PillFacts& facts);
    const LibraryFilterRules::PillFacts& facts() const { return m_facts; }
    // The width that shows its title and count whole.
    int fullWidth() const;

private:
    LibraryFilterRules::PillFacts m_facts;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
};

// The two filter menus above the library list: by location and by mailbox.
// Choosing an item sets the library's filters (dropping a combination that
// holds no message) and empties the multi-selection.
class LibraryFilterStrip final : public QWidget {
    Q_OBJECT
public:
    LibraryFilterStrip(LibraryListModel& model, LibraryStore& store, QWidget* parent = nullptr);
    void refresh();

    LibraryFilterPill* locationPill() const { return m_location; }
    // The filters after choosing an item, set on the store (tests call these as the menus do).
    void chooseLocation(const std::optional<QString>& rootPath);
    void chooseAccount(const std::optional<QString>& key);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Side by side where both pills show their title and count whole, one
    // above the other where they would not: a narrow list never cuts them.
    void arrange();
    void fill(QMenu* menu, const QList<LibraryFilterRules::MenuItem>& items, bool location);
    void apply(const LibraryFilters& filters);

    LibraryListModel& m_model;
    LibraryStore& m_store;
    LibraryFilterPill* m_location = nullptr;
    LibraryFilterPill* m_account = nullptr;
    QMenu* m_locationMenu = nullptr;
    QMenu* m_accountMenu = nullptr;
};
