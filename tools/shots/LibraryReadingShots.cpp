// Reading an archived message in the library page of the real window: the
// body with its quotes and signature (folded and unfolded), a list reply
// written below and between its quotes (folded and unfolded), search hits in
// the body, attachment tiles with thumbnails, a cloud copy being fetched, the
// "preparing preview" state, an attachment whose message took too long to
// read, the delete confirmation (also of the last copy),
// the notice for a location whose folder is gone and the forget
// confirmation. The messages live in an archive location of the scene's own,
// which the window remembers for the scene and forgets at its end through
// the notice's own button, so the library is left as the run made it.
#include "ShotsKit.h"

#include "archive/MailEmailArchiverIndex.h"
#include "state/CorvaneViewModel.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"
#include "ui/kit/AlertSheet.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/AttachmentListFooter.h"
#include "ui/library/LibraryDetailBody.h"
#include "ui/library/LibraryListPane.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/shell/MainWindow.h"
#include "worker/MailWorkerClient.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

namespace {

QByteArray pictureBytes(const QColor& colour, bool stripes)
{
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour.lighter(150));
    if (stripes) {
        for (int x = 0; x < 240; x += 40)
            painter.drawRect(x, 0, 20, 160);
    } else {
        painter.drawEllipse(QPoint(120, 80), 60, 60);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray part(const char* type, const QString& name, const QByteArray& bytes)
{
    return QByteArray("--b\r\nContent-Type: ") + type + "\r\nContent-Disposition: attachment; filename*=UTF-8''"
           + QUrl::toPercentEncoding(name) + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64()
           + "\r\n";
}

QByteArray quotedMessage()
{
    const QByteArray body =
        "张经理，您好：\r\n\r\n附件是第三季度的报告初稿和两张现场照片，请在周五前看一下报告里的数字。"
        "如果报告有问题，我们下周一再对一次。\r\n\r\n谢谢！\r\n\r\n--\r\n李明\r\n市场部 · 华东区\r\n"
        "电话：021-5555 0101\r\n邮箱：liming@example.cn\r\n\r\n"
        "在 2024年9月2日 10:12，张伟 <zhangwei@example.cn> 写道：\r\n"
        "> 收件人：李明; 王芳; 赵磊; 陈静; 刘洋; 周杰\r\n> 报告的初稿什么时候能好？\r\n> 上一版报告的格式可以沿用。\r\n";
    return "From: =?UTF-8?B?" + QByteArray("李明").toBase64() + "?= <liming@example.cn>\r\n"
           "To: zhangwei@example.cn\r\nSubject: =?UTF-8?B?" + QByteArray("第三季度报告").toBase64() + "?=\r\n"
           "Date: Mon, 2 Sep 2024 11:30:00 +0800\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n"
           + part("image/png", QStringLiteral("现场照片-1.png"), pictureBytes(QColor(0x3A, 0x7B, 0xD5), true))
           + part("image/png", QStringLiteral("现场照片-2.png"), pictureBytes(QColor(0x2E, 0x9E, 0x6B), false))
           + part("application/pdf", QStringLiteral("第三季度报告-初稿.pdf"), "%PDF-1.4\n%")
           + part("application/vnd.ms-excel", QStringLiteral("数据.xlsx"), "PK") + "--b--\r\n";
}

// A mailing-list reply written below and between the lines it quotes, as
// most list mail is, with the list's footer at its end.
QByteArray listReplyMessage()
{
    const QByteArray body
        = "On Mon, 2 Sep 2024 at 09:12, Ann Lee <ann@example.org> wrote:\r\n"
          "> Does the 2.4 build still need Qt 5?\r\n> I could not find it in the release notes.\r\n\r\n"
          "No, Qt 6 only since 2.2; the notes of 2.2 say so under \"Building\".\r\n\r\n"
          "> And does the archive format change?\r\n\r\n"
          "No. Archives written by 2.x open in 2.4 as they are.\r\n\r\n-- \r\nBob Stone\r\n"
          "_______________________________________________\r\nDev mailing list\r\n"
          "Dev@lists.example.org\r\nhttps://lists.example.org/mailman/listinfo/dev\r\n";
    return "From: Bob Stone <bob@example.org>\r\nTo: dev@lists.example.org\r\n"
           "Subject: Re: [Dev] Building 2.4\r\nDate: Mon, 2 Sep 2024 10:05:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        + body;
}

// A message the mail client kept in two copies whose bodies differ, each
// archived apart ("（变体1）", "（变体2）"), from and to addresses too long for
// the reading pane at the window's smallest size.
const QByteArray budgetSender
    = "Mr Procurement Wang <procurement.department.shared.mailbox@subsidiary-company.example.com>";
const QByteArray budgetTo = "Zhang Wei <zhang.wei.finance.department@subsidiary-company.example.com>, li.na@example.cn";
const QByteArray budgetCc
    = "Chen Jing Budget Office <chen.jing.budget.office@subsidiary-company.example.com>, liming@example.cn";

QByteArray budgetMessage(const QByteArray& amount)
{
    return "From: " + budgetSender + "\r\nTo: " + budgetTo + "\r\nCc: " + budgetCc + "\r\nSubject: =?UTF-8?B?"
        + QByteArray("预算调整（请确认）").toBase64()
        + "?=\r\nDate: Mon, 2 Sep 2024 08:00:00 +0800\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + QByteArray("各位好：\r\n\r\n下季度的采购预算调整为 ") + amount + QByteArray(" 元，请在周三前确认。\r\n");
}

QByteArray scannedContractMessage()
{
    return "From: liming@example.cn\r\nTo: zhangwei@example.cn\r\nSubject: =?UTF-8?B?"
        + QByteArray("合同扫描件（整本）").toBase64()
        + "?=\r\nDate: Mon, 2 Sep 2024 09:00:00 +0800\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Transfer-Encoding: 8bit\r\n\r\n"
        + QByteArray("附件是合同的完整扫描件，共 300 页。\r\n")
        + part("application/pdf", QStringLiteral("合同扫描件.pdf"), "%PDF-1.4\n%") + "--b--\r\n";
}

ArchivedEmailRecord record(const QString& id, const QString& subject, const QString& relative,
                           const QStringList& attachments, const QDateTime& date)
{
    ArchivedEmailRecord r;
    r.id = id;
    r.messageIdentifier = QLatin1Char('<') + id.mid(4) + QLatin1Char('>');
    r.subject = subject;
    r.sender = QStringLiteral("李明 <liming@example.cn>");
    r.recipients = QStringLiteral("zhangwei@example.cn");
    r.date = date;
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = 40000;
    r.attachmentNames = attachments;
    r.emlRelativePath = relative;
    r.archivedAt = date.addDays(1);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    return r;
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

bool holds(const CorvaneViewModel& model, const QString& entryID)
{
    const auto& entries = model.libraryStore().archivedEntries();
    return std::any_of(entries.cbegin(), entries.cend(), [&](const ArchivedEntry& e) { return e.id() == entryID; });
}

AlertSheet* openAlert(const char* name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (AlertSheet* box : top->findChildren<AlertSheet*>(QLatin1String(name))) {
            if (box->isOpen())
                return box;
        }
    }
    return nullptr;
}

void dismiss(AlertSheet* box)
{
    if (!box)
        return;
    if (auto* cancel = box->content()->findChild<QPushButton*>(QStringLiteral("cancelButton")))
        cancel->click();
    else
        box->reject();
    settle();
}

} // namespace

void shootLibraryReading(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    auto* page = qobject_cast<ArchiveLibraryView*>(content.page(MainContentMode::archiveLibrary));
    auto* body = page ? page->findChild<LibraryDetailBody*>() : nullptr;
    if (!body) {
        std::fputs("tw-shots: no library page with a reading pane\n", stderr);
        return;
    }
    CorvaneViewModel& model = content.viewModel();
    LibraryListModel& list = page->listModel();
    ArchivedBodyPreview* preview = body->preview();
    page->setShowsAlerts(true);
    content.openArchiveLibrary();
    const auto refreshed = [&](int ms = 300) {
        settle(ms);
        page->flush();
        body->flush();
        content.flushUpdates();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        settle(100);
    };

    // The scene's location: newer than anything of the sample library, so its
    // messages head the list.
    QDateTime newest(QDate(2024, 9, 2), QTime(3, 30), Qt::UTC);
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
        if (entry.record.date && *entry.record.date > newest)
            newest = *entry.record.date;
    }
    QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/项目归档");
    const QStringList names{QStringLiteral("现场照片-1.png"), QStringLiteral("现场照片-2.png"),
                            QStringLiteral("第三季度报告-初稿.pdf"), QStringLiteral("数据.xlsx")};
    write(root + QStringLiteral("/2024/liming/report.eml"), quotedMessage());
    // Only the cloud drive's placeholder of this one is here.
    write(root + QStringLiteral("/2024/liming/.cloud.eml.icloud"), "");
    const ArchivedEmailRecord report = record(QStringLiteral("mid:shots-report@example.cn"), QStringLiteral("第三季度报告"),
                                              QStringLiteral("2024/liming/report.eml"), names, newest.addSecs(3 * 3600));
    const ArchivedEmailRecord cloud =
        record(QStringLiteral("mid:shots-cloud@example.cn"), QStringLiteral("合同终稿（云盘中的副本）"),
               QStringLiteral("2024/liming/cloud.eml"), {QStringLiteral("现场照片-3.png"), QStringLiteral("合同.docx")},
               newest.addSecs(2 * 3600));
    const ArchivedEmailRecord later = record(QStringLiteral("mid:shots-notext@example.cn"), QStringLiteral("会议纪要"),
                                             QStringLiteral("2024/liming/later.eml"), {}, newest.addSecs(3600));
    write(root + QStringLiteral("/2024/liming/scan.eml"), scannedContractMessage());
    write(root + QStringLiteral("/2024/lists/building.eml"), listReplyMessage());
    ArchivedEmailRecord listReply
        = record(QStringLiteral("mid:shots-list-reply@example.org"), QStringLiteral("Re: [Dev] Building 2.4"),
                 QStringLiteral("2024/lists/building.eml"), {}, newest.addSecs(900));
    listReply.sender = QStringLiteral("Bob Stone <bob@example.org>");
    listReply.recipients = QStringLiteral("dev@lists.example.org");
    const ArchivedEmailRecord scan
        = record(QStringLiteral("mid:shots-scan@example.cn"), QStringLiteral("合同扫描件（整本）"),
                 QStringLiteral("2024/liming/scan.eml"), {QStringLiteral("合同扫描件.pdf")}, newest.addSecs(1800));
    const auto budgetVariant = [&](int number, const QByteArray& amount) {
        const QString relative = QStringLiteral("2024/liming/2024-09-02 预算调整（请确认）（变体%1）.eml").arg(number);
        write(root + u'/' + relative, budgetMessage(amount));
        ArchivedEmailRecord variant = record(QStringLiteral("mid:shots-budget@example.cn#v%1").arg(number),
                                             QStringLiteral("预算调整（请确认）"), relative, {}, newest.addSecs(600));
        variant.messageIdentifier = QStringLiteral("<shots-budget@example.cn>");
        variant.sender = QString::fromUtf8(budgetSender);
        variant.recipients = QString::fromUtf8(budgetTo + ", " + budgetCc);
        variant.ccRecipients = QString::fromUtf8(budgetCc);
        variant.sourceCopyCount = 2;
        variant.sourceCopiesIdentical = false;
        return variant;
    };
    const ArchivedEmailRecord budgetFirst = budgetVariant(1, "120,000");
    const ArchivedEmailRecord budgetSecond = budgetVariant(2, "125,000");
    EmailArchiveIndex index;
    index.createdAt = index.updatedAt = report.archivedAt;
    index.records = {report, cloud, later, scan, listReply, budgetFirst, budgetSecond};
    MailEmailArchiver::saveIndex(index, root);
    const ArchivedEntry reportEntry{report, root};
    model.destinationsStore().rememberLocation(root);
    model.operations().loadEmailArchiveIndex(true);
    if (!waitUntil([&] { return holds(model, reportEntry.id()); }, 20000)) {
        std::fputs("tw-shots: the reading scene's location did not load\n", stderr);
        return;
    }
    // Its texts go into its search database, as after an archive run.
    waitUntil([&] { return !model.libraryStore().isIndexingBody(); }, 60000);
    model.libraryStore().rebuildBodyTextIndex(false);
    waitUntil([&] { return !model.libraryStore().isIndexingBody(); }, 60000);
    const auto select = [&](const ArchivedEmailRecord& r) {
        list.setSelectedID(ArchivedEntry{r, root}.id());
        refreshed();
    };

