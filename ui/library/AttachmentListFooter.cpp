/*
 * Shows a message's attachments as a grid of tiles and opens them through the desktop.
 * setAttachments() replaces the tiles, and pictures in messages of moderate size are prepared at
 * once for their thumbnails, while other attachments wait until they are opened. A tile goes from
 * preparing to ready, then to opening and back, or to failed, and setState() redraws it at each
 * step. Extraction, thumbnail and desktop answer through callbacks, which check that the tile
 * still exists, and those of a preparation also that no newer one has begun. A prepared file's
 * path is kept in the tile and used again.
 */
#include "ui/library/AttachmentListFooter.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "state/library/AttachmentRules.h"
#include "state/library/LibraryReading.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <QGridLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int thumbnailSide = 44;
constexpr int minimumTileWidth = 260;
// A picture inside a message up to this size is extracted for its thumbnail
// as soon as it is shown; anything larger waits until it is opened.
constexpr qint64 thumbnailMessageBound = 16 * 1024 * 1024;

// Decodes a picture to at most 192 pixels a side, so 4000 by 3000 is read as 192 by 144, while a
// smaller one keeps its size. The bound is square, so it also holds for a picture that the auto
// transform turns on its side. A file that can't be read gives an empty value, and the tile then
// keeps its icon.
QVariant readThumbnail(const QString& path)
{
    // Runs on a pool thread: QImageReader and QImage need no GUI thread.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const int side = 96 * 2;
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    return image.isNull() ? QVariant() : QVariant::fromValue(image);
}

} // namespace

// ---------------------------------------------------------------------------
// The tile

ArchivedAttachmentTile::ArchivedAttachmentTile(LibraryReading& reading, Source source, QWidget* parent)
    : QFrame(parent)
    , m_reading(reading)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("attachmentTile"));
    Style::setRole(this, "attachmentTile");
    setMinimumHeight(62);
    setToolTip(L("双击附件卡片打开：") + m_source.fileName);
    setAttribute(Qt::WA_Hover, true);

    auto* row = Widgets::row(10, this);
    Widgets::setPadding(row, 8, 8, 8, 8);

    auto* thumbnailArea = new QFrame(this);
    thumbnailArea->setObjectName(QStringLiteral("attachmentThumbnail"));
    Style::setRole(thumbnailArea, "attachmentThumbnail");
    thumbnailArea->setFixedSize(thumbnailSide, thumbnailSide);
    // Page 0 is the picture or icon and page 1 the spinner. refresh() switches by these numbers,
    // so the order in which the two are added below matters.
    auto* stack = new QStackedLayout(thumbnailArea);
    m_thumbnailLabel = new QLabel(thumbnailArea);
    m_thumbnailLabel->setAlignment(Qt::AlignCenter);
    m_spinner = Widgets::busyIndicator(16, thumbnailArea);
    auto* spinnerHolder = new QWidget(thumbnailArea);
    auto* spinnerLayout = new QVBoxLayout(spinnerHolder);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    stack->addWidget(m_thumbnailLabel);
    stack->addWidget(spinnerHolder);
    row->addWidget(thumbnailArea);

    auto* texts = Widgets::column(3);
    auto* name = Widgets::label(m_source.fileName, "caption");
    name->setObjectName(QStringLiteral("attachmentName"));
    Widgets::setWeight(name, "medium");
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setWordWrap(true);
    // Room for two lines of the name. The tile's tooltip holds the name in full.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    m_status = Widgets::label(QString(), "caption2", "secondary");
    m_status->setObjectName(QStringLiteral("attachmentStatus"));
    texts->addWidget(name);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);

    m_open = new QToolButton(this);
    m_open->setObjectName(QStringLiteral("attachmentOpenButton"));
    m_open->setAutoRaise(true);
    m_open->setToolTip(L("点击打开附件"));
    m_open->setIconSize(QSize(14, 14));
    connect(m_open, &QToolButton::clicked, this, &ArchivedAttachmentTile::openAttachment);
    row->addWidget(m_open);
    // Comes last because refresh() uses the status label, the thumbnail label and the open button,
    // which must all exist by then.
    refresh();
}

