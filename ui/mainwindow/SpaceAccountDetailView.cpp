/*
 * Builds one account's sheet from a header, an optional notice, a sender list and a footer, with
 * SpaceSendersModel as the one holder of the ticks. A click or Space in the list calls the model's
 * toggle; its selectionChanged signal then runs showSelection, which rewrites the footer from the
 * model. The button turns the ticked sender keys into message ids through the callback given at
 * construction and emits them. Closing is only asked for by signal, so the owner has to act on it.
 */
#include "ui/mainwindow/SpaceAccountDetailView.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "state/scan/SpaceSendersModel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Keyboard.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/mainwindow/SpaceReclaimRules.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

namespace {

// Header, notice and footer use this padding too, so their edges line up with the rows' content.
constexpr int rowPadding = Style::Space::l;
constexpr int checkSize = 18;
// Where a row's texts begin; the divider under a row starts there too.
constexpr int textInset = rowPadding + checkSize + 11;

// A sender row: the tick (only where senders can be ticked), the name over
// its message count, and the size at the end. Every row is as high as the
// others.
class SenderDelegate final : public QStyledItemDelegate {
public:
    // The inset is settled once for all rows: without ticks the texts start at the row padding,
    // with ticks 29 pixels further in (18 for the tick and 11 after it).
    SenderDelegate(bool ticks, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_ticks(ticks)
        , m_textInset(ticks ? textInset : rowPadding)
    {
    }

    // The height must match what paint() lays out: 9 above, the name, 1 between, the count, 9
    // below. With font heights of 16 and 13 that makes 48. It ignores the index, which the list's
    // uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        const QFontMetrics name(RowPaint::font(RowPaint::Text::subheadline));
        const QFontMetrics count(RowPaint::font(RowPaint::Text::caption));
        return {200, 9 + name.height() + 1 + count.height() + 9};
    }

    // The list ticks on a click anywhere on the row; the default handling of
    // a click on the tick itself would tick a second time.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        return false;
    }

    // The size is measured first and takes the right end; the name and count get the width left
    // over, so a long name gives way and the size stays whole.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The painter is shared by the rows, so the font and pen set here must not leak into the
        // next one.
        painter->save();
        const QRect row = option.rect;
        if (option.state & QStyle::State_MouseOver)
            RowPaint::hover(painter, row);
        if (m_ticks) {
            // Any value but Checked, a missing one included, draws the empty square.
            const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
            const QPixmap tick = ticked
                ? Icons::pixmap(QStringLiteral("checkmark.square.fill"), checkSize, Style::accent())
                : Icons::pixmap(QStringLiteral("square"), checkSize, Style::secondaryText());
            // The 1 makes up for QRect::center() rounding down: in a row 48 high starting at 0 the
            // centre is 23, so the tick starts at 23 - 9 + 1 = 15 and leaves 15 pixels above and
            // below.
            painter->drawPixmap(
                QRect(row.left() + rowPadding, row.center().y() - checkSize / 2 + 1, checkSize, checkSize), tick);
        }

