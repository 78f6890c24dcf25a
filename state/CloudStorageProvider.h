#pragma once

#include <QList>
#include <QString>

#include <optional>

// A folder offered as an archive destination: a cloud drive's folder or a
// removable volume. Detection reads only the file system and the platform's
// volume source and may run on any thread.
struct CloudStorageProvider {
    QString id;                    // the folder's path; unique within one detection
    QString name;                  // brand name, or the volume's name
    std::optional<QString> detail; // the account part of a provider folder, or the volume text
    QString url;                   // the folder to archive into
    QString icon;                  // "icloud.fill", "cloud.fill" or "externaldrive.fill"

    // The iCloud Drive folder of `home` (when it is a folder), then the provider
    // folders of home + "Library/CloudStorage" in code-point order of their names.
    static QList<CloudStorageProvider> detect(const QString& home);
    // The mounted volumes that are browsable and not internal.
    static QList<CloudStorageProvider> detectRemovableVolumes();

    // "googledrive" -> "Google Drive", "pclouddrive" -> "pCloud", "nutstore" -> "坚果云".
    static QString prettyBrandName(const QString& brand);
    // The "My Drive" folder of a Google Drive root, else its first usable folder, else the root.
    static QString googleDriveActiveURL(const QString& root);

    bool operator==(const CloudStorageProvider&) const = default;
};
