#pragma once

#include "records/CorvaneConfigBackup.h"
#include "state/destinations/ConfigurationBackups.h"

#include <QString>

#include <optional>

// Texts of the configuration-backup commands (the state reads and writes the files).
namespace ConfigBackupRules {

// "Mail 归档配置备份.twkbackup"
QString defaultExportFileName();

// The lines the user confirms: time, every known location with its full
// path, the full destination path and the number of merge rules. Empty for none.
QString summary(const std::optional<CorvaneConfigBackup>& backup);

// What restoring the backup leaves out or cannot use yet: locations past
// ConfigurationBackups::maxBackupRoots, a destination missing here (the
// current one stays), locations that are not absolute paths of folders (left
// out), locations not connected now (remembered as such). Absent when it
// restores everything as it is.
// `application` was worked out off the window's thread: it asks every root.
std::optional<QString> leftOutNote(const ConfigurationBackups::Application& application);

QString exportSucceededMessage(const QString& fileName);
QString exportFailedMessage(const QString& description);
// What is confirmed, with what applying it would leave out (`application`
// of the backup, as the state worked it out).
QString importConfirmationMessage(const std::optional<CorvaneConfigBackup>& backup,
                                  const ConfigurationBackups::Application& application);
QString restoreOfferMessage(const std::optional<CorvaneConfigBackup>& backup,
                            const ConfigurationBackups::Application& application);

struct ReadResult {
    std::optional<CorvaneConfigBackup> backup;
    ConfigurationBackups::Application application; // of the backup, as the read worked it out
    QString errorMessage; // the whole text of the result alert when there is no backup
};
// What the state read from a backup file, put in words: an unreadable or
// damaged file gives "无法读取该备份文件：…".
ReadResult readResult(const ConfigurationBackups::FileRead& read);
// The result alert's text after applying: `done`, then what was left out.
QString appliedMessage(const QString& done, const ConfigurationBackups::Application& application);

} // namespace ConfigBackupRules
