/*
 * Turns an archived record, its location and a few state flags into the finished texts and flags
 * of the detail pane. Nothing is kept between calls: each function works from its arguments alone.
 * Connection is passed on as a plain bool, so a caller settles it first, for which the small
 * location predicates serve, and then hands the same answer to the header, the open button and the
 * menu so that the three agree.
 */
#include "ui/library/LibraryDetailRules.h"


#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneModels.h"
#include "state/library/AttachmentRules.h"
#include "state/library/SearchHighlight.h"
#include "state/ArchiveAccountScope.h"
#include "state/ArchiveRoots.h"
#include "state/presence/OriginalPresence.h"

#include <tuple>

namespace LibraryDetailRules {

QString displaySubject(const QString& subject)
{
    return subject.isEmpty() ? L("（无主题）") : subject;
}

QString addressValue(const QString& value)
{
    return value.isEmpty() ? L("未知") : value;
}

QString copyItemTitle(const QString& label)
{
    return L("复制%@", label);
}

// The connected test comes first, so `removable` matters just for a disconnected location, where
// it picks between "plug the drive in" and "the folder is gone".
QString locationHelpText(const ArchiveLocation& location, bool connected, bool removable)
{
    if (connected)
        return L("归档位置：%@", location.displayName);
    if (removable)
        return L("U 盘未连接：%@（插入后可打开归档邮件）", location.displayName);
    return L("归档文件夹不存在：%@（可能已被移动或删除）", location.displayName);
}

bool locationConnected(const std::optional<ArchiveLocation>& location)
{
    return !location || location->isConnected;
}

bool locationRemovable(const std::optional<ArchiveLocation>& location)
{
    return location && location->kind == ArchiveLocation::Kind::removable;
}

// Comparing the optional with `false` keeps "not looked yet" apart from "looked and missing": an
// empty `folderPresent` does not equal false. Writing `!folderPresent` instead would report a
// folder gone before the first look.
bool locationFolderGone(const std::optional<ArchiveLocation>& location, std::optional<bool> folderPresent)
{
    return locationConnected(location) && folderPresent == false;
}

// For a connected or unknown location, `folderPresent` of none or true gives true and false gives
// false. A disconnected one gives false whatever the look found.
bool locationReachable(const std::optional<ArchiveLocation>& location, std::optional<bool> folderPresent)
{
    return locationConnected(location) && !locationFolderGone(location, folderPresent);
}

// `connected` and `removable` are taken as given and not checked against `location`; without a
// location both are ignored and the location fields keep their defaults.
HeaderFacts headerFacts(const ArchivedEmailRecord& record, const std::optional<ArchiveLocation>& location,
                        bool connected, bool removable, const std::optional<QString>& detailCC)
{
    HeaderFacts facts;
    facts.subject = displaySubject(record.subject);
    facts.subjectTooltip = record.subject;
    facts.sender = addressValue(record.sender);
    facts.senderRaw = record.sender;
    std::tie(facts.to, facts.cc) = SearchHighlight::splitRecipients(record.recipients, detailCC);
    facts.mailbox = MailboxDisplayName::string(record.mailbox);
    facts.mailboxTooltip = L("原邮箱：%@", record.mailbox);
    facts.size = CorvaneFormatters::byteCount(record.sizeBytes);
    // The count covers the names `displayableNames` returns, not the raw list. At zero the
    // optional stays empty, so no "0 个附件" is produced.
    const qsizetype attachments = AttachmentRules::displayableNames(record.attachmentNames).size();
    if (attachments > 0)
        facts.attachments = L("%lld 个附件", static_cast<long long>(attachments));
    if (location) {
        facts.location = location->displayName;
        facts.locationSymbol = location->symbol();
        facts.locationWarning = !connected;
        facts.locationTooltip = locationHelpText(*location, connected, removable);
    }
    // A missing date and an invalid one end alike, with `date` left empty.
    if (record.date && record.date->isValid())
        facts.date = CorvaneFormatters::listDate(*record.date);
    return facts;
}

// The order sets which reason wins: no connection, then an opening under way, then where the mail
// is kept. The cloud name can be dereferenced at the end because its absence has returned already.
QString archiveOpenHelp(const std::optional<QString>& cloudName, bool connected, bool isOpening)
{
    if (!connected)
        return L("归档位置当前不可访问，连接后才能打开归档邮件");
    if (isOpening)
        return L("正在准备完整归档邮件");
    if (!cloudName)
        return L("打开归档库里的完整邮件");
    return L("完整邮件保存在 %@。如果文件已被系统卸载，点击后会先从云端取回。", *cloudName);
}

// An opening under way outranks the cloud look. Connection changes just `enabled` and the tooltip:
// with a cloud name, disconnected and idle, the label still reads "从 … 打开", but the button is
// disabled and its tooltip tells why.
OpenButtonFacts openButton(const std::optional<QString>& cloudName, bool connected, bool isOpening)
{
    OpenButtonFacts facts;
    if (isOpening) {
        facts.spinner = true;
        facts.label = cloudName ? L("正在从云端取回...") : L("正在打开...");
    } else if (cloudName) {
        facts.label = L("从 %@ 打开", *cloudName);
        facts.symbol = QStringLiteral("icloud.and.arrow.down");
    } else {
        facts.label = L("打开归档邮件");
        facts.symbol = QStringLiteral("envelope.open");
    }
    facts.enabled = connected && !isOpening;
    facts.tooltip = archiveOpenHelp(cloudName, connected, isOpening);
    return facts;
}

std::optional<QString> archiveCloudName(const std::optional<ArchiveLocation>& location, const QString& rootPath)
{
    if (location && !location->isConnected)
        return std::nullopt;
    return ArchiveRoots::cloudProviderName(rootPath);
}

MenuFacts moreMenu(const ArchivedEmailRecord& record, bool connected, bool hasMailApplication)
{
    // The braces fill `MenuFacts` in field order: locate, reveal, remove, reason. The first three
    // are all bools, so reordering the fields would compile and silently swap the items. Locating
    // does not depend on `connected`.
    MenuFacts facts {OriginalPresence::canLocateInMail(record), connected, connected, {}};
    // Tested before the record's own obstacle, so without a mail application that reason is given
    // even if the record could not be located anyway. The reason stays empty when locating is
    // possible.
    if (!hasMailApplication) {
        facts.locateEnabled = false;
        facts.locateReason = OriginalPresence::noMailApplicationReason();
    } else if (!facts.locateEnabled) {
        facts.locateReason = L("这封邮件没有 Message-ID，无法在 Mail 中找到它的原件。");
    }
    return facts;
}

QString locateOriginalErrorText()
{
    return L("没有在 Mail 的实时索引中找到可打开的本地原件。可能是 Mail 尚未下载到本机、索引尚未刷新，"
             "或这封邮件已移入废纸篓/垃圾邮件。可以先重新扫描，或在 Apple Mail 中按主题搜索。");
}

} // namespace LibraryDetailRules
