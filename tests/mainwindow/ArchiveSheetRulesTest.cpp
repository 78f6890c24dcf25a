/*
 * Pins the rules that turn archiving facts into the words, numbers and symbols shown on the
 * archiving sheet. The functions under test take plain values and return text or a flag, so the
 * tests are mostly tables of inputs and expected results, with a trace naming the failing row. Two
 * tests change process-wide state, the volumes provider and the default locale, and put it back at
 * their end. Many rows combine conditions to fix which one wins, so a reordering of checks inside
 * a rule shows up here.
 */
#include "ui/mainwindow/ArchiveSheetRules.h"

#include "platform/Volumes.h"
#include "records/CorvaneModels.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

using namespace ArchiveSheetRules;

TEST(ArchiveSheetRules, DestinationNameByCloudVolumeOrFolder)
{
    struct Case {
        const char* name;
        std::optional<QString> destination;
        QString expected;
    };
    // The rows fix an order of precedence. The cloud folder's marker in the path wins even under
    // /Volumes, then the volume's name is taken for its root and for folders below it, and
    // otherwise the last path component is used. "/Volumes/" names no volume, so it falls through
    // to that last rule and gives "Volumes"; a trailing slash must not yield an empty name.
    const Case cases[] = {
        {"none", std::nullopt, QStringLiteral("尚未设置")},
        {"iCloud Drive", QStringLiteral("/Users/x/Library/Mobile Documents/com~apple~CloudDocs/归档"), QStringLiteral("iCloud 云盘")},
        {"iCloud Drive on a volume", QStringLiteral("/Volumes/Disk/com~apple~CloudDocs/A"), QStringLiteral("iCloud 云盘")},
        {"folder on a volume", QStringLiteral("/Volumes/Backup/Mail"), QStringLiteral("U 盘 · Backup")},
        {"volume root", QStringLiteral("/Volumes/Backup"), QStringLiteral("U 盘 · Backup")},
        {"volumes folder alone", QStringLiteral("/Volumes/"), QStringLiteral("Volumes")},
        {"home folder", QStringLiteral("/home/x/Archive"), QStringLiteral("Archive")},
        {"trailing slash", QStringLiteral("/home/x/归档/"), QStringLiteral("归档")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(destinationName(c.destination), c.expected);
    }
}

TEST(ArchiveSheetRules, ADriveMountedWhereLinuxMountsThemIsNamedLikeOneUnderVolumes)
{
    auto fake = std::make_unique<Platform::FakeVolumes>();
    // The folders whose direct children count as drives. "/media/alice" and "/media" are both
    // listed, so for "/media/alice/KINGSTON/Mail 归档" the deeper parent has to win, giving KINGSTON
    // and not alice.
    fake->parents = {QStringLiteral("/run/media/alice"), QStringLiteral("/media/alice"), QStringLiteral("/media")};
    Platform::setVolumes(std::move(fake));
    struct Case {
        const char* name;
        QString destination;
        QString expected;
    };
    const Case cases[] = {
        {"folder on a drive under /media/<user>", QStringLiteral("/media/alice/KINGSTON/Mail 归档"), QStringLiteral("U 盘 · KINGSTON")},
        {"drive root under /run/media/<user>", QStringLiteral("/run/media/alice/USB"), QStringLiteral("U 盘 · USB")},
        {"drive under /media", QStringLiteral("/media/Backup/Mail"), QStringLiteral("U 盘 · Backup")},
        {"the user's media folder itself", QStringLiteral("/run/media/alice"), QStringLiteral("alice")},
        {"home folder", QStringLiteral("/home/alice/Archive"), QStringLiteral("Archive")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(destinationName(c.destination), c.expected);
    }
    // The fake is held process-wide, so it is removed here before other tests run. The loop above
    // uses EXPECT and not ASSERT, which means a failing row does not return early and skip this
    // line.
    Platform::setVolumes(nullptr);
}

TEST(ArchiveSheetRules, FullPathAbbreviatesTheHomeFolder)
{
    EXPECT_EQ(destinationFullPath(std::nullopt, QStringLiteral("/home/x")), std::nullopt);
    EXPECT_EQ(destinationFullPath(QStringLiteral("/home/x/Archive"), QStringLiteral("/home/x")), QStringLiteral("~/Archive"));
    // "/home/xy" begins with the characters of "/home/x" but is another folder, so the home folder
    // has to match up to a path separator.
    EXPECT_EQ(destinationFullPath(QStringLiteral("/home/xy/Archive"), QStringLiteral("/home/x")), QStringLiteral("/home/xy/Archive"));
    EXPECT_EQ(destinationFullPath(QStringLiteral("/Volumes/Backup/Mail"), QStringLiteral("/home/x")), QStringLiteral("/Volumes/Backup/Mail"));
}

TEST(ArchiveSheetRules, ButtonTitleAndDisabledRuleGoTogether)
{
    const QString dest = QStringLiteral("/home/x/Archive");
    struct Case {
        const char* name;
        ButtonFacts facts;
        QString title;
        bool disabled;
    };
    // Title and disabled flag are checked on the same facts because they must not contradict each
    // other. A missing destination comes first, then one that is unplugged or refused, then an
    // empty selection. A run under way leaves the title as it is and just disables the button, so
    // the title alone does not tell whether a click is possible.
    const Case cases[] = {
        {"no destination", {.destination = std::nullopt, .selectedCount = 5}, QStringLiteral("先选择位置"), true},
        {"unplugged",
         {.destination = dest, .destinationConnected = false, .selectedCount = 5},
         QStringLiteral("位置不可用"),
         true},
        {"inside the mail store",
         {.destination = dest, .destinationRefused = true, .selectedCount = 5},
         QStringLiteral("位置不可用"),
         true},
        {"nothing selected", {.destination = dest, .selectedCount = 0}, QStringLiteral("选择邮件后归档"), true},
        {"ready", {.destination = dest, .selectedCount = 3}, QStringLiteral("开始归档"), false},
        {"run under way",
         {.destination = dest, .selectedCount = 3, .runActive = true},
         QStringLiteral("开始归档"),
         true},
        {"no destination wins over a run",
         {.destination = std::nullopt, .runActive = true},
         QStringLiteral("先选择位置"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archiveButtonTitle(c.facts), c.title);
        EXPECT_EQ(archiveButtonDisabled(c.facts), c.disabled);
    }
}

TEST(ArchiveSheetRules, CountsAreGroupedOnTheSheetAndWhileArchiving)
{
    // Grouped the same whatever the process locale (one that writes no separator here).
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
    EXPECT_EQ(preparedCountText(1234), QStringLiteral("准备归档 1,234 封邮件"));
    EXPECT_EQ(archivingCountText(0, 1234), QStringLiteral("正在归档 0 / 1,234"));
    EXPECT_EQ(progressCountText(1232, 1787), QStringLiteral("1,232 / 1,787"));
    EXPECT_EQ(progressCountText(0, 0), QStringLiteral("0 / 0"));
    EXPECT_EQ(preparedSizeText(0), QStringLiteral("共 0 KB · 导出完整 .eml 副本，不修改 Mail 原件"));
    // The default locale belongs to the whole process; leaving the Swiss one in place would change
    // number formatting in tests that run later.
    QLocale::setDefault(QLocale::system());
}

// A run's figures: what it was asked, what it archived, and every reason the
// two differ, each with its count.
TEST(ArchiveSheetRules, ARunsFiguresSayWhatWasAskedAndWhyTheArchivedCountDiffers)
{
    // Sets the two totals and leaves the other counts at their defaults, so each case below adds
    // just the reasons it is about.
    const auto run = [](int requested, int archived) {
        EmailArchiveRunResult r;
        r.requestedCount = requested;
        r.archivedCount = archived;
        return r;
    };
    struct Case {
        const char* name;
        EmailArchiveRunResult result;
        QString text;
        bool agree;
    };
    // One message with two differing copies makes two files: 1158 asked plus 1 extra copy is 1159,
    // so the archived count may exceed the requested one.
    EmailArchiveRunResult variants = run(1158, 1159);
    variants.extraVariantCopies = 1;
    variants.variantMessageCount = 1;
    EmailArchiveRunResult mixed = run(20, 14);
    mixed.extraVariantCopies = 2;
    mixed.variantMessageCount = 1;
    mixed.skippedAlreadyArchived = 5;
    mixed.failedCount = 1;
    mixed.wasCancelled = true;
    // With a requested count of 0 the text has to work out the figure from the outcome: 3 archived
    // plus 2 skipped gives 5. The figures still do not agree, since 3 archived is not 5 asked.
    EmailArchiveRunResult untold = run(0, 3);
    untold.skippedAlreadyArchived = 2;
    const Case cases[] = {
        {"all archived", run(1787, 1787), QStringLiteral("本次要归档 1,787 封，已归档 1,787 封"), true},
        {"a message with two differing copies", variants,
         QStringLiteral("本次要归档 1,158 封，已归档 1,159 封：1 封在 Mail 里有内容不一致的多个副本，每份都已保留（多出 1 封）"),
         false},
        // 12 messages archived (14 copies), 5 skipped, 1 failed: 2 not reached before the cancel.
        {"every reason at once", mixed,
         QStringLiteral("本次要归档 20 封，已归档 14 封：1 封在 Mail 里有内容不一致的多个副本，每份都已保留（多出 2 封）；"
                        "5 封已在归档库中，已跳过；1 封没有归档成功，可以稍后再试；2 封在取消前还没有处理"),
         false},
        {"a result that does not tell what it was asked", untold,
         QStringLiteral("本次要归档 5 封，已归档 3 封：2 封已在归档库中，已跳过"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runFiguresText(c.result), c.text);
        EXPECT_EQ(runFiguresAgree(c.result), c.agree);
    }
}

TEST(ArchiveSheetRules, TheDestinationsSymbolSaysWhatItIs)
{
    struct Case {
        bool connected;
        bool cloud;
        bool internal;
        const char* symbol;
    };
    // Connection is decided first, so a disconnected cloud folder gets the crossed-out drive.
    // Among connected destinations cloud comes before internal, and the last two kinds are told
    // apart by the internal flag.
    const Case cases[] = {
        {true, true, false, "icloud"},
        {true, true, true, "icloud"}, // a cloud folder lives on the internal disk too
        {true, false, true, "folder"},
        {true, false, false, "externaldrive"},
        {false, false, false, "externaldrive.badge.xmark"},
        {false, true, false, "externaldrive.badge.xmark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(ArchiveSheetRules::destinationSymbol(c.connected, c.cloud, c.internal), QString::fromLatin1(c.symbol));
    }
}

} // namespace
