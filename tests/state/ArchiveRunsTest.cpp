/*
 * Checks the decisions around an archive run: which messages qualify, whether the destination has
 * room, how the destination is described, when a body index repair may start, and which run may
 * still report progress. Messages are built in memory by two helpers, while the state of the disk
 * comes from an Environment whose volumes() values are set just before the call under test. The
 * repair scheduler and the run tracker keep state between calls, so their tests are sequences
 * whose steps cannot be reordered. The table rows elsewhere stand on their own.
 */
#include "ArchiveStateSupport.h"

#include "state/ArchiveCandidates.h"
#include "state/ArchiveDestination.h"
#include "state/ArchiveRuns.h"
#include "support/ScopedCloudDrive.h"

#include <gtest/gtest.h>

using namespace ArchiveStateTests;

namespace {

// The id comes from the list's length before the append, giving /m/0, /m/1 and so on, so ids stay
// distinct even for equal sizes.
QList<MailMessageRecord> messagesOfSizes(const QList<qint64>& sizes)
{
    QList<MailMessageRecord> messages;
    for (qint64 size : sizes) {
        MailMessageRecord m;
        m.id = QStringLiteral("/m/%1").arg(messages.size());
        m.messageSize = size;
        messages << m;
    }
    return messages;
}

// Passing no year or no account leaves that field unset, which is how the tests make undated and
// unclassified messages.
MailMessageRecord message(const QString& id, qint64 size, std::optional<int> year, std::optional<QString> account,
                          const QString& messageID = {})
{
    MailMessageRecord m;
    m.id = id;
    m.messageSize = size;
    // Noon on 1 June is far from either end of the year, so the year reads the same in any time
    // zone.
    if (year)
        m.date = QDateTime(QDate(*year, 6, 1), QTime(12, 0), Qt::UTC);
    m.accountIdentifier = account;
    if (!messageID.isEmpty())
        m.messageIdentifier = messageID;
    m.sender = QStringLiteral("a@example.com");
    m.subject = id;
    return m;
}

} // namespace

// The sizes are added first, then multiplied by 1.15 and cut down to whole bytes. Three single
// bytes give 3.45, so 3. The double nearest to 1.15 lies slightly below it, which is why 1e8 needs
// 114,999,999 and not 115,000,000. Ten such messages need 1,150,000,000; rounding each one
// separately would give 1,149,999,990.
TEST(ArchiveCapacity, RefusesOnlyWhenFreeSpaceIsBelowTheSizesTimesOnePointOneFive)
{
    Environment env;
    const QString destination = env.folder("dest");
    struct Case {
        const char* name;
        QList<qint64> sizes;
        // No value stands for a volume whose free space cannot be read. That must not block the
        // run, although the required size is still worked out.
        std::optional<qint64> available;
        qint64 required;
        bool refused;
    };
    const Case cases[] = {
        {"ten of 1e8, exactly enough", QList<qint64>(10, 100000000), 1150000000, 1150000000, false},
        {"ten of 1e8, one byte short", QList<qint64>(10, 100000000), 1149999999, 1150000000, true},
        {"1e8 needs 114,999,999", {100000000}, 114999998, 114999999, true},
        {"three single bytes need 3", {1, 1, 1}, 3, 3, false},
        {"sizes of zero", {0, 0}, 0, 0, false},
        {"capacity unreadable", {500}, std::nullopt, 575, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.volumes().available = c.available;
        const QList<MailMessageRecord> messages = messagesOfSizes(c.sizes);
        EXPECT_EQ(ArchiveCapacity::requiredBytes(messages), c.required);
        // A returned text is the refusal itself; no value means the run may go ahead. Space equal
        // to the requirement is enough.
        const std::optional<QString> refusal = ArchiveCapacity::archiveCapacityShortfall(messages, destination);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_TRUE(refusal->startsWith(QStringLiteral("目的地可用空间不足：归档这 %1 封约需 ").arg(c.sizes.size())));
        }
    }
    // Five bytes need 5 (5.75 cut down) and only 1 is free, yet there is no refusal, because the
    // destination folder does not exist yet.
    env.volumes().available = 1;
    EXPECT_FALSE(ArchiveCapacity::archiveCapacityShortfall(messagesOfSizes({5}), destination + "/not-yet-made"));
}

