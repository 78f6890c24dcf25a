#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace Platform {

// Tells when a drive is mounted or unmounted. Linux offers no notice of it
// without a desktop service, so the mounted volumes (Platform::volumes()) are
// read again every interval on the utility pool and compared with the last
// reading; the first reading only sets where the comparison starts. One
// reading is in flight at a time, and a reading that ends after the watcher
// is gone is dropped. Lives on the application's main thread.
class VolumeWatcher final : public QObject {
    Q_OBJECT

public:
    explicit VolumeWatcher(std::chrono::milliseconds interval, QObject* parent = nullptr);
    ~VolumeWatcher() override;

signals:
    void volumeMounted(const QString& path);
    void volumeUnmounted(const QString& path);

private:
    void poll();
    void compare(const QSet<QString>& mounted);

    QTimer m_timer;
    bool m_polling = false;
    std::optional<QSet<QString>> m_known;
};

} // namespace Platform
