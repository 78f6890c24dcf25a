#include "ui/mainwindow/ArchiveSheetRules.h"

#include "platform/Volumes.h"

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
    Platform::setVolumes(nullptr);
}

TEST(ArchiveSheetRules, FullPathAbbreviatesTheHomeFolder)
{
    EXPECT_EQ(destinationFullPath(std::nullopt, QStringLiteral("/home/x")), std::nullopt);
    EXPECT_EQ(destinationFullPath(QStringLiteral("/home/x/Archive"), QStringLiteral("/home/x")), QStringLiteral("~/Archive"));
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
    const Case cases[] = {
        {"no destination", {.destination = std::nullopt, .selectedCount = 5}, QStringLiteral("先选择位置"), true},
        {"unplugged", {.destination = dest, .destinationConnected = false, .selectedCount = 5}, QStringLiteral("位置不可用"), true},
        {"nothing selected", {.destination = dest, .selectedCount = 0}, QStringLiteral("选择邮件后归档"), true},
        {"ready", {.destination = dest, .selectedCount = 3}, QStringLiteral("开始归档"), false},
        {"run under way", {.destination = dest, .selectedCount = 3, .runActive = true}, QStringLiteral("开始归档"), true},
        {"no destination wins over a run", {.destination = std::nullopt, .runActive = true}, QStringLiteral("先选择位置"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archiveButtonTitle(c.facts), c.title);
        EXPECT_EQ(archiveButtonDisabled(c.facts), c.disabled);
    }
}

TEST(ArchiveSheetRules, CountsAreGroupedOnTheSheetAndPlainWhileArchiving)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(preparedCountText(1234), QStringLiteral("准备归档 1,234 封邮件"));
    EXPECT_EQ(archivingCountText(0, 1234), QStringLiteral("正在归档 0 / 1234"));
    EXPECT_EQ(progressCountText(0, 0), QStringLiteral("0 / 0"));
    EXPECT_EQ(preparedSizeText(0), QStringLiteral("共 0 KB · 导出完整 .eml 副本，不修改 Mail 原件"));
    QLocale::setDefault(QLocale::system());
}

TEST(ArchiveSheetRules, TheDestinationsSymbolSaysWhatItIs)
{
    struct Case {
        bool connected;
        bool cloud;
        bool internal;
        const char* symbol;
    };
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
