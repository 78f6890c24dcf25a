// tw-shots [--docs <dir>] [<home>] [<out-dir>]
//
// Starts the real main window offscreen at 1240 × 840 on a home folder (by
// default the sample store that scripts/run.sh uses, built when missing),
// drives it through its states and saves one PNG of each into <out-dir>
// (default "shots" beside the tool, in the build folder): the start page, a
// scan under way, the finished scan, the account picker and the scan range
// card, the archiving sheet, the yearly distribution sheet, the
// full-disk-access alert, the archiving page in its states (one of them under
// a dark palette), a real run from a ticked year (its confirmation sheet,
// progress card and result sheet), the focus ring on a button and on a row
// of the candidate tree, the folder chooser at the destination, the menus,
// the backup dialogs and the alerts, then a sheet of every icon. With --docs
// it also copies the pictures the README shows into a folder (docs/ in the
// checkout), so they can be made again. Prints one timing line, with the
// folder the pictures went to: how long until the window was on screen and
// until its lists were filled (from the caches when TW_SHOTS_APP_SUPPORT
// names the folder of an earlier run).
#include "ShotsKit.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/ScanPipeline.h"
#include "mailstore/ScanStream.h"
#include "platform/SystemErrors.h"
#include "records/CorvaneStores.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"
#include "ui/kit/AlertSheet.h"
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/kit/Components.h"
#include "ui/kit/Icons.h"
#include "ui/kit/RowDelegate.h"
#include "ui/kit/Keyboard.h"
#include "ui/kit/Translations.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Widgets.h"
#include "ui/mainwindow/SidebarViews.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/Style.h"
#include "ui/mainwindow/YearlyDistributionView.h"
#include "ui/shell/MainWindow.h"

#include <QTreeView>

#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SessionBus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QTreeView>
#include <QPainter>
#include <QPalette>
#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

QString defaultSampleHome()
{
    const QString cache = qEnvironmentVariableIsEmpty("XDG_CACHE_HOME") ? QDir::homePath() + QStringLiteral("/.cache")
                                                                        : qEnvironmentVariable("XDG_CACHE_HOME");
    return cache + QStringLiteral("/tarnwick-sample-home");
}

const char usageText[] =
    "usage: tw-shots [--docs <dir>] [<home>] [<out-dir>]\n"
    "  Starts the window offscreen on <home> (default: the sample store of scripts/run.sh,\n"
    "  built when missing), drives it through its pages and states and saves one PNG each\n"
    "  into <out-dir> (default: shots/ beside tw-shots in the build folder).\n"
    "  TW_SHOTS_APP_SUPPORT=<folder> keeps the application folder between runs.\n"
    "  --docs <dir>  also copies the pictures the README shows into <dir>\n"
    "                (library-search.png, archiving.png, overview.png)\n"
    "  --help  this text\n";

// The pictures the README shows, by the name they have there.
const std::pair<const char*, const char*> docsPictures[] = {
    {"114-library-search", "library-search"},
    {"13-organize-partly-selected", "archiving"},
    {"91-overview-checked", "overview"},
};

// Copies the README's pictures from the shots into `docsDir`, replacing what
// is there; false, with the reason printed, when one is missing.
bool copyDocsPictures(const QString& outDir, const QString& docsDir)
{
    if (!QDir().mkpath(docsDir)) {
        std::fprintf(stderr, "tw-shots: could not make %s\n", qPrintable(docsDir));
        return false;
    }
    bool all = true;
    for (const auto& [shot, name] : docsPictures) {
        const QString from = outDir + QLatin1Char('/') + QLatin1String(shot) + QStringLiteral(".png");
        const QString to = docsDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
        QFile::remove(to);
        if (!QFile::copy(from, to)) {
            std::fprintf(stderr, "tw-shots: could not copy %s to %s\n", qPrintable(from), qPrintable(to));
            all = false;
            continue;
        }
        std::printf("%s\n", qPrintable(to));
    }
    return all;
}