        const QFont sizeFont = RowPaint::font(RowPaint::Text::subheadline);
        const QString size = index.data(SpaceSendersModel::BytesTextRole).toString();
        const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
        const QRect sizeRect(row.right() - rowPadding - sizeWidth, row.top(), sizeWidth, row.height());
        painter->setFont(sizeFont);
        painter->setPen(Style::secondaryText());
        painter->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignRight, size);

        const int textRight = sizeRect.left() - Style::Space::s;
        // In a very narrow row the size may reach past the inset; the clamp keeps the width from
        // going negative.
        const int textWidth = std::max(0, textRight - (row.left() + m_textInset));
        const QFont nameFont = RowPaint::font(RowPaint::Text::subheadline);
        const QFont countFont = RowPaint::font(RowPaint::Text::caption);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics countMetrics(countFont);
        // Centres the two lines as one block. At the height from sizeHint(), 48 with fonts of 16
        // and 13, this gives (48 - 16 - 1 - 13) / 2 = 9, the same margin as there.
        const int top = row.top() + (row.height() - nameMetrics.height() - 1 - countMetrics.height()) / 2;
        painter->setFont(nameFont);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(row.left() + m_textInset, top, textWidth, nameMetrics.height()),
                          Qt::AlignVCenter | Qt::AlignLeft,
                          nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth));
        painter->setFont(countFont);
        painter->setPen(Style::secondaryText());
        painter->drawText(
            QRect(row.left() + m_textInset, top + nameMetrics.height() + 1, textWidth, countMetrics.height()),
            Qt::AlignVCenter | Qt::AlignLeft, index.data(SpaceSendersModel::CountTextRole).toString());
        // A QRect's bottom is its last pixel line, so this strip lies inside the row and the next
        // row does not paint over it.
        RowPaint::dividerAbove(painter, QRect(row.left(), row.bottom(), row.width(), 1), m_textInset);
        painter->restore();
    }

private:
    bool m_ticks;
    int m_textInset;
};

