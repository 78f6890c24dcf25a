#pragma once

#include "state/library/SearchHighlight.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

struct ArchivedEmailRecord;

// What one row of the library list says: sender, date, role badge, variant
// badge, subject, size, attachment count, thread badge and the body line. Worked out from the
// record and what has been loaded for it (body text, Cc text), never from
// widgets, so the delegate only paints.
namespace LibraryRowRules {

// The part the user played in the message.
enum class MailRole { sender, recipient, cc };
QString roleText(MailRole role);

// The display name before " <", or the whole sender; "（无发件人）" when empty.
QString senderDisplayName(const QString& sender);
// "HH:mm" today, "昨天 HH:mm", the weekday within a week, month and day this
// year, else the full date; `now` and `date` are read in the local time zone.
QString relativeDateString(const QDateTime& date, const QDateTime& now);
// "日期未知" without a date.
QString dateText(const std::optional<QDateTime>& date, const QDateTime& now);
// The subject, or "（无主题）" when it is empty.
QString subjectText(const QString& subject);

// Sent mailboxes make the user the sender; drafts have no role. Otherwise
// the Cc text (the stored one, else the loaded one) decides between Cc and
// recipient, comparing whole addresses.
std::optional<MailRole> mailRole(const QString& mailbox, const std::optional<QString>& storedCc,
                                 const std::optional<QString>& loadedCc, const QStringList& ownAddresses);
// Whether the row should ask for the Cc text: none is stored and the role may still turn into Cc.
bool needsCcLoad(const ArchivedEmailRecord& record);

// A search hit shown nowhere else in the row (subject, sender, attachment
// names) is looked for in the body.
bool needsBodySnippet(const QString& query, const QString& subject, const QString& sender,
                      const QStringList& attachmentNames);

// The body line during a search whose hit is shown nowhere else in the row:
// a window of the body around the first hit, with its hits; none when the
// hit shows elsewhere, no search is in force or the body lacks the query
// (the row then shows its preview).
std::optional<SearchHighlight::Highlighted> bodySnippet(const QString& query, const ArchivedEmailRecord& record,
                                                        const std::optional<QString>& body);

// One line of preview from a body: markers removed, white space folded, at
// most 300 characters of the first 4000; none when nothing is left.
std::optional<QString> previewText(const std::optional<QString>& body);

// The facts of one row, compared to tell whether it must be painted anew.
struct RowFacts {
    QString sender;
    QString date;
    std::optional<MailRole> role;
    // "变体n" for one of the differing copies of a message, each archived
    // apart: their rows would otherwise be alike. Empty for any other.
    QString variant;
    QString subject;
    QString size;
    int attachmentCount = 0;
    std::optional<int> threadCount;
    bool threadExpanded = false;
    QString bodyLine;
    // Shown instead of bodyLine when present.
    std::optional<SearchHighlight::Highlighted> bodySnippet;
    // Shown, fainter, where there is neither: the body is still being looked
    // up, or it has no text to preview. Never a blank line.
    QString bodyPlaceholder;

    bool operator==(const RowFacts&) const = default;
};

struct RowInputs {
    QStringList ownAddresses;
    QDateTime now;
    std::optional<int> threadCount;
    bool threadExpanded = false;
    std::optional<qint64> threadTotalBytes;
    std::optional<QString> loadedCc;
    std::optional<QString> bodyPreview;
    std::optional<SearchHighlight::Highlighted> bodySnippet;
    // No answer for the body has come yet.
    bool bodyLoading = false;
};
RowFacts rowFacts(const ArchivedEmailRecord& record, const RowInputs& inputs);

} // namespace LibraryRowRules
