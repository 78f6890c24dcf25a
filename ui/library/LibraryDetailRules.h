#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct ArchivedEmailRecord;
struct ArchivedEntry;
struct ArchiveLocation;

// The detail header of the selected archived message (subject, addresses,
// facts, date) and its open button and action menu, as texts and flags.
namespace LibraryDetailRules {

// The subject, or "（无主题）" when it is empty (blanks stay as they are).
QString displaySubject(const QString& subject);
// The value of an address row, or "未知" when it is empty.
QString addressValue(const QString& value);
// The title of a row's copy item: "复制" and the row's label.
QString copyItemTitle(const QString& label);
// The tooltip of the location in the facts row.
QString locationHelpText(const ArchiveLocation& location, bool connected, bool removable);

// A location that is not known counts as connected and not removable.
bool locationConnected(const std::optional<ArchiveLocation>& location);
bool locationRemovable(const std::optional<ArchiveLocation>& location);
// A connected location whose folder the window's last look at the folders
// found gone (`folderPresent`: that look's answer, none before the first):
// it went while the library was shown, and the next load has not run yet.
bool locationFolderGone(const std::optional<ArchiveLocation>& location, std::optional<bool> folderPresent);
// Connected, and its folder not found gone since: its copies can be opened.
bool locationReachable(const std::optional<ArchiveLocation>& location, std::optional<bool> folderPresent);

struct HeaderFacts {
    QString subject;
    QString subjectTooltip; // the raw subject
    QString sender;
    QString senderRaw;
    QStringList to;
    QStringList cc;
    QString mailbox;
    QString mailboxTooltip;
    QString size;
    std::optional<QString> attachments; // "n 个附件"
    std::optional<QString> location;
    QString locationSymbol;
    bool locationWarning = false; // drawn in orange: not connected
    QString locationTooltip;
    std::optional<QString> date;

    bool operator==(const HeaderFacts&) const = default;
};
HeaderFacts headerFacts(const ArchivedEmailRecord& record, const std::optional<ArchiveLocation>& location,
                        bool connected, bool removable, const std::optional<QString>& detailCC);

// The open button: its three looks, whether it can be pressed, its tooltip.
QString archiveOpenHelp(const std::optional<QString>& cloudName, bool connected, bool isOpening);
struct OpenButtonFacts {
    QString label;
    QString symbol; // empty while the spinner shows
    bool spinner = false;
    bool enabled = true;
    QString tooltip;

    bool operator==(const OpenButtonFacts&) const = default;
};
OpenButtonFacts openButton(const std::optional<QString>& cloudName, bool connected, bool isOpening);

// A known location that is not connected has no cloud name; any other root
// the name of the cloud service its path lies in.
std::optional<QString> archiveCloudName(const std::optional<ArchiveLocation>& location, const QString& rootPath);

// The action menu's items and when they can be chosen. An item that cannot
// be chosen for a reason the user cannot see says why (its tooltip).
struct MenuFacts {
    bool locateEnabled = false;
    bool revealEnabled = false;
    bool removeEnabled = false;
    QString locateReason;
    bool operator==(const MenuFacts&) const = default;
};
// `hasMailApplication`: the mail client is on this system (only the Mac).
MenuFacts moreMenu(const ArchivedEmailRecord& record, bool connected, bool hasMailApplication);
QString locateOriginalErrorText();

} // namespace LibraryDetailRules
