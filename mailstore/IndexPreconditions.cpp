#include "mailstore/IndexPreconditions.h"

#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/SqliteConnection.h"
#include "mailstore/SqliteStatement.h"
#include "platform/RegularFileRead.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace MailDataScanner {

bool indexAndShellAvailable(const QString& envelopeIndexPath)
{
    if (!QFileInfo::exists(envelopeIndexPath))
        return false;
    const QFileInfo shell(IndexShell::shellPath());
    return shell.isFile() && shell.isExecutable();
}

namespace {

bool saysNotADatabase(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace

IndexFileState indexFileState(const QString& envelopeIndexPath)
{
    const QFileInfo info(envelopeIndexPath);
    if (!info.exists())
        return IndexFileState::missing;
    // A folder, a FIFO or a device where the file should be is never opened:
    // opening a FIFO would wait for a writer.
    if (!info.isFile())
        return IndexFileState::notAMailIndex;
    if (info.size() == 0)
        return IndexFileState::empty;
    SqliteConnection db;
    const int opened = openMailClientDatabase(db, envelopeIndexPath);
    IndexFileState state = IndexFileState::mailIndex;
    if (opened == SQLITE_OK && db) {
        // A lock is waited out only for a moment: this only explains a failure.
        sqlite3_busy_timeout(db.get(), 1000);
        const SqliteStatement statement(db.get(),
                                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                        "AND name IN ('messages', 'mailboxes');");
        if (!statement) {
            if (saysNotADatabase(sqlite3_extended_errcode(db.get())))
                state = IndexFileState::notAMailIndex;
        } else if (const int stepped = sqlite3_step(statement.get()); stepped == SQLITE_ROW) {
            if (sqlite3_column_int(statement.get(), 0) < 2)
                state = IndexFileState::notAMailIndex;
        } else if (saysNotADatabase(stepped)) {
            state = IndexFileState::notAMailIndex;
        }
    }
    return state;
}

std::optional<MailIndexStamp> indexStamp(const QString& envelopeIndexPath)
{
    const RegularFileRead::FileIdentity index = RegularFileRead::identityAt(envelopeIndexPath);
    if (index.size < 0)
        return std::nullopt;
    MailIndexStamp stamp {index.modifiedNs, index.size, 0, 0};
    const RegularFileRead::FileIdentity log = RegularFileRead::identityAt(envelopeIndexPath + QStringLiteral("-wal"));
    if (log.size > 0) {
        stamp.logModified = log.modifiedNs;
        stamp.logSize = log.size;
    }
    return stamp;
}

} // namespace MailDataScanner
