// The texts and decisions of the library's confirmations.
#include "ui/library/LibraryConfirmationRules.h"

#include <gtest/gtest.h>

using namespace LibraryConfirmationRules;

// The last copy is named so, with a stronger button; whether a copy is the
// last is LastCopyCheck's (LastCopyConfirmationTest). A location that did not
// answer is named, and the sheet says it is checking while it is.
TEST(LibraryConfirmationRules, TheLastCopyIsNamedSoWithAStrongerButton)
{
    using P = ArchivedOriginalPresenceStatus;
    const Confirmation usual = deleteConfirmation(false);
    EXPECT_EQ(usual.title, u"删除这封归档副本？"_qs);
    EXPECT_EQ(usual.message, u"只删除归档的 .eml 副本，不影响 Mail 中的原件。此操作不可撤销。"_qs);
    EXPECT_EQ(usual.confirmButton, u"删除"_qs);
    // With the original in Mail gone or its state not known, the message may not say that Mail's
    // original is unaffected. No location names are passed here, so the sentence about a location
    // that does not respond has to be absent too.
    for (const P status : {P::missing, P::unknown}) {
        const Confirmation last = deleteConfirmation(true, status);
        EXPECT_EQ(last.title, u"删除这封邮件的最后一份副本？"_qs);
        EXPECT_FALSE(last.message.contains(u"不影响 Mail 中的原件"_qs));
        EXPECT_FALSE(last.message.contains(u"没有响应"_qs));
        EXPECT_EQ(last.confirmButton, u"永久删除"_qs);
        // Each name gets its own pair of brackets, in the order given, and the sentence is the
        // last line of the message: two names read 「云盘」「U 盘」 with nothing between them.
        const Confirmation unread = deleteConfirmation(true, status, {u"云盘"_qs, u"U 盘"_qs});
        EXPECT_TRUE(unread.message.endsWith(u"\n「云盘」「U 盘」没有响应，无法确认其中是否有这封邮件的副本。"_qs))
            << unread.message.toStdString();
    }
    // An unknown original must not read like a missing one: the text has to admit that this is not
    // settled.
    EXPECT_TRUE(deleteConfirmation(true, P::unknown).message.contains(u"还不能确定"_qs));

    // An empty list means no location can be named yet, so the sentence speaks of the other
    // locations in general; one name replaces it with the location being read.
    const Confirmation checking = checkingCopiesConfirmation({});
    EXPECT_EQ(checking.message, u"正在检查其他归档位置中是否还有这封邮件的副本…"_qs);
    EXPECT_EQ(checkingCopiesConfirmation({u"云盘"_qs}).message,
              u"正在读取「云盘」中的副本，确认其中是否还有这封邮件…"_qs);
}

TEST(LibraryConfirmationRules, ForgettingNamesTheLocationAndActsOnlyOnWhatIsGone)
{
    ArchiveLocation location;
    location.rootPath = u"/Volumes/U/Archive"_qs;
    location.displayName = u"我的 U 盘"_qs;
    EXPECT_EQ(forgetTarget(location.rootPath, location).title, u"我的 U 盘"_qs);
    // Without a listed location the title falls back to the last part of the path. The trailing
    // slash has to be dropped first, or that part would be empty: "/Volumes/U/Archive/" gives
    // "Archive".
    EXPECT_EQ(forgetTarget(u"/Volumes/U/Archive/"_qs, std::nullopt).title, u"Archive"_qs);
    EXPECT_EQ(forgetConfirmation({u"/r"_qs, u"家里"_qs}).message,
              u"将从 App 中移除「家里」这个位置下**全部**归档邮件的记录及本机缓存。不会删除云盘 / 磁盘 / U 盘上的任何文件，也不影响 Mail 中的原件。"_qs);
    // A true first flag holds the forgetting back unless the second is true as well; with the
    // first false, a false second does not stand in the way.
    EXPECT_TRUE(shouldForget(false, false));
    EXPECT_TRUE(shouldForget(true, true));
    EXPECT_FALSE(shouldForget(true, false));
}

// The notice says why and names the folder by its path, the one fact that
// brings the right drive or folder back; it promises no text it does not
// show, and a drive that does not answer has nothing to forget yet.
TEST(LibraryConfirmationRules, TheNoticeNamesTheFolderAndPromisesOnlyWhatItShows)
{
    using C = LocationNoticeCase;
    const QString root = u"/media/anna/备份盘/Archive"_qs;
    struct Case {
        const char* name;
        C which;
        QString title;
        QString symbol;
        QString button;
    };
    // The case that is not answering expects an empty button text, while the other two each offer
    // their own removal.
    const Case cases[] = {
        {"folder gone", C::folderMissing, u"归档文件夹不存在"_qs, u"folder.badge.questionmark"_qs,
         u"从 App 移除此位置…"_qs},
        {"files gone", C::contentMissing, u"归档内容已不存在"_qs, u"folder.badge.minus"_qs,
         u"从归档库移除这些记录…"_qs},
        {"drive not answering", C::notAnswering, u"归档位置没有响应"_qs, u"hourglass"_qs, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MissingLocationNotice notice = missingLocationNotice(c.which, root);
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.symbol, c.symbol);
        EXPECT_EQ(notice.button, c.button);
        // The line breaks on both sides prove that the path stands on a line of its own, whole and
        // unchanged.
        EXPECT_TRUE(notice.description.contains(u"\n"_qs + root + u"\n"_qs)) << notice.description.toStdString();
        EXPECT_FALSE(notice.description.contains(u"预览"_qs)) << notice.description.toStdString();
        EXPECT_FALSE(notice.description.contains(u"本机缓存"_qs)) << notice.description.toStdString();
    }
}

TEST(LibraryConfirmationRules, TheNoticeStandsForADriveNotAnsweringADisconnectedCloudOrLocalLocationOrFilesGone)
{
    struct Case {
        const char* name;
        bool answering;
        bool connected;
        bool removable;
        bool contentMissing;
        bool folderGone;
        bool notice;
    };
    // The unplugged drive and the drive that does not answer differ only in the first flag, so
    // that flag alone brings the notice up. For a connected location, either missing content or a
    // missing folder is enough.
    const Case cases[] = {
        {"connected, its files there", true, true, false, false, false, false},
        {"connected, every file gone", true, true, false, true, false, true},
        {"cloud or local not connected", true, false, false, false, false, true},
        {"drive not plugged in: the body says so itself", true, false, true, false, false, false},
        {"drive plugged in, every file gone", true, true, true, true, false, true},
        {"drive not answering", false, false, true, false, false, true},
        {"connected, its folder gone since", true, true, false, false, true, true},
        {"drive plugged in, its folder gone since", true, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(showsMissingLocationNotice(c.answering, c.connected, c.removable, c.contentMissing, c.folderGone),
                  c.notice);
    }
}
