#pragma once

#include <QString>

#include <optional>

struct EmailArchiveRunResult;

// The derived texts and flags of the archiving sheet, as plain functions of
// what the application state publishes.
namespace ArchiveSheetRules {

// What the archive button depends on.
struct ButtonFacts {
    std::optional<QString> destination; // the archive destination folder
    bool destinationConnected = true;
    // The destination lies inside the mail store being read.
    bool destinationRefused = false;
    int selectedCount = 0;
    // An archiving run is under way, also one that was cancelled and is still
    // finishing its last message: a second run must not start beside it.
    bool runActive = false;
};

// "尚未设置", "iCloud 云盘", "U 盘 · <volume>", or the folder's name.
QString destinationName(const std::optional<QString>& destination);
// The symbol of a destination says what it is: a cloud drive, a folder on this
// computer or a removable drive; one that is not there shows a drive crossed out.
QString destinationSymbol(bool connected, bool cloudDrive, bool onInternalDisk);
// The destination with the home folder written "~"; absent without one.
std::optional<QString> destinationFullPath(const std::optional<QString>& destination, const QString& home);

QString archiveButtonTitle(const ButtonFacts& facts);
bool archiveButtonDisabled(const ButtonFacts& facts);

// "准备归档 1,234 封邮件": the count with the locale's grouping.
QString preparedCountText(int count);
// "共 <size> · 导出完整 .eml 副本，不修改 Mail 原件".
QString preparedSizeText(qint64 bytes);
// "正在归档 1,232 / 1,787".
QString archivingCountText(int completed, int total);
// "1,232 / 1,787" of the progress card.
QString progressCountText(int completed, int total);

// What a run was asked to archive, what it archived and why the two differ
// (copies of one message that differ in content are each kept; messages
// already in the location are skipped; failures; what a cancel left), so the
// figures of one run never stand side by side unexplained.
QString runFiguresText(const EmailArchiveRunResult& result);
// The headline over a run's list of messages with copies that differ: how
// many kept every differing copy, how many were saved beside a look-alike.
QString variantWarningsHeadline(const EmailArchiveRunResult& result);
// Every message asked was archived once: nothing to explain.
bool runFiguresAgree(const EmailArchiveRunResult& result);

} // namespace ArchiveSheetRules
