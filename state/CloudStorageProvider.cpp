/*
 * Builds the list of folders offered as archive destinations. Cloud folders are found by fixed
 * paths below the home: each directory's name is split into brand and account, and a Google Drive
 * root is narrowed to a folder inside it. Removable volumes come from the platform's volume source
 * instead. No state is kept between calls, and a place that is missing or cannot be listed just
 * adds no entry.
 */
#include "state/CloudStorageProvider.h"

#include "platform/Localization.h"
#include "platform/Volumes.h"
#include "records/CorvaneLogs.h"
#include "records/TextOrder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

bool isDir(const QString& path)
{
    return QFileInfo(path).isDir();
}

// Entries of a folder sorted by name in code-point order; empty when it cannot be listed.
QFileInfoList sortedEntries(const QString& folder)
{
    // Plain files and hidden entries are listed too, so callers test isDir() themselves.
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QFileInfo& a, const QFileInfo& b) { return TextOrder::less(a.fileName(), b.fileName()); });
    return entries;
}

// Splits at the first dash only: "Box-a-b" gives brand "Box" and account "a-b", while a name
// without a dash is all brand.
CloudStorageProvider providerInfo(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    const qsizetype dash = name.indexOf(u'-');
    QString brand = name;
    QString account;
    if (dash > 0) {
        brand = name.left(dash);
        account = name.mid(dash + 1);
    } else if (dash == 0) {
        // A leading "-" leaves an empty first piece, which is dropped.
        const QStringList pieces = name.split(u'-', Qt::SkipEmptyParts);
        brand = pieces.isEmpty() ? name : pieces.first();
        // Finds where the brand ends in the full name. For "-Nutstore-work" the brand starts at 1
        // and ends before 9, where the second dash stands, so the account is "work". For "-" alone
        // the brand is the whole name and no account follows.
        const qsizetype rest = name.indexOf(brand) + brand.size();
        if (rest < name.size() && name.at(rest) == u'-')
            account = name.mid(rest + 1);
    }
    const bool googleDrive = brand.compare(QStringLiteral("GoogleDrive"), Qt::CaseInsensitive) == 0;
    CloudStorageProvider provider;
    provider.id = folder;
    provider.name = CloudStorageProvider::prettyBrandName(brand);
    // Without an account the detail stays unset rather than becoming an empty string.
    if (!account.isEmpty())
        provider.detail = account;
    // Only the url moves to the inner folder; the id remains the provider folder, which keeps it
    // unique within a detection.
    provider.url = googleDrive ? CloudStorageProvider::googleDriveActiveURL(folder) : folder;
    provider.icon = QStringLiteral("cloud.fill");
    return provider;
}

} // namespace

// Matches without regard to letter case; an unknown brand comes back exactly as written.
QString CloudStorageProvider::prettyBrandName(const QString& brand)
{
    const QString lower = brand.toLower();
    if (lower == u"googledrive")
        return QStringLiteral("Google Drive");
    if (lower == u"pclouddrive")
        return QStringLiteral("pCloud");
    if (lower == u"nutstore")
        return L("坚果云");
    return brand;
}

QString CloudStorageProvider::googleDriveActiveURL(const QString& root)
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] googleDriveActiveURL enumerate ") + QFileInfo(root).fileName());
    static const char* const myDriveNames[] = {"My Drive", "我的云端硬盘", "Mijn Drive", "Mi unidad",
                                               "Mon Drive", "Drive personale", "Meine Ablage", "Il mio Drive"};
    // Known names are probed directly, in array order, so the root is listed only when none of
    // them is a directory.
    for (const char* name : myDriveNames) {
        const QString candidate = root + u'/' + QString::fromUtf8(name);
        if (isDir(candidate))
            return candidate;
    }
    static const QStringList excluded = {
        QStringLiteral("其他计算机"), QStringLiteral("Other computers"), QStringLiteral("Shared drives"),
        QStringLiteral("共享云端硬盘"), QStringLiteral("Drives partagés"), QStringLiteral("Unidades compartidas"),
        QStringLiteral("Outros computadores")};
    // Exclusion compares exact names. A root holding "Other computers" and "Work" gives "Work";
    // one holding only "Other computers" gives the root itself.
    for (const QFileInfo& entry : sortedEntries(root)) {
        if (entry.isDir() && !excluded.contains(entry.fileName()))
            return entry.filePath();
    }
    return root;
}

QList<CloudStorageProvider> CloudStorageProvider::detect(const QString& home)
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] detect begin"));
    QList<CloudStorageProvider> result;
    const QString iCloud = home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] detect stat iCloud"));
    if (isDir(iCloud))
        result << CloudStorageProvider{iCloud, L("iCloud 云盘"), std::nullopt, iCloud, QStringLiteral("icloud.fill")};
    for (const QFileInfo& entry : sortedEntries(home + QStringLiteral("/Library/CloudStorage"))) {
        // Logged before the directory test, so if that call blocks, the last line names the entry
        // concerned.
        MailPerformanceLog::mark(QStringLiteral("[HangTrace] detect stat ") + entry.fileName());
        if (entry.isDir())
            result << providerInfo(entry.filePath());
    }
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] detect done count=") + QString::number(result.size()));
    return result;
}

QList<CloudStorageProvider> CloudStorageProvider::detectRemovableVolumes()
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] detectRemovableVolumes begin"));
    QList<CloudStorageProvider> result;
    for (const Platform::MountedVolume& volume : Platform::volumes().mountedVolumes()) {
        if (!volume.browsable || volume.internal)
            continue;
        // An unnamed volume takes the last part of its mount path, so "/Volumes/USB" shows as
        // "USB".
        const QString name = volume.name.isEmpty() ? QFileInfo(volume.path).fileName() : volume.name;
        result << CloudStorageProvider{volume.path, name, L("U 盘 / 外置盘"), volume.path,
                                       QStringLiteral("externaldrive.fill")};
    }
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] detectRemovableVolumes end"));
    return result;
}
