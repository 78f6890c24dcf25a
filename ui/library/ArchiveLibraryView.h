#pragma once

#include "records/CorvaneModels.h"
#include "state/library/LibraryOpenAction.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class CrossStoreOperations;
class DestinationsStore;
class EmptyState;
class LibraryDetailHeader;
class LibraryListModel;
class LibraryListPane;
class LibraryStore;
class LibrarySplitView;
class QStackedWidget;
class QVBoxLayout;
class StoreChanges;

namespace Platform {
class Preferences;
}

// The archive library page: every archived message of every location, with
// search, filters, threads, the detail of the selected message and its
// preview. It shows the state's library and starts no work of its own beyond
// what the user asks for (search, opening a copy, reading a Cc line).
//
// The detail pane holds a slot below its header for the body preview with its
// attachment footer ("libraryBodySlot"); what is put there follows
// selectedEntryChanged. Removing a copy or forgetting a
// location is only asked for here (deleteRequested, forgetLocationRequested):
// the confirmations answer them.
class ArchiveLibraryView final : public QWidget {
    Q_OBJECT
public:
    // The page keeps its split's widths in `preferences`.
    ArchiveLibraryView(LibraryStore& library, const DestinationsStore& destinations, CrossStoreOperations& operations,
                       Platform::Preferences& preferences, QWidget* parent = nullptr);
    ~ArchiveLibraryView() override;

    LibraryListModel& listModel() const { return *m_list; }
    LibraryListPane* listPane() const { return m_listPane; }
    LibraryDetailHeader* detailHeader() const { return m_header; }

    // The entry the detail pane shows (none: nothing is visible).
    const std::optional<ArchivedEntry>& shownEntry() const { return m_shown; }
    // The query in force, for highlighting in the body.
    QString searchQuery() const;
    const std::optional<QString>& openingArchiveID() const { return m_openingArchiveID; }
    const std::optional<QString>& openArchiveError() const { return m_openArchiveError; }
    const std::optional<QString>& locateOriginalError() const { return m_locateOriginalError; }
    // Why the file manager did not show the archived copy, and where it is.
    const std::optional<QString>& revealArchiveError() const { return m_revealArchiveError; }
    void clearOpenArchiveError();
    void clearLocateOriginalError();

    // The slot of the detail pane; the page takes the widget.
    void setBodyView(QWidget* view);
    // Whether errors are shown as alerts (tests and screenshots read the fields instead).
    void setShowsAlerts(bool shows) { m_showsAlerts = shows; }

    // The actions of the detail header, also for tests.
    void openShownArchivedEmail();
    void locateShownOriginal();
    void revealShownArchivedEmail();
    void requestRemovingShownEntry();

    // Before a copy is deleted: when it is the shown one, nothing stays
    // selected, so the detail moves on to the first visible message.
    void clearSelectionIfShown(const QString& entryID);

    // Works the page out now instead of on the next turn.
    void flush();

signals:
    // The window's page moves this page asks for.
    void openOrganizeRequested();
    void selectedEntryChanged(const std::optional<ArchivedEntry>& entry);
    void searchQueryChanged(const QString& query);
    // The user asked to remove these archived copies; nothing is deleted here.
    void deleteRequested(const QList<ArchivedEntry>& entries);
    // The user asked to forget a location; nothing is forgotten here.
    void forgetLocationRequested(const QString& rootPath, const QString& title);
    void openArchiveErrorChanged();
    void locateOriginalErrorChanged();
    void revealArchiveErrorChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void updateDetail();
    void updateHeader();
    void loadDetailCC();
    void finishOpening(const QString& openID, std::optional<LibraryOpenAction::OpenFailure> failure,
                       const std::optional<QString>& cloudName, const QString& filePath = {});
    void setOpenArchiveError(const std::optional<QString>& text);
    void setLocateOriginalError(const std::optional<QString>& text);
    void setRevealArchiveError(const std::optional<QString>& text);
    void replaceSlot(QWidget* slot, QWidget* content);

    LibraryStore& m_library;
    const DestinationsStore& m_destinations;
    CrossStoreOperations& m_operations;
    LibraryListModel* m_list = nullptr;
    StoreChanges* m_changes = nullptr;
    LibraryListPane* m_listPane = nullptr;
    LibrarySplitView* m_split = nullptr;
    QStackedWidget* m_detail = nullptr;
    EmptyState* m_placeholder = nullptr;
    QWidget* m_detailContent = nullptr;
    LibraryDetailHeader* m_header = nullptr;
    QWidget* m_bodySlot = nullptr;

    std::optional<ArchivedEntry> m_shown;
    QString m_lastQuery;
    std::optional<QString> m_detailCC;
    quint64 m_ccGeneration = 0;
    std::optional<QString> m_openingArchiveID;
    std::optional<QString> m_openArchiveError;
    std::optional<QString> m_locateOriginalError;
    std::optional<QString> m_revealArchiveError;
    bool m_showsAlerts = true;
    bool m_shownOnce = false;
    bool m_startDecided = false;
};
