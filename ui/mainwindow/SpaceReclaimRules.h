#pragma once

#include "records/CorvaneModels.h"
#include "state/scan/LocalCountTables.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the space panel and an account's space sheet show, worked out from the
// state's space figures: which accounts are drawn, where the bars' segments
// lie, and the texts with figures in them. No widget here.
namespace SpaceReclaimRules {

// The accounts the panel shows, in the given order: those with downloaded or
// server-only bytes. An account's position here picks its tint.
QList<SpaceAccountUsage> localAccounts(const QList<SpaceAccountUsage>& usage);

// Spacing between the storage bar's segments, and a segment's least width.
inline constexpr double storageSpacing = 2;
inline constexpr double storageMinimum = 3;

// One segment of the storage bar: the position of its account among the
// shown accounts (its tint), where it starts and how wide it is.
struct Segment {
    int position = 0;
    double x = 0;
    double width = 0;
    bool operator==(const Segment&) const = default;
};
// The segments of the storage bar `width` wide, from the leading edge. An
// account without downloaded bytes gets none (and no spacing) but keeps its
// position; small accounts get the least width, so the row may run past the
// bar's end, where it is cut off.
QList<Segment> storageSegments(const QList<SpaceAccountUsage>& accounts, qint64 totalLocalBytes, double width);

// The two parts of an account's split bar `width` wide: downloaded first,
// then server-only, each at least 2 wide (cut off past the end, like the storage bar).
inline constexpr double splitSpacing = 2;
struct SplitWidths {
    double local = 0;
    double cloud = 0;
    bool operator==(const SplitWidths&) const = default;
};
SplitWidths splitWidths(qint64 localBytes, qint64 cloudOnlyBytes, double width);

// Only an IMAP account with mail left on the server gets the split under its
// row, and the notice on its sheet.
bool showsServerSplit(const SpaceAccountUsage& account);

// Texts that say where the mail client keeps its mail: on the Mac this
// machine; elsewhere (`onMac` false) the store is a copy of a Mac's, and the
// figures are those of the Mac's mail.
QString heading(bool onMac); // "Apple Mail 占用这台 Mac"
QString localSizeText(qint64 localBytes, bool onMac = true); // "本机 1.2 GB"
// What the panel's sizes count, beside the candidate tree's sizes of the
// same account (which count every copy not archived yet, folder by folder).
QString figuresNote();
QString downloadedTitle(qint64 localBytes, bool onMac = true); // "本机已下载 1.2 GB"
QString cloudOnlyTitle(qint64 cloudBytes);   // "只在服务器上 300 MB"
// Under the server-only title: what that mail takes and what is done with it.
QString cloudOnlySubtitle(bool onMac = true); // "不占本机 · 不处理"

// Whether every message of the account on this machine is archived already,
// from its counts (none while they are being worked out, when nothing is
// known): its sheet then offers nothing to archive.
bool allArchived(const std::optional<LocalCounts>& counts);
// "1.2 GB · 本机可备份", or "1.2 GB · 都已归档" when nothing is left to archive;
// "1.2 GB · 下载完整的都已归档" when mail downloaded only in part (`partial`),
// which cannot be archived, is left.
QString detailSubtitle(qint64 localBytes, bool allArchived = false, bool onMac = true, qint64 partial = 0);
// The sheet's notice for an account with mail left on the server.
QString detailNotice(bool onMac = true);
// The sheet's footer in place of the selection and the button when nothing
// is left to archive: with mail downloaded only in part (`partial`), how many
// are not archived and how they can be (`onMac` false: by way of the Mac and
// a new copy of its mail folder).
QString allArchivedNote(qint64 partial = 0, bool onMac = true);
// The sheet's footer: "未选择", or the number of ticked senders and their size.
QString selectionSummary(qsizetype senderCount, qint64 bytes);

// The ids of the ticked senders' downloaded mail, looked up once per sender
// now, each id once.
QSet<QString> selectedMessageIDs(const QSet<QString>& senderKeys,
                                 const std::function<QStringList(const QString&)>& messageIDs);

} // namespace SpaceReclaimRules
