// Reading an archived message: the body with its quotes and signature, search
// hits in the body, attachment tiles with thumbnails, a cloud copy being
// fetched, the "preparing preview" state, and the delete and forget
// confirmations. The messages live in an archive folder of the scene's own,
// shown in the reading pane beside a plain header, so the window's library
// stays as the run left it.
#include "ShotsKit.h"

#include "platform/Localization.h"
#include "state/CorvaneViewModel.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/AttachmentListFooter.h"
#include "ui/library/LibraryConfirmations.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/shell/MainWindow.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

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

ArchivedEmailRecord record(const QString& id, const QString& relative, const QStringList& attachments)
{
    ArchivedEmailRecord r;
    r.id = id;
    r.subject = QStringLiteral("第三季度报告");
    r.sender = QStringLiteral("李明 <liming@example.cn>");
    r.recipients = QStringLiteral("zhangwei@example.cn");
    r.date = QDateTime(QDate(2024, 9, 2), QTime(3, 30), Qt::UTC);
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = 40000;
    r.attachmentNames = attachments;
    r.emlRelativePath = relative;
    r.archivedAt = QDateTime(QDate(2024, 10, 1), QTime(8, 0), Qt::UTC);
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

// A window-sized frame with the message's subject above the reading pane.
struct ReadingFrame {
    QWidget frame;
    ArchivedBodyPreview* preview;

    ReadingFrame(CorvaneViewModel& model, const QString& subject)
    {
        frame.setObjectName(QStringLiteral("readingShotFrame"));
        frame.setProperty("twRole", QStringLiteral("page"));
        frame.setAttribute(Qt::WA_StyledBackground, true);
        frame.resize(860, 640);
        auto* column = Widgets::column(0, &frame);
        column->setContentsMargins(0, 0, 0, 0);
        auto* title = Widgets::label(subject, "title3");
        auto* header = new QWidget(&frame);
        auto* headerColumn = Widgets::column(Style::Space::xs, header);
        Widgets::setPadding(headerColumn, Style::Space::l, Style::Space::l, Style::Space::l, Style::Space::m);
        headerColumn->addWidget(title);
        headerColumn->addWidget(Widgets::label(QStringLiteral("李明 <liming@example.cn> → zhangwei@example.cn"), "caption",
                                               "secondary"));
        column->addWidget(header);
        column->addWidget(Widgets::divider(&frame));
        preview = new ArchivedBodyPreview(model, &frame);
        column->addWidget(preview, 1);
        frame.show();
    }
};

} // namespace

