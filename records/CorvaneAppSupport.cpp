#include "records/CorvaneAppSupport.h"

#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace CorvaneAppSupport {

AppSupportError::AppSupportError(Case errorCase, QString path, int errorNumber)
    : m_case(errorCase)
    , m_path(std::move(path))
    , m_errorNumber(errorNumber)
    , m_what(description().toStdString())
{
}

QString AppSupportError::description() const
{
    switch (m_case) {
    case Case::applicationSupportUnavailable:
        return L("无法找到或创建“应用程序支持”文件夹。");
    case Case::creationFailed:
        return Platform::withSystemReason(L("无法创建应用文件夹：%@", m_path), m_errorNumber);
    }
    return {};
}

namespace {

// The folder itself is made here, readable by its owner only: it holds mail
// metadata and logs. Platform made (or refused) the folders that hold it.
QString resolved(const QString& folder, bool createDirectory)
{
    if (folder.isEmpty())
        throw AppSupportError(AppSupportError::Case::applicationSupportUnavailable, QString());
    if (!createDirectory || QFileInfo(folder).isDir())
        return folder;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw AppSupportError(AppSupportError::Case::creationFailed, folder, errno);
    // Something else of that name is in the way.
    if (!QFileInfo(folder).isDir())
        throw AppSupportError(AppSupportError::Case::creationFailed, folder, EEXIST);
    return folder;
}

} // namespace

QString baseDirectory(bool createDirectory)
{
    return resolved(Platform::applicationFolder(createDirectory), createDirectory);
}

QString logDirectory(bool createDirectory)
{
    return resolved(Platform::applicationLogFolder(createDirectory), createDirectory);
}

QString logFileURL(const QString& named, bool createDirectory)
{
    return logDirectory(createDirectory) + QLatin1Char('/') + named;
}

QString fileURL(const QString& named, bool createDirectory)
{
    return baseDirectory(createDirectory) + QLatin1Char('/') + named;
}

} // namespace CorvaneAppSupport
