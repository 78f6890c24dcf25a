// The texts and decisions of the library's confirmations.
#include "ui/library/LibraryConfirmationRules.h"

#include <gtest/gtest.h>

using namespace LibraryConfirmationRules;

namespace {

ArchivedEntry entryAt(const QString& root, const QString& id)
{
    ArchivedEntry entry;
    entry.record.id = id;
    entry.locationRootPath = root;
    return entry;
}

} // namespace

// Deleting a copy is safe only while the original is known to be in the
// mail client or another location that can be read now holds the message.
TEST(LibraryConfirmationRules, TheLastCopyIsNamedSoWithAStrongerButton)
{
    const ArchivedEntry here = entryAt(u"/a"_qs, u"m1"_qs);
    const QList<ArchivedEntry> alone{here, entryAt(u"/a"_qs, u"m2"_qs)};
    const QList<ArchivedEntry> twice{here, entryAt(u"/b"_qs, u"m1"_qs)};
    const auto readable = [](const QString&) { return true; };
    const auto unreadable = [](const QString& root) { return root != u"/b"_qs; }; // disconnected or emptied
    struct Case {
        const char* name;
        QList<ArchivedEntry> all;
        ArchivedOriginalPresenceStatus status;
        std::function<bool(const QString&)> holdsCopies;
        bool last;
    };
    using P = ArchivedOriginalPresenceStatus;
    const Case cases[] = {
        {"original gone, no other copy", alone, P::missing, readable, true},
        {"original still in the mail client", alone, P::present, readable, false},
        {"original not known yet, no other copy", alone, P::unknown, readable, true},
        {"another location holds it", twice, P::missing, readable, false},
        {"another location holds it, original not known", twice, P::unknown, readable, false},
        {"the other copy's location cannot be read", twice, P::missing, unreadable, true},
        {"the other copy's location cannot be read, original not known", twice, P::unknown, unreadable, true},
        {"the other copy's location cannot be read, original still there", twice, P::present, unreadable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Here the same id stands for the same message; SameMessageTest tells it apart.
        EXPECT_EQ(isLastCopy(here, c.all, c.status, c.holdsCopies,
                             [&](const ArchivedEntry& other) { return other.record.id == here.record.id; }),
                  c.last);
    }
    // Another location's record of the same id that holds another message is no copy of this one.
    for (const P status : {P::missing, P::unknown}) {
        EXPECT_TRUE(isLastCopy(here, twice, status, readable, [](const ArchivedEntry&) { return false; }));
    }
    const Confirmation usual = deleteConfirmation(false);
    EXPECT_EQ(usual.title, u"删除这封归档副本？"_qs);
    EXPECT_EQ(usual.message, u"只删除归档的 .eml 副本，不影响 Mail 中的原件。此操作不可撤销。"_qs);
    EXPECT_EQ(usual.confirmButton, u"删除"_qs);
    for (const P status : {P::missing, P::unknown}) {
        const Confirmation last = deleteConfirmation(true, status);
        EXPECT_FALSE(last.message.contains(u"不影响 Mail 中的原件"_qs));
        EXPECT_EQ(last.confirmButton, u"永久删除"_qs);
    }
    EXPECT_TRUE(deleteConfirmation(true, P::unknown).message.contains(u"还不能确定"_qs));
}

TEST(LibraryConfirmationRules, ForgettingNamesTheLocationAndActsOnlyOnWhatIsGone)
{
    ArchiveLocation location;
    location.rootPath = u"/Volumes/U/Archive"_qs;
    location.displayName = u"我的 U 盘"_qs;
    EXPECT_EQ(forgetTarget(location.rootPath, location).title, u"我的 U 盘"_qs);
    EXPECT_EQ(forgetTarget(u"/Volumes/U/Archive/"_qs, std::nullopt).title, u"Archive"_qs);
    EXPECT_EQ(forgetConfirmation({u"/r"_qs, u"家里"_qs}).message,
              u"将从 App 中移除「家里」这个位置下**全部**归档邮件的记录及本机缓存。不会删除云盘 / 磁盘 / U 盘上的任何文件，也不影响 Mail 中的原件。"_qs);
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
