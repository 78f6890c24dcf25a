// tw-shots [<home>] [<out-dir>]
//
// Starts the real main window offscreen at 1240 × 840 on a home folder (by
// default the sample store that scripts/run.sh uses, built when missing),
// drives it through its states and saves one PNG of each into <out-dir>
// (default "shots" beside the tool, in the build folder): the start page, a
// scan under way, the finished scan, the account picker and the scan range
// card, the archiving sheet, the yearly distribution sheet, the
// full-disk-access alert, the archiving page in its states, and a real run
// from a ticked year (its confirmation window, progress card and result
// sheet), then a sheet of every icon. Prints one timing line, with the folder
// the pictures went to: how long until the window was on screen and until its
// lists were filled (from the caches when TW_SHOTS_APP_SUPPORT names the
// folder of an earlier run).
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/kit/Icons.h"
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/SidebarViews.h"
#include "ui/kit/Style.h"
#include "ui/mainwindow/YearlyDistributionView.h"
#include "ui/shell/MainWindow.h"

#include <QMessageBox>
#include <QTreeView>

#include "platform/Paths.h"
#include "platform/Preferences.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTreeView>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

QString defaultSampleHome()
{
    const QString cache = qEnvironmentVariableIsEmpty("XDG_CACHE_HOME") ? QDir::homePath() + QStringLiteral("/.cache")
                                                                        : qEnvironmentVariable("XDG_CACHE_HOME");
    return cache + QStringLiteral("/tarnwick-sample-home");
}

const char usageText[] =
    "usage: tw-shots [<home>] [<out-dir>]\n"
    "  Starts the window offscreen on <home> (default: the sample store of scripts/run.sh,\n"
    "  built when missing), drives it through its pages and states and saves one PNG each\n"
    "  into <out-dir> (default: shots/ beside tw-shots in the build folder).\n"
    "  TW_SHOTS_APP_SUPPORT=<folder> keeps the application folder between runs.\n"
    "  --help  this text\n";

// The positional arguments, or an exit status when the tool should end here
// (--help answered, or an argument it does not understand). Nothing is made
// before every argument is understood.
std::optional<int> readArguments(int argc, char** argv, QStringList& positional)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(usageText, stdout);
            return 0;
        }
        // An empty folder name would resolve to the working folder and put a
        // sample store into the checkout.
        if (arg.isEmpty()) {
            std::fputs("tw-shots: an empty folder name\n", stderr);
            std::fputs(usageText, stderr);
            return 2;
        }
        if (arg.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "tw-shots: unknown option %s\n", argv[i]);
            std::fputs(usageText, stderr);
            return 2;
        }
        positional << arg;
    }
    if (positional.size() > 2) {
        std::fputs(usageText, stderr);
        return 2;
    }
    return std::nullopt;
}

bool ensureSampleStore(const QString& home)
{
    if (QFileInfo(home + QStringLiteral("/Library/Mail")).isDir())
        return true;
    const QString builder = QCoreApplication::applicationDirPath() + QStringLiteral("/tw-sample-store");
    if (!QFileInfo(builder).isExecutable()) {
        std::fprintf(stderr, "tw-shots: no store at %s and no tw-sample-store beside tw-shots\n", qPrintable(home));
        return false;
    }
    return QProcess::execute(builder, {home}) == 0;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The window (its sheets are drawn inside it) with its window-modal dialogs
// drawn over it, centred at the top as a sheet or in the middle as an alert.
QImage compose(QWidget* window)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (!dialog || !dialog->isVisible() || dialog->parentWidget() == nullptr || dialog->parentWidget()->window() != window)
            continue;
        painter.fillRect(image.rect(), QColor(0, 0, 0, 40));
        const QImage sheet = dialog->grab().toImage();
        const bool alert = qobject_cast<QMessageBox*>(dialog) != nullptr;
        const QPoint at((image.width() - sheet.width()) / 2, alert ? (image.height() - sheet.height()) / 3 : 28);
        painter.fillRect(QRect(at + QPoint(2, 4), sheet.size()), QColor(0, 0, 0, 40));
        painter.drawImage(at, sheet);
    }
    return image;
}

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

void settle(int ms = 150)
{
    QTest::qWait(ms);
}

