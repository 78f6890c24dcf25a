#pragma once

#include "records/CorvaneModels.h"
#include "ui/kit/PageFacts.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class ArchivedBodyPreview;
class DestinationsStore;
class LibraryStore;
class QStackedWidget;

// The library's detail pane below the header: the body preview of the shown
// message, or in its place the notice that the message's location or its
// files are gone or its drive does not answer, with the way to forget a
// location that is gone. Which of the two follows what the state published
// of the locations; nothing is started or looked at here.
class LibraryDetailBody final : public QWidget {
    Q_OBJECT
public:
    LibraryDetailBody(LibraryStore& library, const DestinationsStore& destinations, QWidget* parent = nullptr);
    ~LibraryDetailBody() override;

    void setEntry(const std::optional<ArchivedEntry>& entry);
    void setQuery(const QString& query);

    ArchivedBodyPreview* preview() const { return m_preview; }
    // The notice shown now, or nullptr while the preview shows.
    QWidget* missingLocationNotice() const;
    // Works out now what a change asked for on the next turn.
    void flush();

signals:
    // The notice's button: the user asks to forget the location.
    void forgetLocationRequested(const QString& rootPath, const QString& title);

private:
    struct Facts {
        QString entryID;
        QString root;
        bool notice = false;
        int noticeCase = 0; // a LibraryConfirmationRules::LocationNoticeCase
        bool operator==(const Facts&) const = default;
    };
    Facts computeFacts();
    void apply(const Facts& facts);

    LibraryStore& m_library;
    const DestinationsStore& m_destinations;
    std::optional<ArchivedEntry> m_entry;
    QStackedWidget* m_stack;
    ArchivedBodyPreview* m_preview;
    QWidget* m_notice = nullptr;
    std::unique_ptr<PageFacts<Facts>> m_facts;
};