QString ArchivedAttachmentTile::statusText() const
{
    switch (m_state) {
    case LoadState::preparing: return L("正在准备附件…");
    // An attachment not yet extracted reads the same as a prepared one, since a double click opens
    // both; the first is just prepared on the way.
    case LoadState::idle:
    case LoadState::ready: return L("双击打开");
    case LoadState::opening: return L("正在打开…");
    case LoadState::failed: return m_error;
    }
    return {};
}

void ArchivedAttachmentTile::setState(LoadState state, const QString& error)
{
    // State and error are both set before the redraw and before the signal, so whoever handles
    // stateChanged() finds the tile up to date.
    m_state = state;
    m_error = error;
    refresh();
    emit stateChanged();
}

void ArchivedAttachmentTile::refresh()
{
    m_status->setText(statusText());
    // Why it failed and what still works is read whole: it wraps, and its
    // tooltip holds it too.
    m_status->setWordWrap(m_state == LoadState::failed);
    m_status->setToolTip(m_state == LoadState::failed ? m_error : QString());
    Widgets::setTone(m_status, m_state == LoadState::failed ? "failure" : "secondary");
    const bool preparing = m_state == LoadState::preparing;
    // The cast relies on the constructor having given the label's parent a QStackedLayout.
    auto* stack = static_cast<QStackedLayout*>(m_thumbnailLabel->parentWidget()->layout());
    // A thumbnail wins over the spinner, which is why prepareAttachment() clears the old one
    // before it sets the preparing state.
    if (!m_thumbnail.isNull()) {
        m_thumbnailLabel->setPixmap(m_thumbnail);
        stack->setCurrentIndex(0);
    } else if (preparing) {
        stack->setCurrentIndex(1);
    } else {
        m_thumbnailLabel->setPixmap(Icons::pixmap(AttachmentRules::iconName(m_source.fileName), 24,
                                                  Style::kindColor(AttachmentRules::iconColor(m_source.fileName)),
                                                  devicePixelRatioF()));
        stack->setCurrentIndex(0);
    }
    const QString symbol = m_state == LoadState::opening ? QStringLiteral("arrow.clockwise")
                                                          : QStringLiteral("arrow.up.right.square");
    // A failed tile looks faint like a preparing one, but its button stays enabled so that another
    // click tries again.
    const double opacity = preparing || m_state == LoadState::failed ? 0.45 : 1.0;
    m_open->setIcon(Icons::icon(symbol, Style::withAlpha(Style::secondaryText(), opacity)));
    m_open->setEnabled(!preparing);
}

void ArchivedAttachmentTile::prepareAttachment(bool thenOpen)
{
    // The file is extracted once per tile. After that a call either opens it or does nothing.
    if (m_fileURL) {
        if (thenOpen)
            openPrepared();
        return;
    }
    // The number is captured by the callbacks below; a later preparation raises it, and answers to
    // the earlier one are then dropped.
    const int generation = ++m_generation;
    m_thumbnail = QPixmap();
    setState(LoadState::preparing);
    ArchivedAttachmentExtractor::Request request{m_source.fileName, m_source.partIndex, m_source.position,
                                                 m_source.archiveRootPath, m_source.emlRelativePath};
    // setAttachments() may delete the tile while the extraction is under way. The pointer turns
    // null then, and the callback returns before it touches anything.
    QPointer<ArchivedAttachmentTile> self(this);
    m_reading.prepareAttachment(request, [self, generation, thenOpen](ArchivedAttachmentExtractor::Prepared prepared) {
        // A newer preparation of this tile has started: this result is not shown.
        if (!self || self->m_generation != generation)
            return;
        if (!prepared.filePath) {
            self->setState(LoadState::failed, prepared.error);
            return;
        }
        // Kept before the thumbnail is made, yet the state stays at preparing until that is done,
        // so a picture prepared for its thumbnail can't be opened in between.
        self->m_fileURL = prepared.filePath;
        // When the user is waiting for the file, it is opened right away without a thumbnail, and
        // the tile goes on showing its icon.
        if (thenOpen) {
            self->setState(LoadState::ready);
            self->openPrepared();
            return;
        }
        if (!AttachmentRules::isPicture(self->m_source.fileName)) {
            self->setState(LoadState::ready);
            return;
        }
        self->m_reading.makeThumbnail(*prepared.filePath, [self, generation](QVariant image) {
            if (!self || self->m_generation != generation)
                return;
            const QImage picture = image.value<QImage>();
            // Without a usable picture the tile still becomes ready, because the file itself was
            // extracted and can be opened.
            if (!picture.isNull()) {
                const qreal ratio = self->devicePixelRatioF();
                // The picture is scaled in device pixels and leaves 3 pixels free on each side of
                // the 44 pixel area. At a ratio of 1.5 that is 38 * 1.5 = 57 pixels, which the
                // pixmap's own ratio brings back to 38 on screen.
                const int side = qRound((thumbnailSide - 6) * ratio);
                QPixmap pixmap = QPixmap::fromImage(picture.scaled(side, side, Qt::KeepAspectRatio,
                                                                   Qt::SmoothTransformation));
                pixmap.setDevicePixelRatio(ratio);
                self->m_thumbnail = pixmap;
            }
            self->setState(LoadState::ready);
        });
    });
}