    const auto showsText
        = [&] { waitUntil([&] { return preview->shown() == ArchivedBodyPreview::Shown::text; }, 20000); };
    const auto shootFoldedAndUnfolded = [&](const QString& folded, const QString& unfolded) {
        refreshed();
        shots.save(folded, compose(&window));
        preview->toggleQuoted();
        refreshed();
        shots.save(unfolded, compose(&window));
        preview->toggleQuoted();
    };

    // 80: a message with quotes folded and its signature; 81: unfolded.
    select(report);
    showsText();
    const auto& tiles = preview->attachmentFooter()->tiles();
    waitUntil([&] {
        return std::all_of(tiles.begin(), tiles.end(), [](ArchivedAttachmentTile* t) {
            return t->state() != ArchivedAttachmentTile::LoadState::preparing;
        });
    }, 20000);
    shootFoldedAndUnfolded(QStringLiteral("80-library-reading-quotes-folded"),
                           QStringLiteral("81-library-reading-quotes-unfolded"));

    // 148: a list reply written below and between what it quotes, its quotes
    // folded: the answers, the signature and the list's footer show; 149:
    // unfolded, the quotes in place.
    select(listReply);
    showsText();
    shootFoldedAndUnfolded(QStringLiteral("148-library-reading-reply-below-quotes-folded"),
                           QStringLiteral("149-library-reading-reply-below-quotes-unfolded"));

