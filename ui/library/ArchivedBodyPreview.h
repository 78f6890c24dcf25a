#pragma once

#include "records/CorvaneModels.h"
#include "state/library/BodyTextSegmentation.h"

#include <QWidget>

#include <optional>

class AttachmentListFooter;
class DestinationsStore;
class EmptyState;
class HighlightedPlainText;
class LibraryReading;
class LibraryStore;
class QLabel;
class QPushButton;
class QStackedWidget;

// The lower part of the library's detail pane for one archived message: its
// body split into its own text, its signature and the quoted history (folded
// behind a bar), the search hits marked, and the attachments below. Without a
// text it says why and, where it helps, offers to prepare the texts.
//
// A load is keyed by the entry and the library's body-index epoch: when a
// rebuild of the body texts ends (or the library reloads) while no text is
// shown, the text is asked for again, so a message whose text was prepared
// meanwhile shows it without being selected anew.
class ArchivedBodyPreview final : public QWidget {
    Q_OBJECT

public:
    enum class Shown { text, loading, connectDrive, indexing, unavailable };

    ArchivedBodyPreview(LibraryStore& library, const DestinationsStore& destinations, QWidget* parent = nullptr);
    ~ArchivedBodyPreview() override;

    // The message shown; nothing clears the pane.
    void setEntry(const std::optional<ArchivedEntry>& entry);
    void setQuery(const QString& query);

    Shown shown() const;
    bool quotedExpanded() const { return m_quotedExpanded; }
    bool quotedRecipientsExpanded() const { return m_quotedRecipientsExpanded; }
    // How many times the shown text was cut into segments (tests).
    int segmentBuilds() const { return m_segmentBuilds; }
    // Segments are being cut off the GUI thread.
    bool isCuttingSegments() const { return m_pendingSegmentsKey.has_value(); }
    // Quoted text longer than this (UTF-16 units) is folded and cut
    // off the GUI thread when it is shown.
    static constexpr qsizetype segmentsOnPoolLength = 65536;
    // A reply answered between more quotes than this is cut off the GUI
    // thread however it is shown: each quote and each answer is a segment of
    // its own, and a reply written line by line makes a hundred thousand.
    static constexpr qsizetype segmentsOnPoolPassages = 1000;
    HighlightedPlainText* textView() const { return m_text; }
    LibraryReading& reading() const { return *m_reading; }
    AttachmentListFooter* attachmentFooter() const { return m_footer; }

    void toggleQuoted();
    void toggleQuotedRecipients();

private:
    void load();
    void render();
    void renderAttachments();
    // The segments of the text as it is to be shown now; none while they are
    // being cut off the GUI thread (the text shown stays until they come).
    const QList<BodyTextSegmentation::Segment>* segments(bool searching);
    void forgetSegments();

    struct SegmentsKey {
        bool searching = false;
        bool quotedExpanded = false;
        bool quotedRecipientsExpanded = false;
        bool operator==(const SegmentsKey&) const = default;
    };

    LibraryStore& m_library;
    const DestinationsStore& m_destinations;
    LibraryReading* m_reading;
    std::optional<ArchivedEntry> m_entry;
    QString m_query;
    BodyTextSegmentation::PreviewText m_text_;
    // The segments of m_text_ as last shown, and how they were shown.
    QList<BodyTextSegmentation::Segment> m_segments;
    std::optional<SegmentsKey> m_segmentsKey;
    // The segments being cut for m_text_, and the count that tells their
    // answer from one for an earlier text or way of showing it.
    std::optional<SegmentsKey> m_pendingSegmentsKey;
    int m_segmentsRequest = 0;
    int m_segmentBuilds = 0;
    bool m_loading = false;
    bool m_quotedExpanded = false;
    bool m_quotedRecipientsExpanded = false;
    bool m_wasIndexing = false;
    int m_generation = 0;
    QString m_loadedEntryID;
    int m_loadedEpoch = -1;
    QString m_attachmentsKey;

    QWidget* m_quoteBar;
    QWidget* m_quoteDivider;
    QPushButton* m_quoteToggle;
    QPushButton* m_recipientsToggle;
    QStackedWidget* m_content;
    HighlightedPlainText* m_text;
    QWidget* m_loadingPage;
    EmptyState* m_connectDrive;
    QWidget* m_indexingPage;
    EmptyState* m_unavailable;
    QWidget* m_footerDivider;
    AttachmentListFooter* m_footer;
};
