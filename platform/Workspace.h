#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Hands files and links to the desktop: open a file with its default
// application, show it selected in the file manager, open a link. Each call
// starts a helper program (argv list, no shell) and answers whether it could
// be started; only showing a file on Linux waits, at most a few seconds, for
// the file manager's answer, since starting the call proves nothing there.
namespace Platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool openFile(const QString& path) = 0;
    virtual bool revealFile(const QString& path) = 0;
    // A link such as "message://%3C…%3E"; on a system without the mail client
    // the answer is false.
    virtual bool openURL(const QString& url) = 0;
    // Whether this system has the mail client at all (macOS only); where it has
    // none, no link or launch can reach it, whatever the message.
    virtual bool hasMailApplication() const = 0;
};

// The name of the desktop's file manager put into a text written for the Mac,
// where it is Finder: "在 Finder 中显示" reads "在文件管理器中显示" on a
// desktop without Finder. `onMac` is this system by default.
QString namingFileManager(const QString& finderText);
QString namingFileManager(const QString& finderText, bool onMac);
// The computer itself named in a text written for the Mac: "占用这台 Mac"
// reads "占用这台电脑" on any other system. `onMac` is this system by default.
QString namingThisComputer(const QString& macText);
QString namingThisComputer(const QString& macText, bool onMac);

Workspace& workspace();
// Replaces the workspace for the rest of the process (tests); null restores the system's.
void setWorkspace(std::unique_ptr<Workspace> replacement);

// Records every request and answers with `answer`.
class RecordingWorkspace final : public Workspace {
public:
    QStringList opened;
    QStringList revealed;
    QStringList urls;
    bool answer = true;
    bool mailApplication = true;

    bool openFile(const QString& path) override { opened << path; return answer; }
    bool revealFile(const QString& path) override { revealed << path; return answer; }
    bool openURL(const QString& url) override { urls << url; return answer; }
    bool hasMailApplication() const override { return mailApplication; }
};

} // namespace Platform
