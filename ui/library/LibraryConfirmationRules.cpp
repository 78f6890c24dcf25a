#include "ui/library/LibraryConfirmationRules.h"

#include "platform/Localization.h"

namespace LibraryConfirmationRules {

Confirmation deleteConfirmation(bool lastCopy, ArchivedOriginalPresenceStatus originalStatus,
                                const QStringList& notAnswering)
{
    // A location that did not answer may hold a copy nobody could read: the
    // sentence names it, so that the user can plug it back and look again.
    const QString unread = notAnswering.isEmpty()
        ? QString()
        : u'\n' + L("「%@」没有响应，无法确认其中是否有这封邮件的副本。", notAnswering.join(QStringLiteral("」「")));
    if (lastCopy && originalStatus == ArchivedOriginalPresenceStatus::missing) {
        // "The originals are not affected" would be false comfort here: the
        // original is gone and this is the only copy left.
        return {L("删除这封邮件的最后一份副本？"),
                L("Mail 中已没有这封邮件的原件，其他可用的归档位置也没有它的副本。删除后这封邮件将彻底消失，无法恢复。")
                    + unread,
                L("永久删除"), true};
    }
    if (lastCopy) {
        return {L("删除这封邮件的最后一份副本？"),
                L("还不能确定 Mail "
                  "中是否仍有这封邮件的原件，其他可用的归档位置也没有它的副本。删除后这封邮件可能彻底消失，无法恢复。")
                    + unread,
                L("永久删除"), true};
    }
    return {L("删除这封归档副本？"), L("只删除归档的 .eml 副本，不影响 Mail 中的原件。此操作不可撤销。"), L("删除"),
            true};
}

Confirmation checkingCopiesConfirmation(const QStringList& reading)
{
    return {L("删除这封归档副本？"),
            reading.isEmpty()
                ? L("正在检查其他归档位置中是否还有这封邮件的副本…")
                : L("正在读取「%@」中的副本，确认其中是否还有这封邮件…", reading.join(QStringLiteral("」「"))),
            L("删除"), true};
}

ForgetLocationTarget forgetTarget(const QString& root, const std::optional<ArchiveLocation>& location)
{
    if (location)
        return {root, location->displayName};
    QString trimmed = root;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return {root, trimmed.section(u'/', -1)};
}

Confirmation forgetConfirmation(const ForgetLocationTarget& target)
{
    return {L("移除这个归档位置？"),
            L("将从 App 中移除「%@」这个位置下**全部**归档邮件的记录及本机缓存。不会删除云盘 / 磁盘 / U "
              "盘上的任何文件，也不影响 Mail 中的原件。",
              target.title),
            L("移除"), true};
}

bool shouldForget(bool rootExists, bool contentMissing)
{
    return !rootExists || contentMissing;
}

MissingLocationNotice missingLocationNotice(LocationNoticeCase which, const QString& rootPath)
{
    // Nothing of the message but its header is shown here: the notice names
    // the folder, which is what it takes to bring the right drive or folder
    // back, and promises no text it does not show.
    switch (which) {
    case LocationNoticeCase::notAnswering:
        return {L("归档位置没有响应"), QStringLiteral("hourglass"),
                L("这个归档文件夹所在的磁盘或网络位置没有响应：\n%@"
                  "\n它恢复响应后，这里的邮件会自动重新载入；在此之前无法打开这个位置的邮件。",
                  rootPath),
                QString()};
    case LocationNoticeCase::folderMissing:
        return {L("归档文件夹不存在"), QStringLiteral("folder.badge.questionmark"),
                L("这个归档文件夹已不在原位置（可能被移动或删除，或它所在的磁盘没有连接）：\n%@"
                  "\n把它放回这个位置后，这里的邮件就能再打开。如确认不再需要，可移除此位置——只清 App 内的记录，不影响 "
                  "Mail 中的原件。",
                  rootPath),
                L("从 App 移除此位置…")};
    case LocationNoticeCase::contentMissing:
        break;
    }
    return {L("归档内容已不存在"), QStringLiteral("folder.badge.minus"),
            L("这个归档文件夹还在，但里面的归档文件已被删除：\n%@\n如确认这些备份已丢失，可把它们从归档库移除——只清 "
              "App 内的记录，不删除任何文件、也不影响 Mail 中的原件。",
              rootPath),
            L("从归档库移除这些记录…")};
}

bool showsMissingLocationNotice(bool answering, bool connected, bool removable, bool contentMissing, bool folderGone)
{
    if (!answering || folderGone)
        return true;
    if (!connected && !removable)
        return true;
    return contentMissing;
}

} // namespace LibraryConfirmationRules
