#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace Platform {

// The system log: where a diagnostic line goes when its own log file cannot be
// written (syslog here; the unified log on macOS goes through the same call).
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(const QString& line) = 0;
};

SystemLog& systemLog();
void setSystemLog(std::unique_ptr<SystemLog> replacement);

// Keeps every line in memory; tests install it to see what fell back.
class RecordingSystemLog final : public SystemLog {
public:
    void write(const QString& line) override;
    QStringList lines() const;

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace Platform