// The positional arguments, or an exit status when the tool should end here
// (--help answered, or an argument it does not understand). Nothing is made
// before every argument is understood.
std::optional<int> readArguments(int argc, char** argv, QStringList& positional, QString& docsDir)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (arg == QLatin1String("--docs")) {
            if (i + 1 >= argc || QString::fromLocal8Bit(argv[i + 1]).isEmpty()) {
                std::fputs("tw-shots: --docs needs a folder\n", stderr);
                std::fputs(usageText, stderr);
                return 2;
            }
            docsDir = QString::fromLocal8Bit(argv[++i]);
            continue;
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
    // With the mail long-used accounts hold, so the overview's held years
    // are drawn from real results.
    return QProcess::execute(builder, {home, QStringLiteral("--long-used-mail")}) == 0;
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


// Every component of the kit on one page, in each of its looks, so a change
// of the shared style is seen at a glance.
QImage kitGallery()
{
    QWidget page;
    page.setProperty("twRole", QStringLiteral("page"));
    page.setAttribute(Qt::WA_StyledBackground, true);
    auto* columns = Widgets::row(Style::Space::xxl, &page);
    Widgets::setPadding(columns, Style::Space::page, Style::Space::xxl, Style::Space::page, Style::Space::xxl);

    // Left: the type scale, buttons and small parts.
    auto* left = Widgets::column(Style::Space::m);
    auto* type = new SectionHeader(QStringLiteral("字号 · 按钮 · 标记"), QStringLiteral("gearshape"));
    type->detailLabel()->setText(QStringLiteral("六级字号，4 像素网格"));
    left->addWidget(type);
    for (const char* style : {"hero", "title2", "headline", "body", "caption", "caption2"}) {
        const QString sample = QStringLiteral("%1 · %2 px · 归档 Mail 邮件 10,120 封")
                                   .arg(QLatin1String(style))
                                   .arg(Style::textStyleSize(QString::fromLatin1(style)));
        left->addWidget(Widgets::label(sample, style));
    }
    auto* tones = Widgets::row(Style::Space::m);
    tones->addWidget(Widgets::label(QStringLiteral("次要文字"), "subheadline", "secondary"));
    tones->addWidget(Widgets::label(QStringLiteral("第三级"), "subheadline", "tertiary"));
    tones->addWidget(Widgets::label(QStringLiteral("强调色"), "subheadline", "accent"));
    auto* tag = Widgets::label(QStringLiteral("未连接"), "caption", "warning");
    Style::setRole(tag, "warningTag");
    tones->addWidget(tag);
    tones->addStretch(1);
    left->addLayout(tones);
    auto* buttons = Widgets::row(Style::Space::s);
    buttons->addWidget(Widgets::button(QStringLiteral("开始归档"), QStringLiteral("arrow.right.circle.fill"), "primary"));
    buttons->addWidget(Widgets::button(QStringLiteral("重新检查"), QStringLiteral("arrow.clockwise"), "bordered"));
    buttons->addWidget(Widgets::button(QStringLiteral("更改"), "small"));
    buttons->addWidget(Widgets::button(QStringLiteral("全选"), "link"));
    auto* disabled = Widgets::button(QStringLiteral("归档选中"), "primary");
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addStretch(1);
    left->addLayout(buttons);
    auto* chooser = new QPushButton(QStringLiteral("先选择归档位置 · 云盘 / U 盘 / 外置硬盘"));
    Style::setRole(chooser, "chooser");
    chooser->setIcon(Icons::icon(QStringLiteral("folder.badge.plus"), Style::accent()));
    left->addWidget(chooser);
    auto* checks = Widgets::row(Style::Space::l);
    for (const auto& [text, state] : {std::pair {"未选", Qt::Unchecked}, std::pair {"部分", Qt::PartiallyChecked},
                                      std::pair {"已选", Qt::Checked}}) {
        auto* box = new QCheckBox(QString::fromUtf8(text));
        box->setTristate(true);
        box->setCheckState(state);
        checks->addWidget(box);
    }
    auto* badges = Widgets::row(Style::Space::s);
    for (const char* symbol : {"icloud", "externaldrive", "folder", "internaldrive", "envelope"})
        badges->addWidget(new SymbolBadge(QString::fromLatin1(symbol), Style::accent(), 30));
    checks->addLayout(badges);
    checks->addStretch(1);
    left->addLayout(checks);
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(62);
    progress->setTextVisible(false);
    left->addWidget(progress);

    auto* metrics = new SectionHeader(QStringLiteral("数字"), QStringLiteral("chart.bar.doc.horizontal"));
    left->addWidget(metrics);
    auto* heroCard = new Card;
    heroCard->row()->addWidget(new MetricTile(QStringLiteral("85 封"), QStringLiteral("当前范围 85 封邮件。还有 85 封需要放入归档库。"),
                                              QStringLiteral("tray.and.arrow.down.fill"), Style::accent(),
                                              MetricTile::Size::hero));
    heroCard->row()->addWidget(Widgets::button(QStringLiteral("开始归档"), QStringLiteral("arrow.right.circle.fill"), "primary"));
    left->addWidget(heroCard);
    auto* tiles = new QGridLayout;
    tiles->setSpacing(Style::Space::m);
    tiles->addWidget(new MetricTile(QStringLiteral("10,120"), QStringLiteral("已归档邮件"), QStringLiteral("archivebox.fill"), Style::green()), 0, 0);
    tiles->addWidget(new MetricTile(QStringLiteral("1.2 GB"), QStringLiteral("归档体积"), QStringLiteral("externaldrive")), 0, 1);
    tiles->addWidget(new MetricTile(QStringLiteral("3"), QStringLiteral("失败"), QStringLiteral("exclamationmark.triangle"), Style::orange()), 0, 2);
    left->addLayout(tiles);
    left->addStretch(1);
    columns->addLayout(left, 1);

    // Right: cards, empty states and the lists.
    auto* right = Widgets::column(Style::Space::m);
    auto* cards = Widgets::row(Style::Space::s);
    for (const auto& [look, name] : {std::pair {Card::Look::raised, "raised"}, std::pair {Card::Look::quiet, "quiet"},
                                     std::pair {Card::Look::tinted, "tinted"}, std::pair {Card::Look::dashed, "dashed"}}) {
        auto* card = new Card(look);
        card->column()->addWidget(Widgets::label(QString::fromLatin1(name), "subheadline"));
        card->column()->addWidget(Widgets::label(QStringLiteral("卡片"), "caption", "secondary"));
        cards->addWidget(card, 1);
    }
    right->addLayout(cards);
    auto* compact = new EmptyState(EmptyState::Layout::compact);
    compact->setSymbol(QStringLiteral("arrow.clockwise"));
    compact->setTitle(QStringLiteral("先更新所有 Mail 数据"));
    compact->setText(QStringLiteral("更新后这里会按邮箱和年份列出待归档邮件。"));
    compact->button()->setText(QStringLiteral("扫描"));
    right->addWidget(compact);
    auto* centred = new EmptyState(EmptyState::Layout::centred);
    centred->setSymbol(QStringLiteral("lock.shield"));
    centred->setTitle(QStringLiteral("还不能读取你的 Mail"));
    centred->setText(QStringLiteral("让本 App 能读取邮件文件夹，然后重新扫描。"));
    centred->button()->setText(QStringLiteral("已授权，重新检查"));
    right->addWidget(centred);

    auto* listHeader = new SectionHeader(QStringLiteral("长列表的行"), QStringLiteral("tray"));
    listHeader->detailLabel()->setText(QStringLiteral("100,000 行"));
    listHeader->action()->setText(QStringLiteral("全选"));
    right->addWidget(listHeader);
    auto* model = new QStandardItemModel(&page);
    RowDelegate::Roles roles;
    roles.subtitle = Qt::UserRole + 1;
    roles.trailing = Qt::UserRole + 2;
    roles.symbol = Qt::UserRole + 3;
    const struct {
        const char* title;
        const char* subtitle;
        const char* trailing;
        const char* symbol;
    } rows[] = {
        {"季度报告：请在周五前确认预算与排期", "zhang.wei@example.cn · 收件箱", "2025-03-14", "envelope"},
        {"Re: 项目报告", "alex.chen@example.com · 已发送", "32 KB", "envelope"},
        {"一封标题很长很长很长很长很长很长很长很长很长很长很长很长很长很长的邮件，会在行内省略", "chen.jing@corp.example.net", "1.2 MB", "envelope"},
        {"iCloud 云盘 · Mail 归档", "云盘", "10,120 封", "icloud"},
        {"U 盘 · BACKUP", "未连接", "2,048 封", "externaldrive.badge.xmark"},
        {"本机文件夹 · 归档", "在我的电脑上", "85 封", "folder"},
    };
    for (const auto& row : rows) {
        auto* item = new QStandardItem(QString::fromUtf8(row.title));
        item->setData(QString::fromUtf8(row.subtitle), roles.subtitle);
        item->setData(QString::fromUtf8(row.trailing), roles.trailing);
        item->setData(QString::fromLatin1(row.symbol), roles.symbol);
        model->appendRow(item);
    }
    auto* list = new QListView;
    Style::setRole(list, "itemView");
    list->setUniformItemSizes(true);
    list->setItemDelegate(new RowDelegate(roles, list));
    list->setModel(model);
    list->setFixedHeight(190);
    right->addWidget(list);
    // A selected row.
    list->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select);

    auto* treeModel = new QStandardItemModel(&page);
    treeModel->setHorizontalHeaderLabels({QStringLiteral("邮箱 / 年份 / 文件夹"), QStringLiteral("封数"), QStringLiteral("大小")});
    for (int account = 0; account < 2; ++account) {
        auto* parent = new QStandardItem(account == 0 ? QStringLiteral("zhang.wei@example.cn") : QStringLiteral("alex.chen@example.com"));
        parent->setCheckable(true);
        parent->setCheckState(account == 0 ? Qt::PartiallyChecked : Qt::Unchecked);
        for (int year = 2025; year > 2015; --year) {
            auto* child = new QStandardItem(QStringLiteral("%1 年").arg(year));
            child->setCheckable(true);
            child->setCheckState(account == 0 && year == 2025 ? Qt::Checked : Qt::Unchecked);
            parent->appendRow({child, new QStandardItem(QStringLiteral("%1 封").arg(year - 2010)),
                               new QStandardItem(QStringLiteral("%1 KB").arg((year - 2000) * 3))});
        }
        treeModel->appendRow({parent, new QStandardItem(QStringLiteral("42 封")), new QStandardItem(QStringLiteral("272 KB"))});
    }
    auto* tree = new QTreeView;
    Style::setRole(tree, "itemView");
    tree->setUniformRowHeights(true);
    tree->setModel(treeModel);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->expand(treeModel->index(0, 0));
    tree->setFixedHeight(230);
    right->addWidget(tree);
    right->addStretch(1);
    columns->addLayout(right, 1);

    page.resize(1240, 900);
    page.show();
    QTest::qWait(50);
    return page.grab().toImage();
}

