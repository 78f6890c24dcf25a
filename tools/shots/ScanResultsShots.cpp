// The scan-results page (42–49, 122, 123, 125, 126): the list with a selected
// message's detail (and the alert when no file manager shows its archived
// copy), the deletion-safety banner while checking, safe, not safe, with
// mail only on the server and with mail downloaded only in part, the empty
// state of a filter that hides everything, and, in a window of its own on an
// empty home, the page before any scan, after a failed one, and after a walk
// of a mail folder without its index that left out a message downloaded only
// in part. The page is reached as the user reaches it: a
// scan from the archiving page's button, then its "查看扫描结果"; only the
// window on an empty home, where no scan can start, is put on the page
// directly.
#include "ShotsKit.h"

#include "platform/Paths.h"
#include "platform/Workspace.h"
#include "platform/Preferences.h"
#include "records/MessageYear.h"
#include "state/scan/ScanMessageListModel.h"
#include "ui/kit/AlertSheet.h"
#include "ui/mainwindow/ContentView.h"
#include "state/CorvaneViewModel.h"
#include "ui/overview/MessageDetailView.h"
#include "ui/overview/ScanResultsView.h"
#include "ui/shell/MainWindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {

// The page on screen, once what it shows is worked out.
ScanResultsView* shownPage(ContentView& content)
{
    auto* page = qobject_cast<ScanResultsView*>(content.page(MainContentMode::scanResults));
    waitUntil([&] { return content.viewModel().runningJobCount() == 0; }, 30000);
    settle();
    if (page)
        page->flushUpdates();
    return page;
}

// The archiving page's "扫描所有 Mail 邮件", then, once the scan has ended,
// its "查看扫描结果": the page as a user opens it.
ScanResultsView* openAfterScan(MainWindow& window)
{
    ContentView& content = *window.content();
    content.openOrganizeHome();
    settle();
    auto* organize = content.page(MainContentMode::organize);
    auto* scan = organize ? organize->findChild<QAbstractButton*>(QStringLiteral("organizeScanButton")) : nullptr;
    if (!scan || !scan->isEnabled()) {
        std::fprintf(stderr, "tw-shots: the archiving page's scan button is not there to press\n");
        return nullptr;
    }
    scan->click();
    waitUntil([&] { return !content.viewModel().scanRunStore().state().isScanning(); }, 120000);
    waitUntil([&] { return content.viewModel().runningJobCount() == 0; }, 60000);
    content.flushUpdates();
    settle();
    auto* results = organize->findChild<QAbstractButton*>(QStringLiteral("organizeScanResultsButton"));
    if (!results || !results->isVisible()) {
        std::fprintf(stderr, "tw-shots: no \"查看扫描结果\" on the archiving page after the scan\n");
        return nullptr;
    }
    results->click();
    settle();
    if (content.mainContentMode() != MainContentMode::scanResults) {
        std::fprintf(stderr, "tw-shots: \"查看扫描结果\" did not open the scan results\n");
        return nullptr;
    }
    return shownPage(content);
}

ScanResultsView* showPage(MainWindow& window)
{
    ContentView& content = *window.content();
    content.setMainContentMode(MainContentMode::scanResults);
    return shownPage(content);
}

void shoot(MainWindow& window, ScanResultsView& page, Shooter& shots, const char* name)
{
    page.flushUpdates();
    settle();
    page.flushUpdates();
    shots.save(QString::fromLatin1(name), compose(&window));
}

// The year (of the list's local messages) whose deletion safety `wanted` accepts.
std::optional<int> yearWhere(CorvaneViewModel& model,
                             const std::function<bool(const DeletionSafetyStore::DeletionSafety&)>& wanted)
{
    QSet<int> years;
    for (const MailMessageRecord& message : model.scanListStore().messages())
        if (const int year = MessageYear::of(message.date); year != MessageYear::none)
            years.insert(year);
    QList<int> sorted(years.cbegin(), years.cend());
    std::sort(sorted.begin(), sorted.end());
    for (const int year : sorted)
        if (wanted(model.deletionSafetyStore().deletionSafety(QSet<int> {year})))
            return year;
    return std::nullopt;
}

// Clicks the first row whose message `wanted` accepts (else the first row).
void selectRow(ScanResultsView& page, CorvaneViewModel& model, const std::function<bool(const MailMessageRecord&)>& wanted)
{
    auto* list = page.messageList();
    const VisibleMessages& visible = model.scanListStore().visibleMessages();
    int row = 0;
    for (qsizetype i = 0; i < visible.size(); ++i)
        if (wanted(visible.at(i))) {
            row = int(i);
            break;
        }
    if (visible.isEmpty())
        return;
    page.selectHomeRow(visible.at(row).id, Qt::NoModifier);
    list->scrollTo(list->model()->index(row, 0));
}

