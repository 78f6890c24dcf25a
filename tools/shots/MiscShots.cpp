// The window's menus, the configuration-backup dialogs and alerts, and the
// alerts that no page family shows: the file menu, exporting and importing a
// backup (the file dialogs, the result, the confirmation, the offer to
// restore a backup found in an archive location), a failed archive run, the
// privacy settings this system does not have, the guide's "open Mail" on a
// system without the mail client, and the menus of the library and the scan
// results, the menus of a library row, of a scanned message and of the shown
// subject, showing an original where there is no mail client, the question
// before opening an attachment that may be a program, and the overview's
// warning when the mail client's data could not be read, and a link whose
// folder the desktop could not show. Picture numbers 100–121.
#include "ShotsKit.h"

#include "archive/MailEmailArchiverIndex.h"
#include "mailstore/IndexQueryRunners.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "state/CorvaneEnvironment.h"
#include "state/RememberedRoots.h"
#include "state/destinations/DestinationsStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanRunStore.h"
#include "platform/Workspace.h"
#include "state/overview/ArchivedOverview.h"
#include "state/presence/OriginalPresence.h"
#include "state/presence/PresenceStore.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/AttachmentListFooter.h"
#include "ui/library/LibraryDetailBody.h"
#include "ui/kit/AlertSheet.h"
#include "ui/kit/SheetHost.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/mainwindow/AppCommands.h"
#include "ui/mainwindow/ConfigBackupRules.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/overview/ScanResultsView.h"
#include "ui/overview/SmartMailboxGuideView.h"
#include "ui/shell/CorvaneAppDelegate.h"
#include "ui/shell/MainWindow.h"

#include "state/CorvaneViewModel.h"
#include "state/library/LibraryListModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The window with a popup menu drawn below its anchor (a rectangle in the
// window's coordinates), kept inside the window as the desktop keeps it on
// screen. Drawn here rather than where the menu opened: the offscreen screen
// is smaller than the window, and the menu is moved into it.
QImage composeWithMenu(QWidget* window, QMenu* menu, const QRect& anchor)
{
    QImage image = compose(window);
    if (!menu || !menu->isVisible())
        return image;
    const QImage picture = menu->grab().toImage();
    QPoint at(anchor.left(), anchor.bottom() + 3);
    if (at.x() + picture.width() > image.width())
        at.setX(std::max(0, anchor.right() - picture.width()));
    QPainter painter(&image);
    painter.fillRect(QRect(at + QPoint(2, 3), picture.size()), QColor(0, 0, 0, 40));
    painter.drawImage(at, picture);
    return image;
}

// Opens the menu of a button below it, saves the window with it, closes it.
void shootButtonMenu(MainWindow& window, Shooter& shots, QAbstractButton* button, QMenu* menu, const QString& name)
{
    if (!button || !menu || !button->isVisible()) {
        std::fprintf(stderr, "tw-shots: no menu for %s\n", qPrintable(name));
        return;
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 2)));
    settle(200);
    shots.save(name, composeWithMenu(&window, menu, QRect(button->mapTo(&window, QPoint(0, 0)), button->size())));
    menu->hide();
    settle();
}

// The alerts open now in the windows.
QList<AlertSheet*> openAlerts()
{
    QList<AlertSheet*> alerts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (AlertSheet* box : top->findChildren<AlertSheet*>()) {
            if (box->isOpen())
                alerts << box;
        }
    }
    return alerts;
}

void closeAlerts()
{
    for (AlertSheet* box : openAlerts())
        box->reject();
    settle();
}

// Saves the window once an alert is open, then closes every alert.
void shootAlert(MainWindow& window, Shooter& shots, const QString& name)
{
    if (!waitUntil([] { return !openAlerts().isEmpty(); }, 10000)) {
        std::fprintf(stderr, "tw-shots: no alert for %s\n", qPrintable(name));
        return;
    }
    settle(200);
    shots.save(name, compose(&window));
    closeAlerts();
}

// Runs a command that waits in a window of its own (a context menu, a file
// dialog): `shoot` is given the first visible top-level window of type W once
// shown, saves the picture and dismisses it, which ends the command.
template <typename W>
void shootWhileWaiting(const QString& name, const std::function<void()>& command, const std::function<void(W*)>& shoot)
{
    bool shot = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<W*>(top);
            if (!found || !found->isVisible())
                continue;
            poll.stop();
            shot = true;
            shoot(found);
            return;
        }
    });
    poll.start();
    command();
    poll.stop();
    if (!shot)
        std::fprintf(stderr, "tw-shots: nothing opened for %s\n", qPrintable(name));
    settle();
}

