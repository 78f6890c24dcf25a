#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace Platform {
class Preferences;
}

namespace MailDataScanner {
class ScanStream;
struct ScanParameters;
} // namespace MailDataScanner

// What the state object takes from its surroundings, so tests and the bench can
// run it on a home, an application folder, preferences and a clock of their own.
struct CorvaneEnvironment {
    // The logged-in user's real home; the mail store is home + "Library/Mail".
    QString homeDirectory;
    // The Application Support folder that holds the application folder
    // "Tarnwick". The cache stores resolve it through the platform layer, so a
    // non-empty value here is installed there when the state object is made.
    QString applicationSupportDirectory;
    // Null: the application's preferences (Platform::preferences()).
    Platform::Preferences* preferences = nullptr;
    // Now, in UTC. Empty: the system clock.
    std::function<QDateTime()> clock;
    // Seconds on a monotonic clock for the scan's once-a-second publishing
    // and the reader's batches. Empty: the steady clock.
    std::function<double()> scanClock;
    // How often the mounted volumes are read to notice drives coming and
    // going (Platform::VolumeWatcher); 0: not watched.
    int volumePollIntervalMs = 0;
    // Starts the mail store reader's scan. Empty: MailDataScanner::scanBatches.
    std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)> scanner;

    // The real user's home and the platform's folders, preferences and clock.
    static CorvaneEnvironment system();
};
