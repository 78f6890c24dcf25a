#pragma once

#include <QString>

#include <exception>
#include <string>

// The application's own folder, "Tarnwick" in the user's Application Support
// folder (on Linux the mail home's own folder in the user's XDG data folder),
// where the caches and search databases live, and the folder of its logs.
namespace CorvaneAppSupport {

class AppSupportError : public std::exception {
public:
    enum class Case { applicationSupportUnavailable, creationFailed };

    // errorNumber: errno of the failed creation, 0 when unknown.
    AppSupportError(Case errorCase, QString path, int errorNumber = 0);
    Case errorCase() const { return m_case; }
    // The folder that could not be made (empty when none could be resolved).
    QString path() const { return m_path; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Case m_case;
    QString m_path;
    int m_errorNumber = 0;
    std::string m_what;
};

inline constexpr const char* folderName = "Tarnwick";

// With createDirectory true the Application Support folder and the application
// folder (mode 0700) are created when missing; with false nothing is created
// and a folder that does not exist yet is still returned, so readers on a
// first start create nothing. Throws AppSupportError.
QString baseDirectory(bool createDirectory);

// baseDirectory(createDirectory) + "/" + name. Throws AppSupportError.
QString fileURL(const QString& named, bool createDirectory);

// The folder of the diagnostic logs: the application folder on macOS, the
// mail home's own folder in the XDG state folder on Linux. Created and
// thrown like baseDirectory.
QString logDirectory(bool createDirectory);
QString logFileURL(const QString& named, bool createDirectory);

} // namespace CorvaneAppSupport