// A context menu, saved over the window below `anchor`, then closed.
void shootModalMenu(MainWindow& window, Shooter& shots, const QString& name, const QRect& anchor,
                    const std::function<void()>& command)
{
    shootWhileWaiting<QMenu>(name, command, [&](QMenu* menu) {
        shots.save(name, composeWithMenu(&window, menu, anchor));
        menu->close();
    });
}

// A file dialog, saved over the window, then dismissed.
void shootFileDialog(MainWindow& window, Shooter& shots, const QString& name, const std::function<void()>& command)
{
    shootWhileWaiting<QFileDialog>(name, command, [&](QFileDialog* dialog) {
        dialog->resize(760, 480);
        settle(400);
        shots.save(name, compose(&window));
        dialog->reject();
    });
}


// A mail client whose data cannot be read at all: no index, no content.
class UnreadableMailData final : public OriginalPresence::Source {
public:
    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>&,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }
    bool canReadIndex(const QString&) override { return false; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }
};

bool libraryHolds(const CorvaneViewModel& model, const QString& entryID)
{
    const auto& entries = model.libraryStore().archivedEntries();
    return std::any_of(entries.cbegin(), entries.cend(), [&](const ArchivedEntry& e) { return e.id() == entryID; });
}

// 119. Opening an attachment that is a shell script asks first. The message
// lives in an archive location of the scene's own, forgotten again at the end.
void shootRiskyAttachment(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    auto* page = qobject_cast<ArchiveLibraryView*>(content.page(MainContentMode::archiveLibrary));
    auto* body = page ? page->findChild<LibraryDetailBody*>() : nullptr;
    if (!body) {
        std::fputs("tw-shots: no library page with a reading pane for 119\n", stderr);
        return;
    }
    content.openArchiveLibrary();
    settle(200);

    QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/安装包归档");
    const QString name = QStringLiteral("安装.sh");
    const QByteArray script = "#!/bin/sh\necho installing\n";
    const QByteArray message =
        "From: =?UTF-8?B?" + QByteArray("王芳").toBase64() + "?= <wangfang@example.cn>\r\n"
        "To: zhangwei@example.cn\r\nSubject: =?UTF-8?B?" + QByteArray("安装脚本").toBase64() + "?=\r\n"
        "Date: Tue, 3 Sep 2024 09:00:00 +0800\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n" + QByteArray("附件是安装脚本，请查收。") + "\r\n"
        "--b\r\nContent-Type: application/x-sh\r\nContent-Disposition: attachment; filename*=UTF-8''"
        + QUrl::toPercentEncoding(name) + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + script.toBase64()
        + "\r\n--b--\r\n";
    const QString relative = QStringLiteral("2024/wangfang/setup.eml");
    QDir().mkpath(root + QStringLiteral("/2024/wangfang"));
    QFile file(root + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fputs("tw-shots: could not write the message for 119\n", stderr);
        return;
    }
    file.write(message);
    file.close();

    ArchivedEmailRecord record;
    record.id = QStringLiteral("mid:shots-setup@example.cn");
    record.messageIdentifier = QStringLiteral("<shots-setup@example.cn>");
    record.subject = QStringLiteral("安装脚本");
    record.sender = QStringLiteral("王芳 <wangfang@example.cn>");
    record.recipients = QStringLiteral("zhangwei@example.cn");
    record.date = QDateTime(QDate(2024, 9, 3), QTime(1, 0), Qt::UTC);
    record.mailbox = QStringLiteral("INBOX");
    record.sizeBytes = message.size();
    record.attachmentNames = {name};
    record.emlRelativePath = relative;
    record.archivedAt = record.date->addDays(1);
    record.sourceCopyCount = 1;
    record.sourceCopiesIdentical = true;
    EmailArchiveIndex index;
    index.createdAt = index.updatedAt = record.archivedAt;
    index.records = {record};
    MailEmailArchiver::saveIndex(index, root);
    const ArchivedEntry entry{record, root};
    model.destinationsStore().rememberLocation(root);
    model.operations().loadEmailArchiveIndex(true);
    if (waitUntil([&] { return libraryHolds(model, entry.id()); }, 20000)) {
        page->listModel().setSelectedID(entry.id());
        settle(300);
        page->flush();
        body->flush();
        content.flushUpdates();
        AttachmentListFooter* footer = body->preview()->attachmentFooter();
        waitUntil([&] { return !footer->tiles().isEmpty(); }, 10000);
        const auto& tiles = footer->tiles();
        const auto tile = std::find_if(tiles.begin(), tiles.end(),
                                       [&](ArchivedAttachmentTile* t) { return t->fileName() == name; });
        if (tile != tiles.end()) {
            (*tile)->openAttachment();
            shootAlert(window, shots, QStringLiteral("119-library-attachment-risk"));
        } else {
            std::fputs("tw-shots: no tile for the script attachment of 119\n", stderr);
        }
    } else {
        std::fputs("tw-shots: the location of 119 did not load\n", stderr);
    }
    page->listModel().setSelectedID(std::nullopt);
    model.libraryStore().forgetLocation(root);
    if (!waitUntil([&] { return !libraryHolds(model, entry.id()); }, 20000))
        std::fputs("tw-shots: the location of 119 was not forgotten\n", stderr);
    settle(200);
}