void ArchivedAttachmentTile::openAttachment()
{
    if (m_state == LoadState::preparing)
        return;
    // After a failed extraction there is no path either, so the same click starts a new attempt.
    if (!m_fileURL) {
        prepareAttachment(true);
        return;
    }
    openPrepared();
}

void ArchivedAttachmentTile::openPrepared()
{
    if (!m_fileURL)
        return;
    QString path = *m_fileURL;
    // Judged by the name together with the first bytes of the extracted file.
    if (AttachmentRules::openSafety(m_source.fileName, LibraryReading::head(path))
        == AttachmentRules::OpenSafety::askFirst) {
        // A launcher, script or program is never handed to the desktop as it
        // is: the desktop might run it.
        auto* box = Widgets::alert(window(), "attachmentRiskAlert", AlertSheet::Icon::warning, L("这个附件可能是程序或脚本"),
                                   L("「%@」可能是程序、脚本或桌面启动器。为了安全，App 不会运行它；可以用纯文本方式查看它的内容。",
                                     m_source.fileName));
        auto* asText = box->addButton(L("以纯文本查看"), AlertSheet::Role::accept);
        box->addButton(L("取消"), AlertSheet::Role::reject);
        QPointer<ArchivedAttachmentTile> self(this);
        // Closing the alert by anything but the plain text button opens nothing and leaves the
        // tile's state as it was. The path is captured by value, since this function has returned
        // by the time the answer comes.
        connect(box, &AlertSheet::finished, this, [self, box, asText, path] {
            if (!self || box->clickedButton() != asText)
                return;
            if (const auto copy = LibraryReading::plainTextCopy(path))
                self->handToDesktop(*copy);
        });
        box->open();
        return;
    }
    handToDesktop(path);
}

void ArchivedAttachmentTile::handToDesktop(const QString& path)
{
    setState(LoadState::opening);
    QPointer<ArchivedAttachmentTile> self(this);
    Platform::workspace().openFile(path, [self, path](bool opened) {
        if (!self)
            return;
        // A desktop without a program for the file says so in the tile, with
        // where the file is; the prepared file stays for another try.
        if (opened)
            self->setState(LoadState::ready);
        else
            self->setState(LoadState::failed, AttachmentRules::noProgramText(self->m_source.fileName, path));
    });
}

void ArchivedAttachmentTile::mouseDoubleClickEvent(QMouseEvent* event)
{
    // While the attachment is being prepared a double click is ignored, as the open button is
    // disabled then.
    if (event->button() == Qt::LeftButton && m_state != LoadState::preparing)
        openAttachment();
    QFrame::mouseDoubleClickEvent(event);
}

void ArchivedAttachmentTile::enterEvent(QEnterEvent* event)
{
    Widgets::setFlag(this, "hovering", true);
    QFrame::enterEvent(event);
}

