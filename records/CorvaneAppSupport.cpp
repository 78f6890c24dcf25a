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

QString baseDirectory(bool createDirectory)
{
    const QString applicationSupport = Platform::applicationSupportDirectory(createDirectory);
    if (applicationSupport.isEmpty())
        throw AppSupportError(AppSupportError::Case::applicationSupportUnavailable, QString());
    const QString folder = applicationSupport + QLatin1Char('/') + QLatin1String(folderName);
    if (!createDirectory || QFileInfo(folder).isDir())
        return folder;
    // The folder holds mail metadata and logs: readable by its owner only.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw AppSupportError(AppSupportError::Case::creationFailed, folder, errno);
    // Something else of that name is in the way.
    if (!QFileInfo(folder).isDir())
        throw AppSupportError(AppSupportError::Case::creationFailed, folder, EEXIST);
    return folder;
}

QString fileURL(const QString& named, bool createDirectory)
{
    return baseDirectory(createDirectory) + QLatin1Char('/') + named;
}

} // namespace CorvaneAppSupport