// A mail folder as a store copied without its index leaves it: one message
// in full and one whose attachment stayed on the server.
void writeWalkedStore(const QString& home)
{
    const QString messages
        = home + QStringLiteral("/Library/Mail/V10/1A2B3C4D-0000-4000-8000-0000000000AA/INBOX.mbox/Data/Messages");
    QDir().mkpath(messages);
    const auto write = [&](const QString& name, const QByteArray& subject, const QByteArray& attachmentBody) {
        const QByteArray message = "From: =?utf-8?B?5byg5LiJ?= <zhang@example.com>\nSubject: " + subject
            + "\nDate: Mon, 3 Jun 2024 10:00:00 +0800\nMessage-ID: <" + name.toLatin1()
            + "@example.com>\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; "
              "charset=utf-8\n\nhi\n--b\nContent-Type: application/pdf; name=\"report.pdf\"\n"
              "Content-Disposition: attachment; filename=\"report.pdf\"\n"
            + attachmentBody + "\n--b--\n";
        QFile file(messages + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(message.size()) + '\n' + message
                       + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    };
    write(QStringLiteral("1.emlx"),
          "=?utf-8?B?5a2j5bqm5oql5ZGK?=", "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK");
    write(QStringLiteral("2.partial.emlx"), "=?utf-8?B?5ZCI5ZCM?=", "X-Apple-Content-Length: 48213\n");
}

} // namespace