    // 183: the two variants of one message, their thread open: each row says
    // which variant it is. 184: one of them read at the window's smallest
    // size: its From, To and Cc lines keep their names and end in "…".
    select(budgetFirst);
    showsText();
    const int budgetRow = list.rowOfEntry(ArchivedEntry {budgetFirst, root}.id());
    if (budgetRow >= 0) {
        const QString thread = list.index(budgetRow).data(LibraryListModel::groupKeyRole).toString();
        if (!list.isExpanded(thread))
            list.toggleThread(thread);
    }
    refreshed();
    shots.save(QStringLiteral("183-library-variants"), compose(&window));
    const QSize before = window.size();
    window.resize(window.minimumSize());
    refreshed();
    shots.save(QStringLiteral("184-library-reading-minimum-size-long-addresses"), compose(&window));
    window.resize(before);
    refreshed();

    select(report);
    showsText();

    // 82: search hits in the body (the quoted history shows while searching).
    QLineEdit* search = page->listPane()->searchField();
    search->setText(QStringLiteral("报告"));
    waitUntil([&] { return !list.debouncedQuery().isEmpty() && list.matchedIDs().has_value(); }, 5000);
    refreshed();
    shots.save(QStringLiteral("82-library-reading-search-hits"), compose(&window));
    search->clear();
    refreshed();