void shootLibraryReading(MainWindow& window, Shooter& shots)
{
    CorvaneViewModel& model = window.content()->viewModel();
    QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/归档");
    const QStringList names{QStringLiteral("现场照片-1.png"), QStringLiteral("现场照片-2.png"),
                            QStringLiteral("第三季度报告-初稿.pdf"), QStringLiteral("数据.xlsx")};
    write(root + QStringLiteral("/2024/liming/report.eml"), quotedMessage());
    ArchivedEntry entry{record(QStringLiteral("mid:shots-report@example.cn"), QStringLiteral("2024/liming/report.eml"), names),
                        root};

    // 80: a message with quotes folded and its signature; 81: unfolded.
    {
        ReadingFrame frame(model, QStringLiteral("第三季度报告"));
        frame.preview->setEntry(entry);
        waitUntil([&] { return frame.preview->shown() == ArchivedBodyPreview::Shown::text; }, 20000);
        const auto& tiles = frame.preview->attachmentFooter()->tiles();
        waitUntil([&] {
            return std::all_of(tiles.begin(), tiles.end(), [](ArchivedAttachmentTile* t) {
                return t->state() != ArchivedAttachmentTile::LoadState::preparing;
            });
        }, 20000);
        settle();
        shots.save(QStringLiteral("80-library-reading-quotes-folded"), compose(&frame.frame));
        frame.preview->toggleQuoted();
        settle();
        shots.save(QStringLiteral("81-library-reading-quotes-unfolded"), compose(&frame.frame));
        // 82: search hits in the body (the quoted history shows while searching).
        frame.preview->setQuery(QStringLiteral("报告"));
        settle();
        shots.save(QStringLiteral("82-library-reading-search-hits"), compose(&frame.frame));
        frame.preview->setQuery(QString());

        // 84: the delete confirmation; 85: the forget confirmation.
        QMessageBox* box = LibraryConfirmations::confirmDelete(&frame.frame, model, entry);
        settle(250);
        shots.save(QStringLiteral("84-library-delete-confirmation"), compose(&frame.frame));
        box->reject();
        settle();
        box = LibraryConfirmations::confirmForget(&frame.frame, model,
                                                  LibraryConfirmationRules::forgetTarget(root, std::nullopt));
        settle(250);
        shots.save(QStringLiteral("85-library-forget-confirmation"), compose(&frame.frame));
        box->reject();
        settle();
    }

    // 83: a copy on a cloud drive not downloaded yet: only its placeholder
    // is there, and the tiles wait for it.
    {
        const QString cloudRelative = QStringLiteral("2024/liming/cloud.eml");
        write(root + QStringLiteral("/2024/liming/.cloud.eml.icloud"), "");
        ArchivedEntry cloud{record(QStringLiteral("mid:shots-cloud@example.cn"), cloudRelative,
                                   {QStringLiteral("现场照片-3.png"), QStringLiteral("合同.docx")}),
                            root};
        ReadingFrame frame(model, QStringLiteral("合同终稿（云盘中的副本）"));
        frame.preview->setEntry(cloud);
        settle(200);
        frame.preview->attachmentFooter()->tiles().at(1)->openAttachment();
        settle(400);
        shots.save(QStringLiteral("83-library-reading-cloud-copy-fetching"), compose(&frame.frame));
    }

    // 86: no text yet; 87: the texts are being prepared.
    {
        ArchivedEntry missing{record(QStringLiteral("mid:shots-notext@example.cn"), QStringLiteral("2024/liming/later.eml"), {}),
                              root};
        ReadingFrame frame(model, QStringLiteral("尚未准备正文的邮件"));
        frame.preview->setEntry(missing);
        waitUntil([&] { return frame.preview->shown() == ArchivedBodyPreview::Shown::unavailable; }, 20000);
        settle();
        shots.save(QStringLiteral("86-library-reading-no-preview"), compose(&frame.frame));
        // The placeholder's own button asks for the texts of every location.
        if (auto* prepare = frame.preview->findChild<QPushButton*>(QStringLiteral("prepareBodyPreviewButton")))
            prepare->click();
        waitUntil([&] { return frame.preview->shown() == ArchivedBodyPreview::Shown::indexing; }, 2000);
        if (frame.preview->shown() == ArchivedBodyPreview::Shown::indexing)
            shots.save(QStringLiteral("87-library-reading-preparing-preview"), compose(&frame.frame));
        else
            std::fprintf(stderr, "tw-shots: no body-text rebuild to show (%d locations)\n",
                         int(model.archiveLocations().size()));
        waitUntil([&] { return !model.isIndexingBody(); }, 60000);
    }

    // 88: the notice for a message whose location folder is gone.
    {
        QWidget frame;
        frame.setProperty("twRole", QStringLiteral("page"));
        frame.setAttribute(Qt::WA_StyledBackground, true);
        frame.resize(860, 520);
        auto* column = Widgets::column(0, &frame);
        column->addWidget(LibraryConfirmations::missingLocationNotice(model, folder.path() + QStringLiteral("/旧U盘/归档"),
                                                                      &frame));
        frame.show();
        settle();
        shots.save(QStringLiteral("88-library-reading-location-missing"), compose(&frame));
    }
}
