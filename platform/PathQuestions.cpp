/*
 * Answers whether an item exists and which folder of a path is still there, and holds the hooks
 * that let tests watch or stall such questions. Each question opens an AskingTheDrive before it
 * touches the file system. The setters swap a hook under one mutex and refresh an atomic flag,
 * which passPathGate reads first, so with no hook set it returns without locking.
 */
#include "platform/PathQuestions.h"

#include "platform/DriveClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace Platform {
namespace {

std::mutex gateMutex;
std::shared_ptr<const PathGate> gate;
std::shared_ptr<const PathWatch> watch;
// Set while a gate or a watch is: a question of a run over a million copies
// then costs no lock.
std::atomic<bool> observed {false};

// Call with gateMutex held: it reads both pointers, and the flag must match them before another
// setter runs.
void noteObserved()
{
    observed.store(gate || watch);
}

} // namespace

const char* pathQuestionName(PathQuestion kind)
{
    switch (kind) {
    case PathQuestion::existence:
        return "existence";
    case PathQuestion::status:
        return "status";
    case PathQuestion::read:
        return "read";
    case PathQuestion::listing:
        return "listing";
    case PathQuestion::resolution:
        return "resolution";
    }
    return "question";
}

bool itemExists(const QString& path)
{
    const AskingTheDrive asking(path, PathQuestion::existence);
    if (path.isEmpty())
        return false;
    struct stat info {};
    // Any lstat failure, a denied parent folder included, reads as no item.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString nearestFolder(const std::optional<QString>& folder, const QString& fallback)
{
    // A relative path would resolve against whatever folder the program runs in.
    if (!folder || folder->isEmpty() || QDir::isRelativePath(*folder))
        return fallback;
    QString path = QDir::cleanPath(*folder);
    // With "/media/usb/a" unplugged this asks about "/media/usb/a", then "/media/usb", and returns
    // "/media".
    while (!path.isEmpty()) {
        if (const AskingTheDrive asking(path, PathQuestion::status); QFileInfo(path).isDir())
            return path;
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, so the climb ends there.
        if (parent == path)
            break;
        path = parent;
    }
    return fallback;
}

void setPathGateForTests(PathGate replacement)
{
    std::shared_ptr<const PathGate> next;
    if (replacement)
        next = std::make_shared<const PathGate>(std::move(replacement));
    const std::lock_guard lock(gateMutex);
    gate = std::move(next);
    noteObserved();
}

bool pathQuestionsObserved()
{
    // Relaxed is enough, since the hooks themselves are read under the mutex.
    return observed.load(std::memory_order_relaxed);
}

void setPathWatchForTests(PathWatch replacement)
{
    std::shared_ptr<const PathWatch> next;
    if (replacement)
        next = std::make_shared<const PathWatch>(std::move(replacement));
    const std::lock_guard lock(gateMutex);
    watch = std::move(next);
    noteObserved();
}

void passPathGate(const QString& path, PathQuestion kind)
{
    if (!pathQuestionsObserved())
        return;
    // Copies keep the hooks alive and let them run unlocked, so a blocked gate does not stop a
    // setter from replacing it.
    std::shared_ptr<const PathGate> currentGate;
    std::shared_ptr<const PathWatch> currentWatch;
    {
        const std::lock_guard lock(gateMutex);
        currentGate = gate;
        currentWatch = watch;
    }
    if (currentWatch)
        (*currentWatch)(kind, path);
    if (currentGate)
        (*currentGate)(path);
}

} // namespace Platform
