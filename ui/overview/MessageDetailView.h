#pragma once

#include "records/CorvaneModels.h"
#include "state/scan/ScanResultsRules.h"
#include "ui/kit/PageFacts.h"

#include <QWidget>

#include <optional>

class ArchivedJoin;
class CrossStoreOperations;
class DestinationsStore;
class LibraryStore;
class MailRecipientSummaryView;
class QScrollArea;
class QStackedWidget;
class ScanStore;

// The detail column of the scan-results page: the selected scanned message
// (header with tags, where its file lies, attachments, the archived copy
// with its location, hints on finding it in the mail client, the body
// preview), or a placeholder when none is selected. It follows the state's
// selection, its archived messages, the library and the locations; it opens
// the original and the archived copy only through the state, and says in
// the window when the desktop could not.
class MessageDetailView final : public QWidget {
    Q_OBJECT
public:
    // What the scan-results page and its detail show: the scanned list, the
    // library's copies of its messages and their locations.
    struct Stores {
        ScanStore& scan;
        ArchivedJoin& join;
        LibraryStore& library;
        const DestinationsStore& destinations;
        CrossStoreOperations& operations;
    };
    explicit MessageDetailView(Stores stores, QWidget* parent = nullptr);

    struct Facts {
        std::optional<MailMessageRecord> message;
        bool isTransferred = false;
        std::optional<ArchivedEntry> entry;
        std::optional<ArchiveLocation> location;
        // An open or show of the archived copy is under way: its buttons
        // wait for the answer.
        bool copyPending = false;
        // "在 Mail 中打开" of a message not archived: whether it can work, or why not.
        ScanResultsRules::OpenInMailButton openInMail;
        // Its file is being handed to the desktop: the button waits for the answer.
        bool originalPending = false;
        bool operator==(const Facts&) const = default;
    };
    Facts computeFacts() const;
    // Runs a pending update now (tests, screenshots).
    void flushUpdates() { m_facts.flush(); }

private:
    void apply(const Facts& facts);
    QWidget* buildContent(const Facts& facts);
    // The archived copy's buttons: what the desktop could not do is said in
    // an alert with where the file is.
    void openArchivedCopy(const ArchivedEntry& entry);
    void revealArchivedCopy(const ArchivedEntry& entry);

    Stores m_stores;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_placeholder = nullptr;
    QScrollArea* m_scroll = nullptr;
    MailRecipientSummaryView* m_recipients = nullptr;
    // The message whose recipients were last shown, and whether unfolded:
    // the folding lasts while the same message is shown.
    QString m_recipientsMessageID;
    PageFacts<Facts> m_facts;
};