// A dark palette of the kind a system set to dark hands the application
// (the kit only puts in its light one when the system's is light).
QPalette darkPalette()
{
    QPalette palette = QApplication::palette();
    const QColor text(0xF5, 0xF5, 0xF7);
    const QColor dimmed(0x8E, 0x8E, 0x93);
    palette.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::Base, QColor(0x28, 0x28, 0x2A));
    palette.setColor(QPalette::AlternateBase, QColor(0x2C, 0x2C, 0x2E));
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    palette.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4C));
    palette.setColor(QPalette::Midlight, QColor(0x3A, 0x3A, 0x3C));
    palette.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4A));
    palette.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, Style::accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Style::accent());
    palette.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3C));
    palette.setColor(QPalette::ToolTipText, text);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText}) {
        palette.setColor(QPalette::Active, role, text);
        palette.setColor(QPalette::Inactive, role, text);
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    palette.setColor(QPalette::PlaceholderText, dimmed);
    return palette;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList positional;
    QString docsDir;
    if (const std::optional<int> status = readArguments(argc, argv, positional, docsDir))
        return *status;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application does: no session bus of its own outlives the tool.
    Platform::keepFromStartingASessionBus();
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
    Translations::installQtChinese(application);
    Keyboard::install(application);

    CorvaneEnvironment environment;
    environment.homeDirectory = home;
    environment.applicationSupportDirectory = appSupport;
    // The mail store reader, held after its first batch while `holdScan` is
    // set, so the scan shot shows a scan in flight even on a small store.
    const auto holdScan = std::make_shared<std::atomic<bool>>(false);
    environment.scanner = [holdScan](const MailDataScanner::ScanParameters& parameters) {
        return MailDataScanner::ScanStream([parameters, holdScan](MailDataScanner::BatchSink& sink) {
            MailDataScanner::ScanStream reader = MailDataScanner::scanBatches(parameters);
            bool first = true;
            while (std::optional<MailDataScanner::Batch> batch = reader.next()) {
                sink.send(std::move(*batch));
                while (first && holdScan->load() && !sink.control().stopRequested())
                    QThread::msleep(5);
                first = false;
            }
        });
    };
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
    waitUntil(
        [&] {
            return !model.scanRunStore().availableAccounts().isEmpty()
                || model.scanRunStore().accountLoadFailureMessage().has_value();
        },
        10000);
    // The list is there once the cached scan is restored (or, without a
    // cache, once the start-up work is done); the state may go on working in
    // the background (statistics, the library, presence checks) after that.
    waitUntil([&] { return !model.scanListStore().messages().isEmpty() || model.runningJobCount() == 0; }, 30000);
    const qint64 listsMs = clock.elapsed();
    waitUntil([&] { return model.runningJobCount() == 0; }, 60000);
    const qint64 idleMs = clock.elapsed();
    settle();
    shots.save(QStringLiteral("01-start-library"), compose(&window));

    // 2. A scan under way (held after the reader's first batch), 3. the scan finished.
    holdScan->store(true);
    content.startScanFromSidebar();
    // The reader is held after its first batch: the window shows the scan
    // under way (its list comes once the reader goes on).
    waitUntil([&] { return model.scanRunStore().state().isScanning(); }, 10000);
    settle(500);
    shots.save(QStringLiteral("02-scanning"), compose(&window));
    holdScan->store(false);
    waitUntil([&] { return !model.scanRunStore().state().isScanning(); }, 120000);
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
    model.scanListStore().setOnlyBeforeCutoff(true);
    settle();
    shots.save(QStringLiteral("05-scan-range-card"), compose(&window));
    model.scanListStore().setOnlyBeforeCutoff(false);

    // 6. The archiving sheet, inside the window.
    content.openOrganizeHome();
    model.runsStore().selectAllArchiveCandidates();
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
        for (AlertSheet* box : window.findChildren<AlertSheet*>())
            box->reject();
        content.openOrganizeHome();
        QList<MailMessageRecord> scanned = model.runsStore().candidates();
        if (scanned.isEmpty())
            scanned = model.scanListStore().messages();
        const QString destination = QDir(appSupport).filePath(QStringLiteral("Mail 归档"));
        QDir().mkpath(destination);
        // What a staged scene sets of the facts the page reads from the state.
        struct Scene {
            bool scanData = true;
            bool candidates = true;
            bool connected = true;
            int local = 0;
            int serverOnly = 0; // never downloaded
            int partial = 0; // downloaded in part
            bool destination = true;
            bool stopped = false;
            bool counting = false; // the figures of a new list are being worked out
            bool keepScanRange = false;
            bool runUpdating = false; // a run is over and the library read back is still being counted
            bool storeChanged = false; // the mail client wrote to its index after the list's scan
            qint64 waiting = 0; // messages the mail client downloaded after the list's scan
            bool indexReadInPart = false; // only the main file of an index copied mid-write was read
            QString scanFailure = QString(); // why the last scan failed (empty: it did not)
            bool walkedFolders = false; // the list was found by walking the folders, for want of an index
            QString accountFailure = QString(); // why the accounts cannot be listed (empty: they are)
            QString lastScanUnread = QString(); // why this start read no last scan (empty: it did, or none was kept)
            std::optional<SidebarRules::UnsavedScanResult> unsaved = std::nullopt; // a result not written
            bool accountFailureNeedsNewStart = false; // only a new start can mend it
        };
        const auto adjustment = [&](Scene scene) {
            const int count = scene.candidates ? int(scanned.size()) : 0;
            return [=](OrganizeRules::HomeFacts& facts) {
                facts.scanning = false;
                facts.hasScanDisplayData = scene.scanData;
                facts.messagesEmpty = !scene.scanData;
                // The sample store was scanned to stage the scenes; a scene
                // with nothing shown has had no scan end unless one failed.
                facts.scanEnded = scene.scanData || !scene.scanFailure.isEmpty();
                facts.restoringScan = false;
                facts.figuresPending = scene.counting;
                facts.runFiguresPending = scene.runUpdating;
                facts.scanWasStopped = scene.stopped;
                facts.storeChangedSinceScan = scene.storeChanged;
                facts.localMailSinceScan.clear();
                if (scene.waiting >= 1)
                    facts.localMailSinceScan.insert(2023, scene.waiting);
                facts.indexReadInPartNote = scene.indexReadInPart ? MailDataScanner::mailClientDatabaseReadingNote(
                                                MailDataScanner::MailClientDatabaseReading::mainFileOnly)
                                                                  : QString();
                facts.scanFailure = scene.scanFailure.isEmpty() ? std::nullopt : std::optional(scene.scanFailure);
                facts.walkedFolders = scene.walkedFolders;
                facts.lastScanUnread
                    = scene.lastScanUnread.isEmpty() ? std::nullopt : std::optional(scene.lastScanUnread);
                facts.unsavedScanResult = scene.unsaved;
                if (!scene.accountFailure.isEmpty()) {
                    facts.availableAccounts.clear();
                    facts.accountLoadFailureMessage = scene.accountFailure;
                    facts.accountFailureNeedsNewStart = scene.accountFailureNeedsNewStart;
                    facts.privacy = {false, QString(), false};
                }
                if (!scene.keepScanRange)
                    facts.onlyBeforeCutoff = false;
                facts.lastRunEnd.reset();
                facts.archiveCandidateCount = count;
                facts.archiveCandidateCountReady = !scene.counting;
                facts.transferDestinationURL = scene.destination ? std::optional<QString>(destination) : std::nullopt;
                facts.destinationConnected = scene.connected;
                facts.destinationOnInternalDisk = false;
                facts.safetyLocal = scene.local;
                facts.safetyServerOnly = scene.serverOnly;
                facts.safetyPartial = scene.partial;
                if (!scene.scanData || scene.stopped)
                    facts.cacheLoadedAt.reset();
            };
        };
        // The page and the sidebar's archiving row are shown the same facts.
        const auto adjustFacts = [&](const std::function<void(OrganizeRules::HomeFacts&)>& adjust) {
            page->setFactsAdjustment(adjust);
            content.setOrganizeFactsAdjustment(adjust);
        };
        const auto stage = [&](Scene scene) {
            adjustFacts(adjustment(scene));
            model.runsStore().candidateTree().setStagedCandidates(scene.candidates ? scanned
                                                                                   : QList<MailMessageRecord>());
            waitUntil([&] { return !page->isBuildingTree(); }, 10000);
            settle(100);
        };
        stage({.scanData = false, .candidates = false});
        shots.save(QStringLiteral("11-organize-empty"), compose(&window));
        stage({});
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
        // 60. Every badge at once: a year with one folder ticked ("部分"), an
        // open year ticked whole whose folders go along ("已包含"), the rest "选择".
        if (tree->rowCount(account) > 1) {
            const QModelIndex second = tree->index(1, 0, account);
            tree->setExpanded(second, true);
            tree->setData(second, Qt::Checked, Qt::CheckStateRole);
        }
        settle(100);
        shots.save(QStringLiteral("60-tree-badges"), compose(&window));
        // 61. One open year ticked whole, and nothing else.
        if (!tree->allSelected())
            tree->toggleSelectAll();
        tree->toggleSelectAll();
        if (tree->rowCount(account) > 1)
            tree->setExpanded(tree->index(1, 0, account), false);
        if (year.isValid())
            tree->setData(year, Qt::Checked, Qt::CheckStateRole);
        settle(100);
        shots.save(QStringLiteral("61-tree-year-ticked"), compose(&window));
        if (!tree->allSelected())
            tree->toggleSelectAll();
        settle(100);
        shots.save(QStringLiteral("14-organize-all-selected"), compose(&window));
        tree->toggleSelectAll();
        stage({.candidates = false, .local = int(scanned.size())});
        shots.save(QStringLiteral("15-organize-nothing-left"), compose(&window));
        // 128. Nothing left to archive, beside mail only on the server and
        // mail downloaded in part, each named apart.
        stage({.candidates = false, .local = int(scanned.size()), .serverOnly = 65, .partial = 59});
        shots.save(QStringLiteral("128-organize-nothing-left-mail-not-downloaded"), compose(&window));
        stage({.connected = false});
        shots.save(QStringLiteral("16-organize-destination-missing"), compose(&window));

        // 50. The first run: no scan and no destination yet, the guide's first step current.
        stage({.scanData = false, .candidates = false, .destination = false});
        shots.save(QStringLiteral("50-first-run"), compose(&window));

        // 51. Counting: a scan has just ended and its figures are being worked out.
        adjustFacts([](OrganizeRules::HomeFacts& facts) { facts.scanning = true; });
        settle(50);
        adjustFacts(adjustment({.candidates = false, .counting = true}));
        settle(100);
        shots.save(QStringLiteral("51-counting"), compose(&window));

        // 52. A stopped scan: what it read before the stop is shown, and said so.
        stage({.stopped = true});
        shots.save(QStringLiteral("52-scan-stopped"), compose(&window));

        // 58-59. The last scan's list read back at a start after the mail
        // client wrote to its index: said so, and a new scan offered, with
        // nothing left to archive and with candidates.
        stage({.candidates = false, .local = int(scanned.size()), .storeChanged = true});
        shots.save(QStringLiteral("58-organize-mail-changed-nothing-left"), compose(&window));
        stage({.storeChanged = true});
        shots.save(QStringLiteral("59-organize-mail-changed"), compose(&window));
        // 145. Messages the mail client downloaded after the list's scan
        // wait for a new scan, which the page offers.
        stage({.candidates = false, .local = int(scanned.size()), .waiting = 200});
        shots.save(QStringLiteral("145-organize-mail-waiting"), compose(&window));

        // 144. Accounts and list read from the main file alone of an index
        // copied while the mail client wrote (no room for a private copy):
        // said above them, with a new scan offered.
        stage({.indexReadInPart = true});
        shots.save(QStringLiteral("144-organize-index-read-in-part"), compose(&window));

        // 170. A full rescan that failed before any list (a temporary folder
        // too full for the index's answers): said above the guide.
        stage(
            {.scanData = false,
             .candidates = false,
             .scanFailure = MailDataScanner::MailIndexQueryError::temporaryFolderFull(QDir::tempPath()).description()});
        shots.save(QStringLiteral("170-organize-scan-failed"), compose(&window));
        // 171. A list found by walking the folders (no index file): only the
        // messages with attachments, and said so.
        stage({.walkedFolders = true});
        shots.save(QStringLiteral("171-organize-walked-folders"), compose(&window));
        // 172. No sqlite3 program: the accounts cannot be listed, and no lock
        // stands over a reason that is no permission.
        stage({.scanData = false,
               .candidates = false,
               .accountFailure
               = MailDataScanner::MailIndexQueryError::shellMissing(QStringLiteral("/usr/bin/sqlite3")).description()});
        shots.save(QStringLiteral("172-organize-no-sqlite3"), compose(&window));
        // 173. The index locked by another program at the first view: no
        // scan ran, and "重新检查" is what the page offers.
        stage({.scanData = false,
               .candidates = false,
               .accountFailure = MailDataScanner::MailIndexQueryError::indexLocked().accountsDescription()});
        shots.save(QStringLiteral("173-organize-index-locked"), compose(&window));
        // 174. TARNWICK_SQLITE3 naming a program that is not the SQLite shell:
        // the text asks for a new start, and no "重新检查" stands beside it.
        stage({.scanData = false,
               .candidates = false,
               .accountFailure
               = MailDataScanner::MailIndexQueryError::shellNotSqlite(QStringLiteral("/usr/bin/true")).description(),
               .accountFailureNeedsNewStart = true});
        shots.save(QStringLiteral("174-organize-sqlite3-not-sqlite"), compose(&window));
        // 175-176. A store copied mid-write read from the index's main file,
        // then a scan that failed for want of room: the failure alone offers
        // the new scan; the note on the reading stands only over a list.
        const QString noRoom
            = MailDataScanner::MailIndexQueryError::temporaryFolderFull(QDir::tempPath()).description();
        stage({.scanData = false, .candidates = false, .indexReadInPart = true, .scanFailure = noRoom});
        shots.save(QStringLiteral("175-organize-index-read-in-part-scan-failed"), compose(&window));
        stage({.indexReadInPart = true, .scanFailure = noRoom});
        shots.save(QStringLiteral("176-organize-index-read-in-part-scan-failed-last-list"), compose(&window));

        // 177-180. The last scan not read at this start (its cache cut short
        // while read, or written by another version), or a result that could
        // not be written: said once above the guide or the list, with the
        // sidebar's row naming the same where nothing is shown.
        const QString cacheName = QString::fromLatin1(MailScanCacheStore::fileName);
        const QString refused
            = CacheStoreError(CacheStoreError::Case::changedWhileRead, cacheName, QString()).description();
        stage({.scanData = false,
               .candidates = false,
               .scanFailure = L("读取上次扫描结果失败：") + refused,
               .lastScanUnread = refused});
        shots.save(QStringLiteral("177-organize-last-scan-refused"), compose(&window));
        stage({.scanData = false,
               .candidates = false,
               .lastScanUnread
               = CacheStoreError(CacheStoreError::Case::otherVersion, cacheName, QStringLiteral("2")).description()});
        shots.save(QStringLiteral("178-organize-last-scan-other-version"), compose(&window));
        const QString diskFull
            = CacheStoreError(CacheStoreError::Case::writeFailed, cacheName, Platform::systemErrorText(ENOSPC))
                  .description();
        stage({.scanData = false, .candidates = false, .unsaved = SidebarRules::UnsavedScanResult {diskFull, false}});
        shots.save(QStringLiteral("179-organize-last-scan-not-saved"), compose(&window));
        stage({.unsaved = SidebarRules::UnsavedScanResult {diskFull, true}});
        shots.save(QStringLiteral("180-organize-scan-result-not-saved"), compose(&window));

        // 54. The smallest window: the column scrolls, the footnote stays clear of the tree.
        stage({});
        window.resize(1000, 661);
        settle(200);
        shots.save(QStringLiteral("54-minimum-size"), compose(&window));
        window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
        settle(100);

        // 55. A year picked in the yearly distribution: the scan range it set, as a chip.
        stage({.keepScanRange = true});
        {
            const QList<YearStat> years = model.scanStatisticsStore().yearStats();
            const int year = years.size() >= 2 ? years[1].year : (years.isEmpty() ? 2019 : years[0].year);
            content.showYearlyDistribution();
            settle(200);
            bool picked = false;
            if (QWidget* sheet = content.yearlyDistributionSheet()) {
                for (QAbstractButton* row : sheet->findChildren<QAbstractButton*>(QStringLiteral("yearStatRow"))) {
                    if (!picked && row->toolTip().contains(QString::number(year))) {
                        row->click();
                        picked = true;
                    }
                }
            }
            if (!picked) {
                content.setShowingYearlyDistribution(false);
                model.scanListStore().setYearCutoff(year);
                model.scanListStore().setOnlyBeforeCutoff(true);
            }
            content.openOrganizeHome();
            settle(200);
            shots.save(QStringLiteral("55-year-filter"), compose(&window));
            model.scanListStore().setOnlyBeforeCutoff(false);
            settle(100);
        }

        // 56. Just after a run: the tree stays while the library read back is
        // counted, the card says so and the button waits.
        stage({.runUpdating = true});
        shots.save(QStringLiteral("56-run-updating"), compose(&window));

        // 57. The page with candidates under a dark palette, as on a system
        // set to dark: the kit keeps a dark system palette and draws from it.
        {
            const QPalette light = QApplication::palette();
            Style::usePalette(application, darkPalette());
            stage({});
            settle(200);
            shots.save(QStringLiteral("57-dark-palette"), compose(&window));
            Style::usePalette(application, light);
            stage({});
        }

        // 17. The confirmation window of a ticked year, then 7. the progress
        // card and 8. the result sheet of a real run into a fresh location.
        adjustFacts({});
        model.runsStore().candidateTree().setStagedCandidates(std::nullopt);
        model.destinationsStore().setTransferDestination(destination);
        waitUntil([&] { return model.destinationsStore().transferDestinationURL() == destination; }, 10000);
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
            const auto connection
                = QObject::connect(&model.runsStore(), &RunsStore::emailArchiveProgressChanged, sheet, [&] {
                      const auto& progress = model.runsStore().emailArchiveProgress();
                      // Taken once a message's subject shows under the bar.
                      if (progressShot || !progress || !progress->currentSubject)
                          return;
                      progressShot = true;
                      // The card took the value from the same change; only its
                      // layout is still to be done (nothing else of the run may be
                      // handled before the shot, or the run would be over in it).
                      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                      shots.save(QStringLiteral("07-progress-card"), compose(&window));
                  });
            // The page under the sheet is scrolled down to the tree, as
            // after ticking a year far down.
            if (auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("organizeScroll")))
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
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
            // 53. Back on the page: the run's banner with its count, size and
            // place, brought into view.
            waitUntil([&] { return !page->isBuildingTree(); }, 10000);
            settle(300);
            shots.save(QStringLiteral("53-after-run-result"), compose(&window));
        }

        // 40. The sidebar after the run: what still waits, what is backed up.
        content.openOrganizeHome();
        waitUntil([&] { return !model.libraryStore().bodyIndexProgress() && model.runningJobCount() == 0; }, 60000);
        content.flushUpdates();
        settle();
        shots.save(QStringLiteral("40-sidebar-after-run"), compose(&window));

        // 41. The body index under the rows while it runs (a repair of the
        // index, as after a run): its first count, else its preparation.
        bool counted = false;
        const auto indexing
            = QObject::connect(&model.libraryStore(), &LibraryStore::bodyIndexProgressChanged, &window, [&] {
                  const auto& progress = model.libraryStore().bodyIndexProgress();
                  if (counted || !progress || progress->completed < 1)
                      return;
                  counted = true;
                  content.flushUpdates();
                  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                  shots.save(QStringLiteral("41-sidebar-indexing"), compose(&window));
              });
        model.libraryStore().rebuildBodyTextIndex(true);
        if (model.libraryStore().bodyIndexProgress()) {
            content.flushUpdates();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            shots.save(QStringLiteral("41-sidebar-indexing"), compose(&window));
        }
        waitUntil([&] { return !model.libraryStore().bodyIndexProgress() && model.runningJobCount() == 0; }, 60000);
        QObject::disconnect(indexing);
    }

    // The pages in modules of their own, each in its own file.
    shootScanResults(window, shots);
    shootSpaceReclaim(window, shots);
    shootLibraryList(window, shots);
    shootLibraryReading(window, shots);
    shootArchivedOverview(window, shots);
    shootEverySize(window, shots);

    shots.save(QStringLiteral("20-kit-gallery"), kitGallery());

    // 30. The focus ring on a button reached with Tab, 32. on the current row
    // of the candidate tree; 31. the folder chooser, in Chinese, at the
    // destination.
    for (AlertSheet* box : window.findChildren<AlertSheet*>())
        box->reject();
    content.openOrganizeHome();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        std::fputs("tw-shots: the window did not become active; the focus shots may show no ring\n", stderr);
    settle(100);
    const auto tabUntil = [&](const QString& name) {
        for (int i = 0; i < 40; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->objectName() == name)
                return true;
            QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
        }
        return false;
    };
    if (tabUntil(QStringLiteral("organizePrimaryButton"))) {
        settle(100);
        shots.save(QStringLiteral("30-focus-ring"), compose(&window));
    }
    if (tabUntil(QStringLiteral("organizeTree"))) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        settle(100);
        shots.save(QStringLiteral("32-focus-ring-tree-row"), compose(&window));
    }
    {
        std::optional<QString> start;
        model.destinationsStore().findChooserStart([&start](const QString& folder) { start = folder; });
        waitUntil([&] { return start.has_value(); }, 10000);
        std::unique_ptr<QFileDialog> chooser(
            StateBridge::makeDestinationChooser(&window, start.value_or(Platform::documentsDirectory())));
        chooser->resize(760, 480);
        chooser->open();
        settle(400);
        shots.save(QStringLiteral("31-folder-chooser"), compose(&window));
        chooser->reject();
        settle();
    }

    // Last, as its failed run leaves its banner on the archiving page.
    shootMisc(window, shots);
    shootMailStoreGuards(window, shots);
    shootFailedStarts(home, shots);

    shots.save(QStringLiteral("99-icon-table"), iconTable());

    if (!docsDir.isEmpty() && !copyDocsPictures(outDir, QDir(docsDir).absolutePath()))
        return 1;
    std::printf("{\"tool\":\"tw-shots\",\"home\":\"%s\",\"shots\":\"%s\",\"windowShownSeconds\":%.3f,"
                "\"listsReadySeconds\":%.3f,\"startupWorkDoneSeconds\":%.3f,\"messages\":%lld}\n",
                qPrintable(home), qPrintable(outDir), shownMs / 1000.0, listsMs / 1000.0, idleMs / 1000.0,
                static_cast<long long>(model.scanListStore().messages().size()));
    return 0;
}