void ArchivedAttachmentTile::leaveEvent(QEvent* event)
{
    Widgets::setFlag(this, "hovering", false);
    QFrame::leaveEvent(event);
}

// ---------------------------------------------------------------------------
// The footer

AttachmentListFooter::AttachmentListFooter(LibraryReading& reading, QWidget* parent)
    : QFrame(parent)
    , m_reading(reading)
{
    setObjectName(QStringLiteral("attachmentListFooter"));
    Style::setRole(this, "attachmentFooter");
    // Set before this footer has any tile, so the maker is in place when the first picture asks
    // for its thumbnail.
    LibraryReading::setThumbnailMaker(readThumbnail);
    auto* column = Widgets::column(Style::Space::s, this);
    Widgets::setPadding(column, Style::Space::l, 10, Style::Space::l, 10);
    auto* header = Widgets::row(6);
    header->addWidget(Widgets::symbol(QStringLiteral("paperclip"), 12, Style::secondaryText()));
    m_count = Widgets::label(QString(), "caption", "secondary");
    m_count->setObjectName(QStringLiteral("attachmentCount"));
    Widgets::setWeight(m_count, "medium");
    header->addWidget(m_count);
    header->addWidget(Widgets::label(L("· 双击附件卡片打开"), "caption", "tertiary"));
    header->addStretch(1);
    column->addLayout(header);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(Style::Space::s);
    m_grid->setVerticalSpacing(Style::Space::s);
    column->addLayout(m_grid);
}

void AttachmentListFooter::setAttachments(const QStringList& names, const QString& archiveRootPath,
                                          const QString& emlRelativePath, qint64 messageSize)
{
    // The tiles are deleted later, from the event loop, so one that is still handling an event or
    // a signal is not destroyed under its own feet.
    for (ArchivedAttachmentTile* tile : std::as_const(m_tiles))
        tile->deleteLater();
    m_tiles.clear();
    // layoutTiles() works out at least one column, so zero forces it to lay out anew even when the
    // new message has as many attachments as the last.
    m_columns = 0;
    m_count->setText(L("附件（%lld 个）", names.size()));
    // Counts how often a name has come up, to tell attachments of the same name apart. For a.pdf,
    // b.png, a.pdf the number passed is 0, 0, 1, beside the positions 0, 1, 2.
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < names.size(); ++i) {
        ArchivedAttachmentTile::Source source{names.at(i), seen.value(names.at(i)), int(i), archiveRootPath,
                                              emlRelativePath};
        seen[names.at(i)] += 1;
        auto* tile = new ArchivedAttachmentTile(m_reading, source, this);
        m_tiles.append(tile);
        // A message size of zero or less also means no preparation ahead. Such pictures show their
        // icon until opened.
        if (AttachmentRules::isPicture(names.at(i)) && messageSize > 0 && messageSize <= thumbnailMessageBound)
            tile->prepareAttachment();
    }
    layoutTiles();
}

void AttachmentListFooter::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutTiles();
}

void AttachmentListFooter::layoutTiles()
{
    const int available = std::max(width() - 2 * Style::Space::l, minimumTileWidth);
    // n tiles need n widths and n - 1 gaps, so one gap is added to the room before dividing. With
    // gaps of 10 and 800 pixels available, 810 / 270 gives 3 columns, and 3 * 260 + 2 * 10 is
    // exactly 800.
    const int columns = std::max(1, (available + Style::Space::s) / (minimumTileWidth + Style::Space::s));
    // Most steps of a resize change neither the columns nor the number of tiles, and the grid is
    // then left alone.
    if (columns == m_columns && m_grid->count() == m_tiles.size())
        return;
    m_columns = columns;
    // Deletes the layout's items, not the tiles in them, which belong to the footer and are added
    // again below.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    for (qsizetype i = 0; i < m_tiles.size(); ++i)
        m_grid->addWidget(m_tiles.at(i), int(i / columns), int(i % columns));
    for (int c = 0; c < columns; ++c)
        m_grid->setColumnStretch(c, 1);
}
