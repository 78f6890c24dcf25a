#pragma once

// What the scenes of tw-shots share: waiting, composing the window with its
// sheets, and saving one PNG per state. The pages in modules of their own
// have their scenes in files of their own (one per page family), each with
// its own range of picture numbers.

#include <QImage>
#include <QString>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

class MainWindow;
class QWidget;

bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
// The window (its sheets and alerts are drawn inside it) with its
// window-modal dialogs (file choosers) drawn over it, centred at the top.
QImage compose(QWidget* window);
void settle(int ms = 150);

// A drive that does not answer, for as long as the object lives or until
// release(): every question the platform asks about a path below `folder` on
// another thread waits (every file call on a hung mount does). A question the
// window's thread asks passes, and is reported: the window must never ask one.
class HungDrive {
public:
    explicit HungDrive(QString folder);
    ~HungDrive();
    HungDrive(const HungDrive&) = delete;
    HungDrive& operator=(const HungDrive&) = delete;
    void release();

private:
    const QString m_folder;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_hung = true;
};

class Shooter {
public:
    explicit Shooter(QString outDir)
        : m_outDir(std::move(outDir))
    {
    }
    void save(const QString& name, const QImage& image)
    {
        const QString path = m_outDir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (image.save(path))
            std::printf("%s\n", qPrintable(path));
        else
            std::fprintf(stderr, "tw-shots: could not write %s\n", qPrintable(path));
    }

private:
    QString m_outDir;
};

// The scenes of the pages in their own modules. Each runs after the archiving
// run of the main scene, so the sample store's library holds archived mail,
// and leaves the window on a page of its own choosing with no sheet open.
// Picture numbers: 42–49 scan results, 62–69 space reclaim, 70–79 the
// library's list and detail header, 80–89 reading a message (preview,
// attachments, confirmations), 90–98 the archived overview and its guide,
// 100–121 the menus, the backup dialogs and the alerts no page family shows.
void shootScanResults(MainWindow& window, Shooter& shots);
void shootSpaceReclaim(MainWindow& window, Shooter& shots);
void shootLibraryList(MainWindow& window, Shooter& shots);
void shootLibraryReading(MainWindow& window, Shooter& shots);
void shootArchivedOverview(MainWindow& window, Shooter& shots);
void shootMisc(MainWindow& window, Shooter& shots);
// 130–139: every page at the smallest and at the default window size.
void shootEverySize(MainWindow& window, Shooter& shots);
// 150–152: a folder of the mail store refused as the archive location, and
// one kept from before shown as not usable.
void shootMailStoreGuards(MainWindow& window, Shooter& shots);
// 153–154: windows of their own on `home` starting without the SQLite shell
// and without a temporary folder that takes a file.
void shootFailedStarts(const QString& home, Shooter& shots);