    // 83: a copy on a cloud drive not downloaded yet; an attachment is opened
    // and its tile waits for the copy.
    select(cloud);
    if (tiles.size() > 1)
        tiles.at(1)->openAttachment();
    refreshed(400);
    shots.save(QStringLiteral("83-library-reading-cloud-copy-fetching"), compose(&window));

    // 86: no text yet; 87: the texts are being prepared.
    select(later);
    waitUntil([&] { return preview->shown() == ArchivedBodyPreview::Shown::unavailable; }, 20000);
    refreshed();
    shots.save(QStringLiteral("86-library-reading-no-preview"), compose(&window));
    // The placeholder's own button asks for the texts of every location.
    if (auto* prepare = preview->findChild<QPushButton*>(QStringLiteral("prepareBodyPreviewButton")))
        prepare->click();
    // Shot as soon as the pane shows it: the scene's few texts are ready fast.
    auto* bodyContent = preview->findChild<QStackedWidget*>(QStringLiteral("bodyContent"));
    const auto preparing = [&] {
        return bodyContent && bodyContent->currentWidget()
            && bodyContent->currentWidget()->objectName() == QLatin1String("bodyIndexing");
    };
    waitUntil(preparing, 2000);
    if (preparing()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        shots.save(QStringLiteral("87-library-reading-preparing-preview"), compose(&window));
    } else {
        std::fprintf(stderr, "tw-shots: no body-text rebuild to show (%d locations)\n",
                     int(model.destinationsStore().archiveLocations().size()));
    }
    waitUntil([&] { return !model.libraryStore().isIndexingBody(); }, 60000);