// Every symbol of the icon table at two sizes with its name, on a light and a
// dark band, so a missing or broken drawing is seen at a glance.
QImage iconTable()
{
    const QStringList symbols = Icons::knownSymbols();
    constexpr int cellWidth = 300;
    constexpr int cellHeight = 40;
    constexpr int columns = 4;
    const int rows = int((symbols.size() + columns - 1) / columns);
    QImage image(columns * cellWidth, rows * cellHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QApplication::palette().color(QPalette::Window));
    QPainter painter(&image);
    for (qsizetype i = 0; i < symbols.size(); ++i) {
        const QPoint origin(int(i % columns) * cellWidth, int(i / columns) * cellHeight);
        painter.drawPixmap(origin + QPoint(8, 8), Icons::pixmap(symbols[i], 24));
        painter.fillRect(QRect(origin + QPoint(38, 4), QSize(32, 32)), QColor(0x0A, 0x84, 0xFF));
        painter.drawPixmap(origin + QPoint(44, 10), Icons::pixmap(symbols[i], 20, Qt::white));
        painter.setPen(QApplication::palette().color(QPalette::WindowText));
        painter.drawText(QRect(origin + QPoint(78, 0), QSize(cellWidth - 80, cellHeight)), Qt::AlignVCenter,
                         symbols[i]);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList positional;
    if (const std::optional<int> status = readArguments(argc, argv, positional))
        return *status;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer clock;
    clock.start();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    const QString home = QDir(positional.size() > 0 ? positional[0] : defaultSampleHome()).absolutePath();
    // Not into the current folder: run from a checkout, that would leave
    // pictures for git to list.
    const QString outDir = QDir(positional.size() > 1 ? positional[1]
                                                      : QCoreApplication::applicationDirPath() + QStringLiteral("/shots"))
                               .absolutePath();
    if (!QDir().mkpath(outDir) || !ensureSampleStore(home))
        return 1;

    // A private application folder and preferences: the shots never touch the
    // user's. TW_SHOTS_APP_SUPPORT names a folder to keep between runs, so a
    // second run starts from the caches of the first (the timing line then
    // tells how fast the window shows a cached scan).
    QTemporaryDir temporaryAppSupport;
    const QString appSupport = qEnvironmentVariableIsEmpty("TW_SHOTS_APP_SUPPORT")
                                   ? temporaryAppSupport.path()
                                   : QDir(qEnvironmentVariable("TW_SHOTS_APP_SUPPORT")).absolutePath();
    QDir().mkpath(appSupport);
    Platform::setPreferences(std::make_unique<Platform::InMemoryPreferences>());
    Platform::setHomeDirectoryOverride(home);
    Style::install(application);

    CorvaneEnvironment environment;
    environment.homeDirectory = home;
    environment.applicationSupportDirectory = appSupport;
    MainWindow window(environment);
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const qint64 shownMs = clock.elapsed();
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    Shooter shots(outDir);

    // 1. The start page, once the cached lists are in.
    waitUntil([&] { return !model.availableAccounts().isEmpty() || model.accountLoadFailureMessage().has_value(); }, 10000);
    // The list is there once the cached scan is restored (or, without a
    // cache, once the start-up work is done); the state may go on working in
    // the background (statistics, the library, presence checks) after that.
    waitUntil([&] { return !model.messages().isEmpty() || model.runningJobCount() == 0; }, 30000);
    const qint64 listsMs = clock.elapsed();
    waitUntil([&] { return model.runningJobCount() == 0; }, 60000);
    const qint64 idleMs = clock.elapsed();
    settle();
    shots.save(QStringLiteral("01-start-library"), compose(&window));

    // 2. A scan under way, 3. the scan finished.
    content.startScanFromSidebar();
    settle(60);
    shots.save(QStringLiteral("02-scanning"), compose(&window));
    waitUntil([&] { return !model.state().isScanning(); }, 120000);
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
    settle();
    shots.save(QStringLiteral("03-scan-finished"), compose(&window));

    // 4. The account picker open, with the folder list of a local store.
    content.setPanelsExpanded(true, false);
    settle();
    if (auto* folders = content.findChild<QAbstractButton*>(QStringLiteral("folderButton"))) {
        folders->click();
        settle();
    }
    shots.save(QStringLiteral("04-account-picker"), compose(&window));

    // 5. The scan range card with a cut-off year.
    content.setPanelsExpanded(false, true);
    model.setOnlyBeforeCutoff(true);
    settle();
    shots.save(QStringLiteral("05-scan-range-card"), compose(&window));
    model.setOnlyBeforeCutoff(false);

    // 6. The archiving sheet, inside the window.
    content.openOrganizeHome();
    model.selectAllArchiveCandidates();
    content.openArchiveSettings(true, true);
    settle(300);
    if (content.archiveSheetHost().hasSheet())
        shots.save(QStringLiteral("06-archiving-sheet"), compose(&window));
    content.archiveSheetHost().close();
    settle();

    // 9. The yearly distribution sheet.
    content.showYearlyDistribution();
    settle(300);
    shots.save(QStringLiteral("09-yearly-distribution"), compose(&window));
    content.setShowingYearlyDistribution(false);
    settle();

    // 10. The full-disk-access alert.
    content.showFullDiskAccessAlert();
    settle(300);
    shots.save(QStringLiteral("10-full-disk-access-alert"), compose(&window));

    // 11-16. The archiving page, on staged scenes of the scanned messages.
    if (auto* page = content.findChild<OrganizePage*>()) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                box->done(0);
        }
        content.openOrganizeHome();
        QList<MailMessageRecord> scanned = model.archiveCandidates();
        if (scanned.isEmpty())
            scanned = model.messages();
        const QString destination = QDir(appSupport).filePath(QStringLiteral("Mail 归档"));
        QDir().mkpath(destination);
        const auto stage = [&](bool scanData, bool candidates, bool connected, int local) {
            const int count = candidates ? int(scanned.size()) : 0;
            page->setFactsAdjustment([=](OrganizeRules::HomeFacts& facts) {
                facts.hasScanDisplayData = scanData;
                facts.messagesEmpty = !scanData;
                facts.archiveCandidateCount = count;
                facts.archiveCandidateCountReady = true;
                facts.transferDestinationURL = destination;
                facts.destinationConnected = connected;
                facts.destinationOnInternalDisk = false;
                facts.safetyLocal = local;
                if (!scanData)
                    facts.cacheLoadedAt.reset();
            });
            model.candidateTree().setStagedCandidates(candidates ? scanned : QList<MailMessageRecord>());
            waitUntil([&] { return !page->isBuildingTree(); }, 10000);
            settle(100);
        };
        stage(false, false, true, 0);
        shots.save(QStringLiteral("11-organize-empty"), compose(&window));
        stage(true, true, true, 0);
        shots.save(QStringLiteral("12-organize-candidates"), compose(&window));
        OrganizeTreeModel* tree = page->treeModel();
        const QModelIndex account = tree->index(0, 0);
        const QModelIndex year = tree->index(0, 0, account);
        if (year.isValid()) {
            page->treeView()->expand(account);
            page->treeView()->expand(year);
            tree->setData(tree->index(0, 0, year), Qt::Checked, Qt::CheckStateRole);
        }
        settle(100);
        shots.save(QStringLiteral("13-organize-partly-selected"), compose(&window));
        if (!tree->allSelected())
            tree->toggleSelectAll();
        settle(100);
        shots.save(QStringLiteral("14-organize-all-selected"), compose(&window));
        tree->toggleSelectAll();
        stage(true, false, true, int(scanned.size()));
        shots.save(QStringLiteral("15-organize-nothing-left"), compose(&window));
        stage(true, true, false, 0);
        shots.save(QStringLiteral("16-organize-destination-missing"), compose(&window));

        // 17. The confirmation window of a ticked year, then 7. the progress
        // card and 8. the result sheet of a real run into a fresh location.
        page->setFactsAdjustment({});
        model.candidateTree().setStagedCandidates(std::nullopt);
        model.setTransferDestination(destination);
        waitUntil([&] { return !page->isBuildingTree() && tree->rowCount() > 0; }, 10000);
        settle(100);
        const QModelIndex firstAccount = tree->index(0, 0);
        const QModelIndex newestYear = tree->index(0, 0, firstAccount);
        tree->setData(newestYear, Qt::Checked, Qt::CheckStateRole);
        settle(100);
        if (auto* primary = page->findChild<QAbstractButton*>(QStringLiteral("organizePrimaryButton")))
            primary->click();
        settle(300);
        if (content.archiveSheetHost().hasSheet()) {
            shots.save(QStringLiteral("17-organize-confirmation"), compose(&window));
            content.archiveSheetHost().close();
            settle();
        }
        // The window that stays open after the run shows its result.
        content.openArchiveSettings(false, true);
        settle(300);
        if (QWidget* sheet = content.archiveSheetHost().sheet()) {
            bool progressShot = false;
            const auto connection = QObject::connect(&model, &CorvaneViewModel::emailArchiveProgressChanged, sheet, [&] {
                const auto& progress = model.emailArchiveProgress();
                if (progressShot || !progress)
                    return;
                progressShot = true;
                // The card took the value from the same change; only its
                // layout is still to be done (nothing else of the run may be
                // handled before the shot, or the run would be over in it).
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                shots.save(QStringLiteral("07-progress-card"), compose(&window));
            });
            if (auto* start = sheet->findChild<QAbstractButton*>(QStringLiteral("archiveButton")); start && start->isEnabled())
                start->click();
            const bool ended = waitUntil([&] {
                auto* result = window.findChild<ArchiveResultView*>();
                return result && result->isVisible();
            }, 60000);
            QObject::disconnect(connection);
            settle(300);
            if (ended)
                shots.save(QStringLiteral("08-result-sheet"), compose(&window));
            else
                std::fprintf(stderr, "tw-shots: the archive run did not end in time\n");
            content.archiveSheetHost().close();
            settle();
        }
    }

    shots.save(QStringLiteral("99-icon-table"), iconTable());

    std::printf("{\"tool\":\"tw-shots\",\"home\":\"%s\",\"shots\":\"%s\",\"windowShownSeconds\":%.3f,"
                "\"listsReadySeconds\":%.3f,\"startupWorkDoneSeconds\":%.3f,\"messages\":%lld}\n",
                qPrintable(home), qPrintable(outDir), shownMs / 1000.0, listsMs / 1000.0, idleMs / 1000.0,
                static_cast<long long>(model.messages().size()));
    return 0;
}