// 120. The overview when the mail client's data could not be read: the check
// is made once against unreadable data under a signature of its own (so no
// earlier answer is shown), then the real check and its answers come back.
void shootOverviewWarning(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    PresenceStore& presence = model.presenceStore();
    content.openArchivedOverview();
    settle(200);
    const QList<ArchivedEntry> entries = model.libraryStore().archivedEntries();
    const QString signature = model.libraryStore().presenceSignature();
    presence.setSource(std::make_shared<UnreadableMailData>());
    presence.setArchivedEntries(entries, signature + QStringLiteral(" unreadable"));
    presence.refreshIfNeeded(true);
    if (waitUntil([&] { return presence.failureMessage().has_value() && !presence.checking(); }, 20000)) {
        settle(300);
        content.flushUpdates();
        if (auto* warning = content.findChild<QWidget*>(QStringLiteral("overviewWarning"));
            warning && warning->isVisible()) {
            shots.save(QStringLiteral("120-overview-mail-data-unreadable"), compose(&window));
            // 124. Its "显示本 App" where no file manager shows the application.
            if (auto* reveal = warning->findChild<QAbstractButton*>(QStringLiteral("overviewRevealApp"));
                reveal && reveal->isVisible()) {
                auto* refusing = new Platform::RecordingWorkspace;
                refusing->answer = false;
                Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(refusing));
                reveal->click();
                shootAlert(window, shots, QStringLiteral("124-overview-reveal-app-error"));
                Platform::setWorkspace(nullptr);
            }
        } else
            std::fputs("tw-shots: the overview shows no warning for 120\n", stderr);
    } else {
        std::fputs("tw-shots: the unreadable check of 120 did not fail\n", stderr);
    }
    presence.setSource(nullptr);
    presence.setArchivedEntries(entries, signature);
    presence.refreshIfNeeded(true);
    waitUntil([&] { return !presence.checking(); }, 30000);
    settle(200);
}

} // namespace

