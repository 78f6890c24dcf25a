#include "mailstore/IndexPreconditions.h"

#include "mailstore/IndexQueryRunners.h"

#include <QFileInfo>

namespace MailDataScanner {

bool indexAndShellAvailable(const QString& envelopeIndexPath)
{
    if (!QFileInfo::exists(envelopeIndexPath))
        return false;
    const QFileInfo shell(IndexShell::shellPath());
    return shell.isFile() && shell.isExecutable();
}

} // namespace MailDataScanner
