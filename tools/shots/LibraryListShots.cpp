#include "ShotsKit.h"

#include "ui/kit/AlertSheet.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/LibraryFilterStrip.h"
#include "ui/library/LibraryListPane.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/shell/MainWindow.h"

#include "platform/Workspace.h"
#include "state/CorvaneViewModel.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"

#include <QApplication>
#include <QLineEdit>

namespace {

void closeAlerts()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (AlertSheet* box : top->findChildren<AlertSheet*>())
            box->reject();
    }
    settle(50);
}

// A word of the first visible subject, long enough to find something.
QString wordOfFirstSubject(const LibraryListModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const ArchivedEntry* entry = model.entryAt(row);
        if (!entry)
            continue;
        for (const QString& word : entry->record.subject.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (word.size() >= 3)
                return word;
        }
    }
    return QStringLiteral("a");
}

} // namespace

void shootLibraryList(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    auto* page = qobject_cast<ArchiveLibraryView*>(content.page(MainContentMode::archiveLibrary));
    if (!page) {
        std::fputs("tw-shots: no library page\n", stderr);
        return;
    }
    CorvaneViewModel& model = content.viewModel();
    LibraryStore& store = model.libraryStore();
    LibraryListModel& list = page->listModel();
    QLineEdit* search = page->listPane()->searchField();
    page->setShowsAlerts(true);
    content.openArchiveLibrary();
    const auto refreshed = [&] {
        settle(400);
        page->flush();
        content.flushUpdates();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        settle(100);
    };

    // 71. The whole library, newest first, the latest message shown.
    waitUntil([&] { return list.rowCount() > 0; }, 20000);
    refreshed();
    shots.save(QStringLiteral("71-library-list"), compose(&window));

    // 72. A search with matches; 73. one without.
    search->setText(wordOfFirstSubject(list));
    waitUntil([&] { return !list.debouncedQuery().isEmpty() && list.matchedIDs().has_value(); }, 5000);
    refreshed();
    shots.save(QStringLiteral("72-library-search"), compose(&window));
    search->setText(QStringLiteral("不存在的词zq"));
    waitUntil([&] { return list.debouncedQuery() == search->text() && list.rowCount() == 0; }, 5000);
    refreshed();
    shots.save(QStringLiteral("73-library-search-no-match"), compose(&window));
    // 73. The same while a location is still being indexed (a location
    // chosen again, or met with an empty application folder).
    if (!list.locationFilterOptions().isEmpty()) {
        store.setUnindexedLocations({list.locationFilterOptions().first().rootPath});
        refreshed();
        shots.save(QStringLiteral("73-library-search-still-indexing"), compose(&window));
        store.setUnindexedLocations({});
    }
    // 78. A search found only in the bodies: each row shows its hit there.
    search->setText(QStringLiteral("凌晨进行维护"));
    waitUntil([&] { return list.debouncedQuery() == search->text() && list.matchedIDs().has_value(); }, 5000);
    refreshed();
    shots.save(QStringLiteral("78-library-search-body-hits"), compose(&window));
    // 79. A pasted page: cut to what a person types, and the field says so.
    search->setText(QString(40, u'x') + QStringLiteral("粘贴的一整页文字").repeated(60));
    waitUntil([&] { return list.debouncedQuery() == search->text() && list.matchedIDs().has_value(); }, 5000);
    refreshed();
    shots.save(QStringLiteral("79-library-search-pasted-page"), compose(&window));
    search->clear();
    refreshed();

    // 74. Filters set: the first location and the first mailbox.
    const auto locations = list.locationFilterOptions();
    const auto accounts = list.accountFilterOptions();
    if (!accounts.isEmpty())
        page->listPane()->filterStrip()->chooseAccount(accounts.first().key);
    if (!locations.isEmpty())
        page->listPane()->filterStrip()->chooseLocation(locations.first().rootPath);
    refreshed();
    shots.save(QStringLiteral("74-library-filters"), compose(&window));
    page->listPane()->filterStrip()->chooseLocation(std::nullopt);
    page->listPane()->filterStrip()->chooseAccount(std::nullopt);
    refreshed();

    // 75. A thread open: its header and its messages, indented. The sample
    // library holds no thread, so two replies to its newest message are put
    // in for these two pictures (the library is put back after 70).
    const QList<ArchivedEntry> entries = store.archivedEntries();
    QList<ArchivedEntry> threaded = entries;
    if (!entries.isEmpty()) {
        for (int reply = 1; reply <= 2; ++reply) {
            ArchivedEntry answer = entries.first();
            answer.record.id += QStringLiteral("#reply") + QString::number(reply);
            answer.record.subject = QStringLiteral("Re: ") + answer.record.subject;
            if (answer.record.date)
                answer.record.date = answer.record.date->addSecs(3600 * reply);
            threaded.append(answer);
        }
        store.setArchivedEntries(threaded);
        waitUntil([&] { return list.libraryIndex().count() == threaded.size(); }, 20000);
    }
    for (int row = 0; row < list.rowCount(); ++row) {
        if (list.rowKind(row) == LibraryListModel::RowKind::threadHeader) {
            list.toggleThread(list.data(list.index(row), LibraryListModel::groupKeyRole).toString());
            list.clickRow(row + 2, Qt::NoModifier);
            break;
        }
    }
    refreshed();
    shots.save(QStringLiteral("75-library-thread-open"), compose(&window));

    // 76. Several messages chosen with Shift and Ctrl.
    if (list.rowCount() >= 3) {
        list.clickRow(1, Qt::NoModifier);
        list.clickRow(2, Qt::ShiftModifier);
        list.clickRow(list.rowCount() - 1, Qt::ControlModifier);
    }
    refreshed();
    shots.save(QStringLiteral("76-library-multi-selection"), compose(&window));

    // 77. Opening a copy the desktop could not open: the error is said.
    auto* refusing = new Platform::RecordingWorkspace;
    refusing->answer = false;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(refusing));
    list.clickRow(0, Qt::NoModifier);
    refreshed();
    page->openShownArchivedEmail();
    settle(300);
    shots.save(QStringLiteral("77-library-open-error"), compose(&window));
    closeAlerts();
    Platform::setWorkspace(nullptr);

    // 70. An empty library (the entries put back afterwards).
    store.setArchivedEntries({});
    waitUntil([&] { return list.rowCount() == 0; }, 10000);
    refreshed();
    shots.save(QStringLiteral("70-library-empty"), compose(&window));
    store.setArchivedEntries(entries);
    waitUntil([&] { return list.rowCount() > 0; }, 20000);
    refreshed();
}
