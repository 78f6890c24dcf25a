#include "platform/ProgramSearch.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

std::optional<QString> programOnPath(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    QByteArray path = qgetenv("PATH");
    if (!qEnvironmentVariableIsSet("PATH")) {
        // What execvp searches when nothing is set.
        std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
        if (fallback.empty() || ::confstr(_CS_PATH, fallback.data(), fallback.size()) == 0)
            fallback = "/bin:/usr/bin";
        path = QByteArray(fallback.c_str());
    }
    std::optional<QString> firstThere;
    // Split by hand: an empty entry (a leading, trailing or doubled colon)
    // is the current folder, as the shell reads it.
    for (const QByteArray& folder : path.split(':')) {
        const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + QFile::encodeName(name);
        struct stat info {};
        if (::stat(candidate.constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        const QString found = QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(candidate)));
        if (S_ISREG(info.st_mode) && ::access(candidate.constData(), X_OK) == 0)
            return found;
        if (!firstThere)
            firstThere = found;
    }
    return firstThere;
}

} // namespace Platform
