#pragma once

#include "records/CorvaneModels.h"
#include "state/scan/DeletionSafetyStore.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class VisibleMessages;

// What the scan-results page shows, as plain values of the scan state: the
// header texts, the count line, the deletion-safety banner, the empty
// states, the message row's texts, the detail's tags, attachment symbols,
// archived-copy section and the mail visibility hints, and the page's own
// multi-selection. No widget in here; the page only lays these out.
namespace ScanResultsRules {

// ---- header
struct HeaderTexts {
    QString title;
    QString subtitle;
    QString symbol;
    bool operator==(const HeaderTexts&) const = default;
};
// `scanContext` is what a running scan reads: the accounts and the range
// ("3 个邮箱 · 全部历史邮件"); the other states count the whole scan and
// name where it read: the mail client's store on this machine, or, without
// the mail client here (`onMac` false), a copy of a Mac's. A list found by
// walking the folders for want of an index (`walkedFolders`) is named as
// that: only the messages with attachments.
HeaderTexts header(const MailScanState& state, qsizetype messageCount, qint64 bytes, const QString& scanContext,
                   bool onMac = true, bool walkedFolders = false);

// The count at the end of the year-filter line: the visible messages, or,
// with two or more rows marked, the marked ones of them.
struct CountLine {
    QString text;
    bool showsSelection = false;
    bool operator==(const CountLine&) const = default;
};
CountLine countLine(qsizetype markedCount, qsizetype visibleCount);

// ---- messages left out
// The line under the header when the scan left out messages downloaded only
// in part: how many, and how to bring them into the list; without the mail
// client on this machine (`onMac` false) by way of the Mac and a new copy of
// its store. Empty for none.
QString partialMessagesNote(int partialMessages, bool onMac = true);

// ---- deletion-safety banner
struct BannerFacts {
    enum class Verdict { checking, nothingLocal, safe, notSafe };
    Verdict verdict = Verdict::checking;
    QString symbol;
    QString summary;
    QString verdictLine;
    // Messages only on the server in the filter; empty: none.
    QString serverLine;
    // Messages downloaded only in part in the filter; empty: none.
    QString partialLine;
    bool operator==(const BannerFacts&) const = default;
};
// `current`: the counts belong to the list, local files and archived
// messages of now. Until they do the banner says it is checking and never
// gives a verdict, least of all the green one. A message downloaded only in
// part in the filter has no copy, and a date-based delete would take it and
// its attachments on the server: never the green verdict then. `lastYear`:
// the scan range's last year while the list shows only the years up to it;
// the counts are those of that range, and the banner names it.
BannerFacts deletionSafetyBanner(const DeletionSafetyStore::DeletionSafety& counts, const QSet<int>& years,
                                 bool current, std::optional<int> lastYear = std::nullopt);

// What the header says of the range the list shows (its accounts, its
// years, up to the scan range's last year): the note on the messages
// downloaded only in part, and the deletion-safety banner where the page
// shows one (`withBanner`). The messages downloaded in part are named once:
// in the banner where it shows, else in the note.
struct RangeNotes {
    QString partialNote; // empty: none
    std::optional<BannerFacts> banner;
    bool operator==(const RangeNotes&) const = default;
};
RangeNotes rangeNotes(const DeletionSafetyStore::DeletionSafety& inRange, const QSet<int>& years,
                      std::optional<int> lastYear, bool current, bool withBanner, bool onMac);

// ---- empty states
struct EmptyStateButton {
    enum class Action { scan, openSettings, revealApp };
    Action action = Action::scan;
    QString title;
    QString symbol;
    QString help;
    bool prominent = false;
    bool operator==(const EmptyStateButton&) const = default;
};
struct EmptyStateFacts {
    // A busy indicator, a bare symbol, or a symbol on a tinted round badge.
    enum class Top { progress, symbol, badge };
    enum class Tint { accent, secondary, orange, green };
    Top top = Top::symbol;
    QString symbol;
    Tint tint = Tint::secondary;
    QString title;
    std::optional<QString> text;
    // Rows of buttons, top to bottom; the buttons of a row stand side by side.
    QList<QList<EmptyStateButton>> buttonRows;
    bool operator==(const EmptyStateFacts&) const = default;
};
// `accessDenied`: the mail folder or its index is there and cannot be read;
// only then does a failed scan offer the way to the privacy settings, and
// only where the system has such settings (`canOpenSettings`). Elsewhere the
// page offers a new scan and says that the user must be able to read the
// mail folder.
EmptyStateFacts emptyState(const MailScanState& state, qint64 scannedCount, bool hasUnfilteredResults,
                           bool failureIsYearRangeInfo, bool accessDenied = true, bool canOpenSettings = true);

// ---- message row
struct MessageRowTexts {
    QString subject;
    QString date;
    QString sender;
    // Empty without attachments.
    QString attachmentCount;
    QString mailbox;
    QString age;
    QString size;
    bool operator==(const MessageRowTexts&) const = default;
};
MessageRowTexts messageRowTexts(const MailMessageRecord& message);

// ---- message detail
struct Tag {
    QString text;
    QString symbol;
    bool operator==(const Tag&) const = default;
};
QList<Tag> detailTags(const MailMessageRecord& message, bool isTransferred);
// "在 Mail 中打开" is offered for a message not archived, when the page can open it.
bool offersOpenInMail(bool isTransferred, bool canOpen);
// That button where it is offered: disabled, with the reason, where it cannot
// work: no mail client on this system, or the message's file is gone from
// the mail folder.
struct OpenInMailButton {
    bool enabled = true;
    QString reason; // empty while enabled
    bool operator==(const OpenInMailButton&) const = default;
};
// `fileFound`: none while the file is still looked for (disabled, nothing
// said yet).
OpenInMailButton openInMailButton(bool hasMailApplication, std::optional<bool> fileFound);
QString attachmentsTitle(qsizetype count);
// The symbol beside an attachment, by the last extension of its name.
QString attachmentIcon(const QString& fileName);

// The archived-copy section of an archived message whose copy the library
// holds, at the location with the copy's root (none: no known location).
struct ArchivedCopyFacts {
    enum class Note { none, unreachable, cloud };
    QString symbol;
    // Without a known location: no location line.
    std::optional<QString> locationName;
    bool reachable = true;
    Note note = Note::none;
    QString noteText;
    bool operator==(const ArchivedCopyFacts&) const = default;
};
ArchivedCopyFacts archivedCopy(const std::optional<ArchiveLocation>& location);

// ---- mail visibility hints (only shown when the message has any of the
// last two; the archived line alone never opens the box)
struct HintLine {
    QString symbol;
    QString title;
    QString detail;
    bool operator==(const HintLine&) const = default;
};
QList<HintLine> mailVisibilityHints(const MailMessageRecord& message, bool isTransferred);

// ---- the page's own marking of rows. It tints rows and is counted in the
// count line; nothing else reads it. A click always also makes the row the
// selected message of the state (the detail's).
class HomeSelection {
public:
    // A click on the row of `id` with shift and/or command held.
    void click(const VisibleMessages& visible, const QString& id, bool shift, bool command);
    // The number of visible messages changed: nothing stays marked.
    void clear();
    bool isMarked(const QString& id, const std::optional<QString>& selectedMessageID) const;
    const QSet<QString>& ids() const { return m_ids; }
    const std::optional<QString>& anchor() const { return m_anchor; }

private:
    QSet<QString> m_ids;
    std::optional<QString> m_anchor;
};

} // namespace ScanResultsRules