void shootScanResults(MainWindow& window, Shooter& shots)
{
    CorvaneViewModel& model = window.content()->viewModel();
    ScanResultsView* page = openAfterScan(window);
    if (!page) {
        std::fprintf(stderr, "tw-shots: no scan-results page\n");
        return;
    }

    // 42: the list, and the detail of an archived message with attachments.
    const bool archivedWithAttachments = std::any_of(
        model.scanListStore().visibleMessages().begin(), model.scanListStore().visibleMessages().end(),
        [&](const MailMessageRecord& m) { return model.archivedJoin().isArchived(m) && !m.attachments.isEmpty(); });
    selectRow(*page, model, [&](const MailMessageRecord& m) {
        return model.archivedJoin().isArchived(m) && (!archivedWithAttachments || !m.attachments.isEmpty());
    });
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
    shoot(window, *page, shots, "42-scan-results-detail");

    // 123: its archived copy's "在文件管理器中显示" where no file manager shows it.
    if (auto* reveal = page->detailView()->findChild<QAbstractButton*>(QStringLiteral("revealArchivedButton"));
        reveal && reveal->isEnabled()) {
        auto* refusing = new Platform::RecordingWorkspace;
        refusing->answer = false;
        Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(refusing));
        reveal->click();
        AlertSheet* alert = nullptr;
        waitUntil(
            [&] {
                alert = page->detailView()->findChild<AlertSheet*>(QStringLiteral("revealArchiveErrorAlert"));
                return alert && alert->isOpen();
            },
            10000);
        if (alert) {
            settle(200);
            shots.save(QStringLiteral("123-scan-results-reveal-archived-error"), compose(&window));
            alert->reject();
            settle();
        } else {
            std::fprintf(stderr, "tw-shots: no alert for 123\n");
        }
        Platform::setWorkspace(nullptr);
    } else {
        std::fprintf(stderr, "tw-shots: no archived copy to show for 123\n");
    }

    // 43: the banner while the archived messages are worked in again.
    model.deletionSafetyStore().setArchived(model.archivedJoin().answer());
    page->flushUpdates();
    shots.save(QStringLiteral("43-scan-results-banner-checking"), compose(&window));
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);

    // 44 and 45: an account and year whose local mail is all archived, and a year with some left.
    bool shotSafe = false;
    for (const MailDataScanner::MailAccount& account : model.scanRunStore().availableAccounts()) {
        model.operations().setFilterAccountPrefixes({account.urlPrefix});
        waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
        if (const auto year = yearWhere(model, [](const auto& s) { return s.local >= 1 && s.archived >= s.local; })) {
            model.scanListStore().setFilterYears({*year});
            waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
            selectRow(*page, model, [&](const MailMessageRecord& m) { return model.archivedJoin().isArchived(m); });
            // 44 with none of the year's mail downloaded only in part (its
            // messages in part set aside here when the sample store has any),
            // 125 with two.
            ScanAvailabilityStore& availability = model.scanAvailabilityStore();
            const auto undownloadedBefore = availability.undownloadedYearCountsByAccount();
            const auto partialBefore = availability.partialYearCountsByAccount();
            auto undownloaded = undownloadedBefore;
            auto partial = partialBefore;
            undownloaded[account.urlPrefix][*year] -= partial[account.urlPrefix].take(*year);
            availability.setPartialYearCountsByAccount(partial);
            availability.setUndownloadedYearCountsByAccount(undownloaded);
            shoot(window, *page, shots, "44-scan-results-banner-safe");
            shotSafe = true;
            undownloaded[account.urlPrefix][*year] += 2;
            partial[account.urlPrefix][*year] = 2;
            availability.setPartialYearCountsByAccount(partial);
            availability.setUndownloadedYearCountsByAccount(undownloaded);
            shoot(window, *page, shots, "125-scan-results-banner-partial");
            availability.setPartialYearCountsByAccount(partialBefore);
            availability.setUndownloadedYearCountsByAccount(undownloadedBefore);
            break;
        }
    }
    model.operations().setFilterAccountPrefixes({});
    model.scanListStore().setFilterYears({});
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
    if (!shotSafe)
        std::fprintf(stderr, "tw-shots: no fully archived year for 44\n");
    if (const auto year = yearWhere(model, [](const auto& s) { return s.local > s.archived; })) {
        model.scanListStore().setFilterYears({*year});
        waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
        shoot(window, *page, shots, "45-scan-results-banner-not-safe");
    }

    // 46: mail of the filter only on the server (the index's count of it,
    // made up here when the sample store has none).
    model.scanListStore().setFilterYears({});
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
    const auto undownloaded = model.scanAvailabilityStore().undownloadedYearCountsByAccount();
    if (model.deletionSafetyStore().deletionSafety(QSet<int> {}).serverOnly == 0) {
        QHash<QString, QHash<int, qint64>> counts;
        for (const QString& prefix : model.scanRunStore().selectedAccountPrefixes())
            counts[prefix][2020] = 1234;
        if (counts.isEmpty() && !model.scanRunStore().availableAccounts().isEmpty())
            counts[model.scanRunStore().availableAccounts().first().urlPrefix][2020] = 1234;
        model.scanAvailabilityStore().setUndownloadedYearCountsByAccount(counts);
    }
    shoot(window, *page, shots, "46-scan-results-banner-server-only");
    model.scanAvailabilityStore().setUndownloadedYearCountsByAccount(undownloaded);

    // 146: the scan range cut at a year: the banner speaks of that range.
    const bool wasCut = model.scanListStore().onlyBeforeCutoff();
    const int cutoff = model.scanListStore().yearCutoff();
    model.scanListStore().setYearCutoff(2019);
    model.scanListStore().setOnlyBeforeCutoff(true);
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
    shoot(window, *page, shots, "146-scan-results-banner-scan-range");
    model.scanListStore().setOnlyBeforeCutoff(wasCut);
    model.scanListStore().setYearCutoff(cutoff);
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);

    // 47: a search that hides every message.
    model.scanListStore().setSearchText(QStringLiteral("没有这样的邮件"));
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);
    shoot(window, *page, shots, "47-scan-results-empty-filtered");
    model.scanListStore().setSearchText(QString());
    waitUntil([&] { return model.runningJobCount() == 0; }, 20000);

    // 48 and 49: a window on a home without mail: before any scan, and the
    // scan that cannot find the mail folder.
    // The second window's state object points the process's application
    // folder at its own; the first window's folder (its search databases)
    // is put back when it closes, or the pages shot after it search nothing.
    const QString support = Platform::applicationSupportDirectory(false);
    QTemporaryDir emptyHome;
    QTemporaryDir emptySupport;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = emptyHome.path();
    environment.applicationSupportDirectory = emptySupport.path();
    environment.preferences = &preferences;
    MainWindow empty(environment);
    empty.resize(window.size());
    empty.show();
    waitUntil([&] { return empty.content()->viewModel().runningJobCount() == 0; }, 20000);
    if (ScanResultsView* emptyPage = showPage(empty)) {
        shoot(empty, *emptyPage, shots, "48-scan-results-empty-idle");
        empty.content()->startScanFromSidebar();
        waitUntil([&] { return !empty.content()->viewModel().scanRunStore().state().isScanning(); }, 20000);
        waitUntil([&] { return empty.content()->viewModel().runningJobCount() == 0; }, 20000);
        shoot(empty, *emptyPage, shots, "49-scan-results-empty-failed");
        // 126: a mail folder of only an old layout, which copying again cannot mend.
        QDir().mkpath(emptyHome.path() + QStringLiteral("/Library/Mail/V2/MailData"));
        empty.content()->startScanFromSidebar();
        waitUntil([&] { return !empty.content()->viewModel().scanRunStore().state().isScanning(); }, 20000);
        waitUntil([&] { return empty.content()->viewModel().runningJobCount() == 0; }, 20000);
        shoot(empty, *emptyPage, shots, "126-scan-results-old-layout");
        // 122: a mail folder without its index (its V10 is newer than the V2
        // above), walked: one whole message
        // listed, one downloaded only in part left out and named under the header.
        writeWalkedStore(emptyHome.path());
        empty.content()->startScanFromSidebar();
        waitUntil([&] { return !empty.content()->viewModel().scanRunStore().state().isScanning(); }, 20000);
        waitUntil([&] { return empty.content()->viewModel().runningJobCount() == 0; }, 20000);
        shoot(empty, *emptyPage, shots, "122-scan-results-partial-left-out");
    }
    empty.close();
    Platform::setApplicationSupportOverride(support);
    window.content()->setMainContentMode(MainContentMode::organize);
    settle();
}