    // 92: an attachment whose message took too long to read (one Base64 line
    // of 150 MB, 300,000 parts): the tile says so and what still works. A
    // worker that never finishes an attachment stands in for that message.
    select(scan);
    waitUntil([&] { return preview->shown() == ArchivedBodyPreview::Shown::text; }, 20000);
    const QString slowWorker = folder.path() + QStringLiteral("/slow_worker.py");
    write(slowWorker,
          "import json, sys, time\nrequest = json.loads(sys.stdin.buffer.read() or b'{}')\n"
          "if request.get('command') == 'attachment_data':\n    time.sleep(600)\n"
          "print(json.dumps({'ok': True, 'items': [], 'preview': ''}))\n");
    MailWorkerClient::setWorkerScriptOverride(slowWorker);
    if (!tiles.isEmpty())
        tiles.first()->openAttachment();
    waitUntil([&] { return !tiles.isEmpty() && tiles.first()->state() == ArchivedAttachmentTile::LoadState::failed; },
              20000);
    MailWorkerClient::setWorkerScriptOverride({});
    refreshed();
    shots.save(QStringLiteral("92-library-attachment-timed-out"), compose(&window));

    // 84: the delete confirmation, asked from the detail header's menu.
    select(report);
    page->requestRemovingShownEntry();
    settle(250);
    shots.save(QStringLiteral("84-library-delete-confirmation"), compose(&window));
    dismiss(openAlert("deleteConfirmation"));

    // 89: the delete of the last copy: the mail client has no original of the
    // scene's message, and no other location holds it.
    model.presenceStore().refreshIfNeeded(true);
    waitUntil([&] { return model.presenceStore().status(reportEntry) == ArchivedOriginalPresenceStatus::missing; },
              30000);
    if (model.presenceStore().status(reportEntry) == ArchivedOriginalPresenceStatus::missing) {
        page->requestRemovingShownEntry();
        settle(250);
        shots.save(QStringLiteral("89-library-delete-last-copy"), compose(&window));
        dismiss(openAlert("deleteConfirmation"));
    } else {
        std::fputs("tw-shots: the scene's original was not found missing; no last-copy confirmation\n", stderr);
    }

