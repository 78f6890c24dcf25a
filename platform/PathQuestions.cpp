#include "platform/PathQuestions.h"

#include <QFile>

#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace Platform {
namespace {

std::mutex gateMutex;
std::shared_ptr<const PathGate> gate;

} // namespace

bool itemExists(const QString& path)
{
    passPathGate(path);
    if (path.isEmpty())
        return false;
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void setPathGateForTests(PathGate replacement)
{
    std::shared_ptr<const PathGate> next;
    if (replacement)
        next = std::make_shared<const PathGate>(std::move(replacement));
    const std::lock_guard lock(gateMutex);
    gate = std::move(next);
}

void passPathGate(const QString& path)
{
    std::shared_ptr<const PathGate> current;
    {
        const std::lock_guard lock(gateMutex);
        current = gate;
    }
    if (current)
        (*current)(path);
}

} // namespace Platform