// The cloud note names the Mac's cloud drive only where the system has it.
TEST(ArchiveCapacity, RefusalTextPlacesBothSizesAndTheCloudNote)
{
    struct Case {
        const char* name;
        bool cloudDrive;
        QString note;
    };
    const Case cases[] = {
        {"on the Mac", true,
         QStringLiteral("（归档到 iCloud 时文件会先占用本地磁盘再上传，也请确认 iCloud 云端还有足够空间。）")},
        {"off the Mac", false,
         QStringLiteral("（归档到云盘同步的文件夹时，文件会先占用本地磁盘再上传，也请确认云盘还有足够空间。）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs a name so that it lasts until the end of this pass; a temporary would be destroyed
        // before the text is built.
        const Fixtures::ScopedCloudDrive system(c.cloudDrive);
        const QString text = ArchiveCapacity::shortfallText(10, 1150000000, 1149999999);
        // Sizes are shown in decimal units with two places, so a shortfall of a single byte prints
        // 1.15 GB on both sides.
        EXPECT_EQ(
            text,
            QStringLiteral(
                "目的地可用空间不足：归档这 10 封约需 1.15 GB，当前仅剩 1.15 GB。请清理空间或更换归档位置后重试。\n\n")
                + c.note);
        // The refusal text has to come back unchanged as the error's description, cloud note
        // included.
        const ArchiveRunError error(ArchiveRunError::Case::insufficientSpace, text);
        EXPECT_EQ(error.domain(), QStringLiteral("Corvane"));
        EXPECT_EQ(error.code(), 28);
        EXPECT_EQ(error.description(), text);
    }
    // The system's own layer: Linux has no such drive.
#ifndef Q_OS_MACOS
    EXPECT_FALSE(ArchiveCapacity::shortfallText(1, 2, 1).contains(QStringLiteral("iCloud")));
#endif
}

// Counts get a comma at the thousands, and whole sizes lose their decimals: 2,000,000 bytes reads
// 2 MB, not 2.00 MB.
TEST(ArchiveCapacity, RefusalAndPreparingTextsGroupTheCountByThousands)
{
    EXPECT_TRUE(ArchiveCapacity::shortfallText(10120, 2000000, 1000000)
                    .startsWith(QStringLiteral("目的地可用空间不足：归档这 10,120 封约需 2 MB，当前仅剩 1 MB。")));
    EXPECT_EQ(ArchiveRuns::preparingText(10120), QStringLiteral("准备归档 10,120 封邮件..."));
}

TEST(ArchiveCandidates, FiltersBySizeArchivedYearLimitAccountAndYears)
{
    // Beyond the plain cases, /c has neither date nor account, /d has size zero, /e is already
    // archived and /f is missing from the local set. The last two must not appear under any
    // filter.
    const QList<MailMessageRecord> messages = {
        message("/a", 10, 2020, QStringLiteral("imap://A")),
        message("/b", 10, 2022, QStringLiteral("imap://B")),
        message("/c", 10, std::nullopt, std::nullopt),
        message("/d", 0, 2021, QStringLiteral("imap://A")),
        message("/e", 10, 2021, QStringLiteral("imap://A")),
        message("/f", 10, 2021, QStringLiteral("imap://A")),
    };
    const QSet<QString> local = {"/a", "/b", "/c", "/d", "/e"};
    const QSet<QString> archived = {"/e"};
    // Years are handed in by id, and /c has no entry, which is what makes it undated for the
    // filters.
    const QHash<QString, int> years = {{"/a", 2020}, {"/b", 2022}, {"/d", 2021}, {"/e", 2021}, {"/f", 2021}};
    struct Case {
        const char* name;
        // Filled in the order minimum size, year limit, accounts, years. Zero, no value and empty
        // sets each leave their filter off.
        ArchiveCandidates::Filters filters;
        QStringList ids;
    };
    // Both bounds include their own value: a minimum of 10 keeps messages of size 10, and a limit
    // of 2021 keeps /d from 2021 while dropping /b from 2022. An undated message cannot satisfy
    // either year filter. The account name legacy-unclassified selects messages that have no
    // account.
    const Case cases[] = {
        {"no filters keep size zero and undated", {}, {"/a", "/b", "/c", "/d"}},
        {"minimum size", {10, std::nullopt, {}, {}}, {"/a", "/b", "/c"}},
        {"year limit drops undated", {0, 2021, {}, {}}, {"/a", "/d"}},
        {"account filter", {0, std::nullopt, {"imap://A"}, {}}, {"/a", "/d"}},
        {"unclassified account", {0, std::nullopt, {"legacy-unclassified"}, {}}, {"/c"}},
        {"year filter drops undated", {0, std::nullopt, {}, {2022}}, {"/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ids;
        for (const MailMessageRecord& m : ArchiveCandidates::candidates(messages, local, archived, years, c.filters))
            ids << m.id;
        // Compares lists, not sets, so candidates must also keep the order of the messages.
        EXPECT_EQ(ids, c.ids);
    }
    // With no local ids nothing can be archived, whatever the filters allow.
    EXPECT_TRUE(ArchiveCandidates::candidates(messages, {}, archived, years, {}).isEmpty());
}

// Unlike candidates, this call gets no table of years and no set of archived ids, so it has to
// derive both from the messages and the archived entries.
TEST(ArchiveCandidates, BackgroundCountAppliesTheSameTestsThroughTheArchivedEntries)
{
    const QList<MailMessageRecord> messages = {
        message("/a", 10, 2020, QStringLiteral("imap://A"), QStringLiteral("x@y")),
        message("/b", 10, 2022, QStringLiteral("imap://B")),
        message("/c", 10, std::nullopt, std::nullopt),
    };
    const QSet<QString> local = {"/a", "/b", "/c"};
    EXPECT_EQ(*ArchiveCandidates::countCandidates(messages, local, {}, {}), 3);
    ArchivedEmailRecord archived;
    // Carries the same message identifier as /a, which is how the entry removes /a from the count
    // and leaves 2.
    archived.id = QStringLiteral("mid:x@y");
    archived.messageIdentifier = QStringLiteral("x@y");
    archived.sourceCopiesIdentical = true;
    EXPECT_EQ(*ArchiveCandidates::countCandidates(messages, local, {ArchivedEntry{archived, "/r"}}, {}), 2);
    // Only /a from 2020 is left: /b is past the limit and /c has no date.
    EXPECT_EQ(*ArchiveCandidates::countCandidates(messages, local, {}, {0, 2021, {}, {}}), 1);
    std::stop_source stop;
    // Requested before the call, so the count must report that it was stopped instead of returning
    // a number.
    stop.request_stop();
    EXPECT_TRUE(ArchiveCandidates::countCandidates(messages, local, {}, {}, {stop.get_token()}).wasStopped());
}

// Whatever was selected stays selected, even x, which is not in the list. The span works in both
// directions, so d to b adds b, c and d. If the starting id is unknown, as with zz, there is no
// span and only the target is added.
TEST(ArchiveCandidates, RangeSelectionAddsTheSpanOrOnlyTheTarget)
{
    const QStringList ids = {"a", "b", "c", "d"};
    EXPECT_EQ(ArchiveCandidates::rangeSelection(ids, {"x"}, "d", "b"), (QSet<QString>{"x", "b", "c", "d"}));
    EXPECT_EQ(ArchiveCandidates::rangeSelection(ids, {}, "a", "c"), (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(ArchiveCandidates::rangeSelection(ids, {"a"}, "zz", "c"), (QSet<QString>{"a", "c"}));
}

// shouldStart only answers; the state changes through started and finished. A caller therefore has
// to report both, or the same repair could start twice or block all later ones.
TEST(BodyIndexRepair, OneRepairPerSignatureAndNoneWhileOneRuns)
{
    BodyIndexRepairScheduler scheduler;
    // Nothing to repair, or no root to repair it in, is refused before the signature matters.
    EXPECT_FALSE(scheduler.shouldStart({"/r"}, 0, "s"));
    EXPECT_FALSE(scheduler.shouldStart({}, 3, "s"));
    ASSERT_TRUE(scheduler.shouldStart({"/r"}, 3, "s"));
    scheduler.started("s");
    // A different signature does not help while a repair is running.
    EXPECT_FALSE(scheduler.shouldStart({"/r"}, 3, "t"));
    scheduler.finished();
    // The signature outlives the repair, so the same one is not run again, while a new one may
    // start.
    EXPECT_FALSE(scheduler.shouldStart({"/r"}, 3, "s"));
    EXPECT_TRUE(scheduler.shouldStart({"/r"}, 3, "t"));
    // The ids are joined in sorted order, so the same messages give the same signature however
    // they were collected.
    EXPECT_EQ(ArchiveRuns::repairSignature("/d", {"b", "a"}), QStringLiteral("postArchive:/d:a,b"));
}

TEST(ArchiveDestination, DescribesReachabilityFileSystemAndDisk)
{
    Environment env;
    const QString local = env.folder("Archive");
    // The volume exists but Mail is never created. That is enough for destinationConnected to say
    // no, whereas isRootConnected asks only for the volume.
    const QString onVolume = env.folder("Volumes/USB") + "/Mail";
    // With no destination chosen there is nothing to warn about, so it counts as connected, yet it
    // has no file system name and is not claimed to be on the internal disk.
    EXPECT_TRUE(ArchiveDestination::destinationConnected(std::nullopt));
    EXPECT_FALSE(ArchiveDestination::destinationFilesystemName(std::nullopt));
    EXPECT_FALSE(ArchiveDestination::destinationOnInternalDisk(std::nullopt));
    EXPECT_FALSE(ArchiveDestination::destinationConnected(onVolume));
    EXPECT_FALSE(ArchiveDestination::destinationOnInternalDisk(onVolume));

    struct Case {
        QString type;
        QString label;
    };
    // Types without a label of their own are shown in upper case, as smbfs becomes SMBFS.
    const Case labels[] = {{"msdos", "FAT32"}, {"exfat", "exFAT"}, {"apfs", "APFS"}, {"hfs", "Mac OS 扩展"}, {"smbfs", "SMBFS"}};
    for (const Case& c : labels) {
        SCOPED_TRACE(c.type.toStdString());
        env.volumes().fileSystem = c.type;
        EXPECT_EQ(ArchiveDestination::destinationFilesystemName(local), c.label);
    }
    // When the volume reports nothing, a folder off the volumes is taken to be on the internal
    // disk.
    env.volumes().flags = std::nullopt;
    EXPECT_TRUE(ArchiveDestination::destinationOnInternalDisk(local));
    // A true first flag is enough to deny the internal disk, even though the third is true as
    // well.
    env.volumes().flags = Platform::VolumeFlags{true, std::nullopt, true};
    EXPECT_FALSE(ArchiveDestination::destinationOnInternalDisk(local));

    // Only the existing home folder is kept; the volume path, the cloud path and the missing
    // folder drop out.
    const QStringList remembered = ArchiveDestination::rememberedManualDestinations(
        {local, onVolume, "/x/Library/CloudStorage/Dropbox", env.home() + "/missing"});
    EXPECT_EQ(remembered, QStringList{local});

    // The .symlinks part appears only in the link's target, so the check has to follow the link;
    // the text of the link's own path would not reveal it.
    const QString container = env.folder("cloud/.symlinks/target");
    const QString link = env.home() + "/link";
    ASSERT_TRUE(QFile::link(container, link));
    EXPECT_TRUE(ArchiveDestination::destinationInSymlinkContainer(link));
    EXPECT_FALSE(ArchiveDestination::destinationInSymlinkContainer(local));
}

// Each run gets its own number from begin, and progress is taken only for the current, uncancelled
// one. Cancelling merely stops progress; the slot is freed by end, which the task calls when it
// has really finished.
TEST(ArchiveRunTracker, ACancelledRunStaysActiveUntilItsTaskEndsAndItsLateProgressIsDropped)
{
    ArchiveRunTracker tracker;
    const std::optional<int> first = tracker.begin();
    ASSERT_TRUE(first);
    EXPECT_TRUE(tracker.accepts(*first));
    tracker.cancel();
    EXPECT_TRUE(tracker.isActive());
    EXPECT_FALSE(tracker.accepts(*first));
    EXPECT_FALSE(tracker.begin()) << "a second run may not start while the cancelled one still writes";
    EXPECT_TRUE(tracker.end(*first));
    const std::optional<int> second = tracker.begin();
    ASSERT_TRUE(second);
    // Numbers are not reused, which is what lets a late call from the first run be told apart from
    // the second run's.
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(tracker.accepts(*first));
    EXPECT_FALSE(tracker.end(*first)) << "the first run's end must not end the second";
    EXPECT_TRUE(tracker.accepts(*second));
}