    // 181 and 182: a second location holds a copy of the message on a drive
    // that does not answer: the confirmation opens at once and says which
    // location it is reading, then, past the deadline, that the location
    // did not answer and the copy here may be the last.
    if (model.presenceStore().status(reportEntry) == ArchivedOriginalPresenceStatus::missing) {
        const QList<ArchivedEntry> entries = model.libraryStore().archivedEntries();
        const QList<ArchiveLocation> locations = model.destinationsStore().archiveLocations();
        const QString other = folder.path() + QStringLiteral("/备份硬盘");
        const QString copy = other + u'/' + reportEntry.record.emlRelativePath;
        QDir().mkpath(QFileInfo(copy).path());
        QFile::copy(root + u'/' + reportEntry.record.emlRelativePath, copy);
        ArchiveLocation second;
        second.rootPath = other;
        second.displayName = QStringLiteral("备份硬盘");
        second.kind = ArchiveLocation::Kind::removable;
        second.isConnected = true;
        model.libraryStore().setArchivedEntries(entries
                                                + QList<ArchivedEntry> {ArchivedEntry {reportEntry.record, other}});
        model.destinationsStore().setArchiveLocations(locations + QList<ArchiveLocation> {second});
        model.presenceStore().setLastCopyDeadline(std::chrono::milliseconds(1500));
        {
            HungDrive hung(other);
            page->requestRemovingShownEntry();
            settle(700);
            shots.save(QStringLiteral("181-library-delete-checking-other-location"), compose(&window));
            AlertSheet* box = openAlert("deleteConfirmation");
            waitUntil([&] { return box && box->property("lastCopy").isValid(); }, 20000);
            refreshed();
            shots.save(QStringLiteral("182-library-delete-other-location-not-answering"), compose(&window));
            dismiss(box);
            hung.release();
        }
        model.presenceStore().setLastCopyDeadline(std::chrono::milliseconds(3000));
        model.destinationsStore().setArchiveLocations(locations);
        model.libraryStore().setArchivedEntries(entries);
        settle(250);
    }

    // 93: the location's drive does not answer (every file call on it waits
    // until the drive is let go): the library is read without it and the
    // notice names the folder; once the drive answers, the body is back.
    {
        select(report);
        HungDrive hung(root);
        model.operations().loadEmailArchiveIndex(true);
        waitUntil([&] { return !model.libraryStore().locationAnswering(root) && body->missingLocationNotice(); },
                  20000);
        refreshed();
        shots.save(QStringLiteral("93-library-reading-location-not-answering"), compose(&window));
        hung.release();
        waitUntil([&] { return model.libraryStore().locationAnswering(root) && !body->missingLocationNotice(); },
                  20000);
        refreshed();
    }

    // 88: the folder goes (moved or deleted) while its message is shown: the
    // window's next look at the folders notices it and the notice stands in
    // place of the body; 85: its button asks before forgetting the location,
    // which takes the scene's location out of the window again.
    QDir(root).removeRecursively();
    // 141: opened before that look: the alert says the folder is gone.
    page->openShownArchivedEmail();
    waitUntil([&] { return openAlert("openArchiveErrorAlert") != nullptr; }, 10000);
    refreshed();
    shots.save(QStringLiteral("141-library-open-folder-gone"), compose(&window));
    dismiss(openAlert("openArchiveErrorAlert"));
    model.destinationsStore().refreshFolderStates();
    waitUntil([&] { return body->missingLocationNotice() != nullptr; }, 5000);
    refreshed();
    shots.save(QStringLiteral("88-library-reading-location-missing"), compose(&window));
    if (QWidget* notice = body->missingLocationNotice()) {
        if (auto* forget = notice->findChild<QPushButton*>(QStringLiteral("forgetLocationButton")))
            forget->click();
    }
    settle(250);
    AlertSheet* forget = openAlert("forgetConfirmation");
    shots.save(QStringLiteral("85-library-forget-confirmation"), compose(&window));
    if (forget) {
        if (auto* confirm = forget->content()->findChild<QPushButton*>(QStringLiteral("confirmButton")))
            confirm->click();
    }
    if (!waitUntil([&] { return !holds(model, reportEntry.id()); }, 20000))
        std::fputs("tw-shots: the reading scene's location was not forgotten\n", stderr);
    list.setSelectedID(std::nullopt);
    refreshed();
}