void shootMisc(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    closeAlerts();
    content.openArchiveLibrary();
    settle(200);

    // 100. The file menu: the backup commands and quitting.
    if (auto* file = window.menuBar()->findChild<QMenu*>(QStringLiteral("fileMenu"))) {
        const QRect item = window.menuBar()->actionGeometry(file->menuAction());
        file->popup(window.menuBar()->mapToGlobal(item.bottomLeft()));
        settle(200);
        shots.save(QStringLiteral("100-file-menu"),
                   composeWithMenu(&window, file, item.translated(window.menuBar()->mapTo(&window, QPoint(0, 0)))));
        file->hide();
        settle();
    }

    // 101–105. Exporting and importing the configuration backup.
    QTemporaryDir folder;
    const QString backupPath = folder.path() + QLatin1Char('/') + ConfigBackupRules::defaultExportFileName();
    shootFileDialog(window, shots, QStringLiteral("101-export-config-dialog"),
                    [] { emit AppCommands::instance().exportConfigRequested(); });
    content.exportConfigTo(backupPath);
    shootAlert(window, shots, QStringLiteral("102-export-config-result"));
    shootFileDialog(window, shots, QStringLiteral("103-import-config-dialog"),
                    [] { emit AppCommands::instance().importConfigRequested(); });
    content.importConfigFrom(backupPath);
    shootAlert(window, shots, QStringLiteral("104-import-config-confirmation"));
    // The tool's own look at the file it just had written, outside any event.
    const ConfigBackupRules::ReadResult read
        = ConfigBackupRules::readResult(ConfigurationBackups::readBackupFile(backupPath));
    if (read.backup) {
        content.setPendingRestoreBackup(*read.backup, read.application);
        shootAlert(window, shots, QStringLiteral("105-restore-offer"));
    } else {
        std::fprintf(stderr, "tw-shots: the exported backup did not read back\n");
    }
    // A file that is no backup: the import says why.
    const QString notABackup = folder.path() + QStringLiteral("/notes.twkbackup");
    QFile notes(notABackup);
    if (notes.open(QIODevice::WriteOnly)) {
        notes.write("not a backup");
        notes.close();
        content.importConfigFrom(notABackup);
        shootAlert(window, shots, QStringLiteral("106-import-config-unreadable"));
    }

    // 107. A run that cannot start: the destination is gone and a file
    // stands in its place.
    {
        const QString destination = model.destinationsStore().transferDestinationURL().value_or(QString());
        const QString blocked = folder.path() + QStringLiteral("/被占用的位置");
        QFile file(blocked);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("a file where the archive folder should be");
            file.close();
        }
        model.destinationsStore().setTransferDestination(blocked);
        waitUntil([&] { return model.destinationsStore().transferDestinationURL() == blocked; }, 10000);
        content.openOrganizeHome();
        settle(200);
        if (!model.scanListStore().messages().isEmpty()) {
            model.runsStore().selectAllArchiveCandidates();
            content.openArchiveSettings(false, true);
            settle(300);
            if (QWidget* sheet = content.archiveSheetHost().sheet()) {
                if (auto* start = sheet->findChild<QAbstractButton*>(QStringLiteral("archiveButton"));
                    start && start->isEnabled()) {
                    start->click();
                    shootAlert(window, shots, QStringLiteral("107-archive-failure"));
                } else {
                    std::fprintf(stderr, "tw-shots: the archive button stayed disabled for 107\n");
                }
            }
            content.archiveSheetHost().close();
            settle();
        }
        model.runsStore().clearArchiveSelection();
        if (!destination.isEmpty()) {
            model.destinationsStore().setTransferDestination(destination);
            waitUntil([&] { return model.destinationsStore().transferDestinationURL() == destination; }, 10000);
        }
        settle(200);
    }

    // 108. The privacy settings this system does not have.
    content.openArchivedOverview();
    settle(200);
    StateBridge::openPrivacySettings(model.mailRootURL(), &content);
    if (!openAlerts().isEmpty())
        shootAlert(window, shots, QStringLiteral("108-privacy-settings-unavailable"));

    // 109. The guide's "open Mail" where there is no mail client: disabled,
    // with its reason under the footer's text; the years left out between its
    // runs named with what holds them.
    {
        SheetHost host(&content);
        host.open(QStringLiteral("guide"), QSize(560, 600), {}, [] {
            const QHash<int, ArchivedOverview::YearHold> holds {
                {2021, {}}, {2022, {.partial = 3}}, {2023, {.partial = 1}}, {2024, {}}};
            return new SmartMailboxGuideView(QStringLiteral("zhang.wei@example.cn"), {2021, 2024}, holds);
        });
        settle(200);
        if (host.sheet())
            shots.save(QStringLiteral("109-guide-no-mail-application"), compose(&window));
        host.close();
        settle();
    }

    // 110–112. The library's menus: a message's actions, the locations and the mailboxes.
    content.openArchiveLibrary();
    settle(200);
    if (auto* library = content.findChild<ArchiveLibraryView*>()) {
        library->listModel().setSearchText(QString());
        library->flush();
        library->listModel().selectFirstVisibleIfNeeded();
        library->flush();
        settle(300);
        auto* more = library->findChild<QAbstractButton*>(QStringLiteral("libraryMoreButton"));
        shootButtonMenu(window, shots, more, library->findChild<QMenu*>(QStringLiteral("libraryMoreMenu")),
                        QStringLiteral("110-library-message-menu"));
        shootButtonMenu(window, shots, library->findChild<QAbstractButton*>(QStringLiteral("libraryLocationPill")),
                        library->findChild<QMenu*>(QStringLiteral("libraryLocationMenu")),
                        QStringLiteral("111-library-location-menu"));
        shootButtonMenu(window, shots, library->findChild<QAbstractButton*>(QStringLiteral("libraryAccountPill")),
                        library->findChild<QMenu*>(QStringLiteral("libraryAccountMenu")),
                        QStringLiteral("112-library-mailbox-menu"));
    }

    // 114. A search in the library with a message open: the picture the
    // README shows.
    if (auto* library = content.findChild<ArchiveLibraryView*>()) {
        if (auto* field = library->findChild<QLineEdit*>(QStringLiteral("librarySearchField"))) {
            field->setText(QStringLiteral("账单"));
            LibraryListModel& list = library->listModel();
            waitUntil([&] { return list.debouncedQuery() == field->text() && !list.visibleEntries().isEmpty(); }, 10000);
            list.setSelectedID(std::nullopt);
            list.selectFirstVisibleIfNeeded();
            library->flush();
            settle(1500);
            shots.save(QStringLiteral("114-library-search"), compose(&window));
            field->clear();
            settle(400);
        }
    }

    // 115. A library row's own menu.
    if (auto* library = content.findChild<ArchiveLibraryView*>()) {
        auto* view = library->findChild<QAbstractItemView*>(QStringLiteral("libraryList"));
        if (view && library->listModel().rowCount() > 0) {
            const QPoint at = view->visualRect(library->listModel().index(0, 0)).center();
            shootModalMenu(window, shots, QStringLiteral("115-library-row-menu"),
                           QRect(view->viewport()->mapTo(&window, at), QSize(1, 1)), [view, at] {
                               QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                               QCoreApplication::sendEvent(view->viewport(), &event);
                           });
        }
    }

    // 117. Showing a message's original in the mail client, where there is
    // none; 118. the copy menu of the shown subject.
    if (auto* library = content.findChild<ArchiveLibraryView*>()) {
        library->listModel().selectFirstVisibleIfNeeded();
        library->flush();
        settle(200);
        library->locateShownOriginal();
        shootAlert(window, shots, QStringLiteral("117-library-locate-original-error"));
        if (auto* subject = library->findChild<QLabel*>(QStringLiteral("detailSubject")); subject && subject->isVisible()) {
            const QPoint at(subject->width() / 3, subject->height() / 2);
            shootModalMenu(window, shots, QStringLiteral("118-library-subject-copy-menu"),
                           QRect(subject->mapTo(&window, at), QSize(1, 1)),
                           [subject, at] { emit subject->customContextMenuRequested(at); });
        }
    }

    // 113. The scan results' order menu.
    content.setMainContentMode(MainContentMode::scanResults);
    settle(300);
    if (auto* page = content.findChild<ScanResultsView*>()) {
        auto* sort = page->findChild<QAbstractButton*>(QStringLiteral("sortMenuButton"));
        shootButtonMenu(window, shots, sort, sort ? sort->findChild<QMenu*>() : nullptr,
                        QStringLiteral("113-scan-results-order-menu"));
        // 116. A scanned message's own menu.
        auto* list = page->findChild<QListView*>(QStringLiteral("scanMessageList"));
        if (list && list->model() && list->model()->rowCount() > 0) {
            const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
            shootModalMenu(window, shots, QStringLiteral("116-scan-results-row-menu"),
                           QRect(list->viewport()->mapTo(&window, at), QSize(1, 1)),
                           [list, at] { emit list->customContextMenuRequested(at); });
        }
    }

    shootRiskyAttachment(window, shots);
    shootOverviewWarning(window, shots);

    // 121. A link of the application's scheme naming a folder that is there
    // but that the desktop could not show.
    {
        CorvaneAppDelegate links;
        links.applicationDidFinishLaunching(&window);
        links.setFolderShower([](const QString&) { return false; });
        links.handleURL(QStringLiteral("brisklet://open?path=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(model.environment().homeDirectory)));
        shootAlert(window, shots, QStringLiteral("121-link-folder-not-shown"));
    }
    // 121b. A well-formed link of the application's scheme naming a folder
    // that is not there.
    {
        CorvaneAppDelegate links;
        links.applicationDidFinishLaunching(&window);
        links.handleURL(QStringLiteral("brisklet://open?path=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(model.environment().homeDirectory
                                                                      + QStringLiteral("/已移走的归档"))));
        shootAlert(window, shots, QStringLiteral("121b-link-folder-missing"));
    }

    closeAlerts();
    content.openArchiveLibrary();
    settle(200);
}