// The sender list: where senders can be ticked, a click anywhere on a row,
// or Space on the current row, ticks or unticks that sender.
class SenderList final : public QListView {
public:
    SenderList(SpaceSendersModel* senders, bool ticks)
        : m_senders(senders)
        , m_ticks(ticks)
    {
        // The view does not take ownership of the model; the sheet is its parent.
        setModel(senders);
        if (m_ticks)
            connect(this, &QListView::clicked, this,
                    [this](const QModelIndex& index) { m_senders->toggle(index.row()); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Space is used up here so that the base class does not act on it as well. Other keys,
        // such as the arrows that move the current row, go on to the base class, as does Space
        // when no row is current.
        if (m_ticks && event->key() == Qt::Key_Space && currentIndex().isValid()) {
            m_senders->toggle(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    SpaceSendersModel* m_senders;
    bool m_ticks;
};

} // namespace

// The account and the lookup are moved into members first, so the body must read m_account, not
// the emptied parameter. allArchived and partial are not kept: they fix the sheet's form once, and
// a change needs a new sheet.
SpaceAccountDetailView::SpaceAccountDetailView(SpaceAccountUsage account, MessageIDs messageIDs, bool allArchived,
                                               qint64 partial, QWidget* parent)
    : QWidget(parent)
    , m_account(std::move(account))
    , m_messageIDs(std::move(messageIDs))
{
    setObjectName(QStringLiteral("spaceAccountDetail"));
    setMinimumSize(460, 460);
    m_senders = new SpaceSendersModel(m_account.topSenders, this);

    auto* column = Widgets::column(0, this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* header = Widgets::row(Style::Space::s);
    Widgets::setPadding(header, rowPadding, Style::Space::m, rowPadding, Style::Space::m);
    // The account's name and its figures read as one title: closer than the grid's smallest step.
    constexpr int titleLineGap = 2;
    auto* titles = Widgets::column(titleLineGap);
    auto* name = Widgets::label(m_account.accountName, "headline");
    name->setObjectName(QStringLiteral("spaceDetailAccountName"));
    Widgets::setMiddleElided(name);
    titles->addWidget(name);
    const bool onMac = Platform::hasMailApplication();
    auto* subtitle = Widgets::label(
        SpaceReclaimRules::detailSubtitle(m_account.localBytes, allArchived, onMac, partial), "caption", "secondary");
    subtitle->setObjectName(QStringLiteral("spaceDetailSubtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = new WindowCloseButton;
    connect(close, &QAbstractButton::clicked, this, &SpaceAccountDetailView::closeRequested);
    // Escape and the close button end in the same signal, so the owner has one path to handle.
    Keyboard::closeOnEscape(this, [this] { emit closeRequested(); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    if (SpaceReclaimRules::showsServerSplit(m_account)) {
        auto* noticeArea = new QWidget;
        noticeArea->setObjectName(QStringLiteral("spaceDetailNotice"));
        auto* notice = Widgets::row(Style::Space::xs, noticeArea);
        Widgets::setPadding(notice, rowPadding, 0, rowPadding, Style::Space::s);
        notice->addWidget(Widgets::symbol(QStringLiteral("info.circle"), 12, Style::secondaryText()), 0, Qt::AlignTop);
        auto* text = Widgets::label(SpaceReclaimRules::detailNotice(onMac), "caption", "secondary");
        text->setWordWrap(true);
        notice->addWidget(text, 1);
        column->addWidget(noticeArea);
    }
    column->addWidget(Widgets::divider());

    // Nothing left to archive: the senders are listed for their room alone.
    m_list = new SenderList(m_senders, !allArchived);
    m_list->setObjectName(QStringLiteral("spaceSenderList"));
    // The delegate gets the same flag as the list, so a tick is drawn exactly where a click can
    // change it. The list is its parent because a view does not own its delegate.
    m_list->setItemDelegate(new SenderDelegate(!allArchived, m_list));
    // Lets the view measure one row and use that size for the rest, which holds only while
    // sizeHint() does not depend on the index.
    m_list->setUniformItemSizes(true);
    // Together with the viewport's hover attribute below, this keeps the row under the pointer up
    // to date for the tint drawn in paint().
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Ticks live in the model, not in the view's selection. The current row still moves without a
    // selection, so Space keeps working.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAttribute(Qt::WA_Hover, true);
    column->addWidget(m_list, 1);
    column->addWidget(Widgets::divider());

    auto* footer = Widgets::row(Style::Space::s);
    Widgets::setPadding(footer, rowPadding, Style::Space::m, rowPadding, Style::Space::m);
    // This branch leaves m_summary and m_backup null and returns before selectionChanged is
    // connected. showSelection() uses both without a check, so it must not be reached in this
    // mode.
    if (allArchived) {
        auto* note = Widgets::label(SpaceReclaimRules::allArchivedNote(partial, onMac), "subheadline", "secondary");
        note->setObjectName(QStringLiteral("spaceAllArchivedNote"));
        note->setWordWrap(true);
        footer->addWidget(note, 1);
        column->addLayout(footer);
        return;
    }
    m_summary = Widgets::label(QString(), "subheadline", "secondary");
    m_summary->setObjectName(QStringLiteral("spaceSelectionSummary"));
    footer->addWidget(m_summary);
    footer->addStretch(1);
    m_backup = Widgets::button(L("备份选中"), QStringLiteral("archivebox"), "primary");
    m_backup->setObjectName(QStringLiteral("spaceBackupButton"));
    connect(m_backup, &QPushButton::clicked, this, [this] {
        if (m_senders->selected().isEmpty())
            return;
        // The receiver may close the sheet while this signal is being delivered, so it stays the
        // last statement and no member is touched after it.
        emit backupRequested(SpaceReclaimRules::selectedMessageIDs(m_senders->selected(), m_messageIDs));
    });
    footer->addWidget(m_backup);
    column->addLayout(footer);

    // The first call is made by hand, since no tick has changed yet; without it the summary would
    // be blank and the button enabled with nothing ticked.
    connect(m_senders, &SpaceSendersModel::selectionChanged, this, &SpaceAccountDetailView::showSelection);
    showSelection();
}

// Hands on the model's own set, so a caller that needs it after the sheet is gone should copy it.
const QSet<QString>& SpaceAccountDetailView::selected() const
{
    return m_senders->selected();
}

qint64 SpaceAccountDetailView::selectedBytes() const
{
    return m_senders->selectedBytes();
}

// Reads the whole state from the model instead of tracking single ticks, so it can be run again at
// any time.
void SpaceAccountDetailView::showSelection()
{
    m_summary->setText(SpaceReclaimRules::selectionSummary(m_senders->selected().size(), m_senders->selectedBytes()));
    m_backup->setEnabled(!m_senders->selected().isEmpty());
}
