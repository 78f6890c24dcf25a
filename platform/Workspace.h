#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Hands files and links to the desktop: open a file with its default
// application, show it selected in the file manager, open a link. Each call
// runs a helper program (argv list, no shell), or on Linux first asks the file
// manager on the session bus to show the file, and answers whether the desktop
// took the file: the opener's exit status says so ("xdg-open: no method
// available" ends it with an error), within a deadline. An opener still
// running at the deadline has handed the file over (xdg-open's generic mode
// waits for the program it started), and is left running.
namespace Platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Blocking forms, for background work.
    virtual bool openFile(const QString& path) = 0;
    virtual bool revealFile(const QString& path) = 0;
    // The window's forms: they return at once and answer on the calling
    // thread's event loop. By default the blocking form answers.
    virtual void openFile(const QString& path, std::function<void(bool opened)> done);
    virtual void revealFile(const QString& path, std::function<void(bool shown)> done);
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

// How long the desktop's opener has to answer.
constexpr int desktopOpenerDeadlineMilliseconds = 5000;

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

    using Workspace::openFile;
    using Workspace::revealFile;
    bool openFile(const QString& path) override { opened << path; return answer; }
    bool revealFile(const QString& path) override { revealed << path; return answer; }
    bool openURL(const QString& url) override { urls << url; return answer; }
    bool hasMailApplication() const override { return mailApplication; }
};

} // namespace Platform