// 150–154: the mail store kept free of archives (a folder of it chosen, one
// chosen there before), and starts whose index cannot be read for want of the
// SQLite shell or of a temporary folder that takes a file: each says why.

namespace {

// A first start of a window of its own: the home reached through a link (so
// that nothing kept for the home's own path stands in for the reading that
// fails), an application folder and preferences of its own. The first
// window's application folder is in use again afterwards.
void shootFreshStart(const QString& linkedHome, Shooter& shots, const QString& name)
{
    const QString kept = Platform::applicationSupportDirectory(false);
    const auto restore = qScopeGuard([&] { Platform::setApplicationSupportOverride(kept); });
    QTemporaryDir support;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = linkedHome;
    environment.applicationSupportDirectory = support.path();
    environment.preferences = &preferences;
    MainWindow window(environment);
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return;
    CorvaneViewModel& model = window.content()->viewModel();
    if (!waitUntil([&] { return model.scanRunStore().accountLoadFailureMessage().has_value(); }, 20000)) {
        std::fprintf(stderr, "tw-shots: the start of %s listed its accounts\n", qPrintable(name));
        return;
    }
    waitUntil([&] { return model.runningJobCount() == 0; }, 30000);
    window.content()->openOrganizeHome();
    settle(300);
    shots.save(name, compose(&window));
}

} // namespace

