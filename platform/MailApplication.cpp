/*
 * Asks the workspace whether a mail application is present and, on macOS alone, launches one
 * through the open command.
 */
#include "platform/MailApplication.h"

#include "platform/Workspace.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace Platform {

bool hasMailApplication()
{
    return workspace().hasMailApplication();
}

bool openMailApplication()
{
    if (!hasMailApplication())
        return false;
#ifdef Q_OS_MACOS
    const QString open = QStandardPaths::findExecutable(QStringLiteral("open"));
    // True means that open was started, not that the application came up.
    return !open.isEmpty()
        && QProcess::startDetached(open, {QStringLiteral("-b"), QStringLiteral("com.apple.mail")});
#else
    return false;
#endif
}

} // namespace Platform
