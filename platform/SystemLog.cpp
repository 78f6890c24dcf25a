/*
 * Holds the one process-wide log, made on first use as a syslog writer unless setSystemLog() has
 * put another in place.
 */
#include "platform/SystemLog.h"

#include <syslog.h>

namespace Platform {
namespace {

class Syslog final : public SystemLog {
public:
    Syslog() { openlog("Tarnwick", LOG_PID, LOG_USER); }
    // The fixed "%s" keeps percent signs in line from being read as a format.
    void write(const QString& line) override { syslog(LOG_NOTICE, "%s", line.toUtf8().constData()); }
};

std::mutex currentMutex;
std::unique_ptr<SystemLog> current;

} // namespace

SystemLog& systemLog()
{
    std::lock_guard lock(currentMutex);
    if (!current)
        current = std::make_unique<Syslog>();
    return *current;
}

void setSystemLog(std::unique_ptr<SystemLog> replacement)
{
    std::lock_guard lock(currentMutex);
    // Destroys the log held before; after a null replacement, the next systemLog() makes a new
    // Syslog.
    current = std::move(replacement);
}

void RecordingSystemLog::write(const QString& line)
{
    std::lock_guard lock(mutex_);
    lines_.append(line);
}

QStringList RecordingSystemLog::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace Platform