void shootMailStoreGuards(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    DestinationsStore& destinations = model.destinationsStore();
    const std::optional<QString> before = destinations.transferDestinationURL();
    const QString store = model.mailRootURL();
    // The banner of the failed run of 107 says nothing of these.
    model.runsStore().dismissLastRunEnd();
    content.openOrganizeHome();
    settle(200);

    // 150. The mail store's own folder chosen as the archive location: refused, with why.
    StateBridge::takeChosenDestination(destinations, store, &content);
    shootAlert(window, shots, QStringLiteral("150-destination-in-mail-store-refused"));

    // 150a. A folder chosen on a drive that does not answer: the window waits
    // for no answer, and a sheet says the folder is being checked.
    {
        // Closing the sheet gives the check up: nothing is made there.
        const QString drive = QStringLiteral("/media/网络盘");
        HungDrive hung(drive);
        StateBridge::takeChosenDestination(destinations, drive + QStringLiteral("/Mail 归档"), &content);
        shootAlert(window, shots, QStringLiteral("150a-destination-checked-while-its-drive-does-not-answer"));
        hung.release();
        waitUntil([&] { return !destinations.destinationUnderCheck(); }, 10000);
        settle(200);
    }

    // 151–152. The same folder kept from a version that took it: the page and
    // the archiving sheet say it cannot be used, and why.
    Platform::preferences().setValue(QLatin1String(RememberedRoots::transferDestinationKey), store);
    destinations.restoreTransferDestination();
    if (waitUntil([&] { return destinations.destinationRefusal().has_value(); }, 10000)) {
        settle(300);
        shots.save(QStringLiteral("151-organize-destination-in-mail-store"), compose(&window));
        model.runsStore().selectAllArchiveCandidates();
        content.openArchiveSettings(false, true);
        settle(300);
        if (content.archiveSheetHost().hasSheet())
            shots.save(QStringLiteral("152-archive-sheet-destination-in-mail-store"), compose(&window));
        content.archiveSheetHost().close();
        model.runsStore().clearArchiveSelection();
        settle();
    } else {
        std::fputs("tw-shots: the destination in the mail store was not refused for 151\n", stderr);
    }
    if (before) {
        destinations.setTransferDestination(*before);
        waitUntil([&] { return destinations.transferDestinationURL() == before; }, 10000);
    }
    settle(200);
}

void shootFailedStarts(const QString& home, Shooter& shots)
{
    QTemporaryDir links;
    const QString linkedHome = links.path() + QStringLiteral("/home");
    if (::symlink(QFile::encodeName(home).constData(), QFile::encodeName(linkedHome).constData()) != 0) {
        std::fputs("tw-shots: no link to the home for 153\n", stderr);
        return;
    }

    // 153. No sqlite3 program where the application looks for it.
    MailDataScanner::IndexShell::setShellPathOverride(links.path() + QStringLiteral("/usr/bin/sqlite3"));
    shootFreshStart(linkedHome, shots, QStringLiteral("153-start-without-sqlite3"));
    MailDataScanner::IndexShell::setShellPathOverride(QString());

    // 154. A temporary folder in which no file can be made (here a file
    // stands at its name).
    const QString folder = Platform::privateTemporaryDirectory();
    const QString aside = folder + QStringLiteral(".aside");
    if (!folder.isEmpty() && QDir().rename(folder, aside)) {
        QFile standIn(folder);
        if (standIn.open(QIODevice::WriteOnly)) {
            standIn.close();
            shootFreshStart(linkedHome, shots, QStringLiteral("154-start-temporary-folder-unusable"));
        }
        QFile::remove(folder);
        QDir().rename(aside, folder);
    }
}
