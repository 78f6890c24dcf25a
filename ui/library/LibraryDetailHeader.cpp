/*
 * Lays out the header above a message: subject, addresses and a row of facts on the left, the date
 * and the action buttons on the right. The constructor builds the widgets once, empty; `setFacts`,
 * `setOpenButton` and `setMenu` then fill them from values worked out elsewhere, and can be called
 * again at any time. Clicks leave as signals, so no action on the archive is carried out here.
 * RecipientSummary, also defined here, shows an address list as one shortened line or in full, and
 * refits it whenever its width changes.
 */
#include "ui/library/LibraryDetailHeader.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One fixed width for the titles of the sender, To and Cc rows, so that their values start at the
// same x position.
constexpr int labelColumn = 42;

// A label of the facts row with its symbol in front.
QWidget* factItem(const QString& symbol, QLabel** text, QLabel** symbolLabel, QWidget* parent)
{
    // The symbol and its text sit in one item, so a caller can hide both or give both a tooltip
    // through the returned widget. The text label goes out through `text`; `symbolLabel` may be
    // null when the symbol is not going to change.
    auto* item = new QWidget(parent);
    auto* row = Widgets::row(Style::Space::xs, item);
    auto* icon = Widgets::symbol(symbol, 12, Style::secondaryText(), item);
    *text = Widgets::label(QString(), "caption2", "secondary", item);
    row->addWidget(icon);
    row->addWidget(*text);
    if (symbolLabel)
        *symbolLabel = icon;
    return item;
}

// Takes a function instead of a string because the menu is set up once, while the header is still
// empty. The text is fetched when the user picks the item, so it belongs to the message shown at
// that moment.
void addCopyMenu(QLabel* label, const QString& title, std::function<QString()> text)
{
    // Without this policy the label would show its own context menu and not emit the signal used
    // below.
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label, title, text](const QPoint& at) {
        QMenu menu(label);
        QAction* copy = menu.addAction(title);
        // `exec` returns null when the menu is dismissed, so the clipboard is then left as it was.
        if (menu.exec(label->mapToGlobal(at)) == copy)
            QApplication::clipboard()->setText(text());
    });
}

} // namespace

LibraryDetailHeader::LibraryDetailHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("libraryDetailHeader"));
    auto* outer = Widgets::row(14, this);
    Widgets::setPadding(outer, 18, 12, 18, 12);

    auto* titleBlock = Widgets::column(Style::Space::s);
    m_subject = Widgets::label(QString(), "title2", "", this);
    m_subject->setObjectName(QStringLiteral("detailSubject"));
    m_subject->setWordWrap(true);
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With its width hint ignored, a long subject wraps within the pane and does not push it
    // wider.
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Copies from the stored facts and not from the label, whose text is clamped to two lines.
    addCopyMenu(m_subject, L("复制标题"), [this] { return m_facts.subjectTooltip; });
    titleBlock->addWidget(m_subject);

    auto* addresses = Widgets::column(Style::Space::xs);
    addresses->addWidget(addressRow(L("发件人"), &m_sender));
    m_sender->setObjectName(QStringLiteral("detailSender"));
    addCopyMenu(m_sender, LibraryDetailRules::copyItemTitle(L("发件人")), [this] { return m_facts.senderRaw; });

    // Both parts are aligned to the top, unlike in the sender row: an expanded list can take
    // several lines, and its title should stay beside the first.
    const auto recipientRow = [this](const QString& label, RecipientSummary** summary) {
        auto* row = new QWidget(this);
        auto* layout = Widgets::row(Style::Space::s, row);
        auto* title = Widgets::label(label, "caption", "tertiary", row);
        title->setFixedWidth(labelColumn);
        title->setAlignment(Qt::AlignRight | Qt::AlignTop);
        *summary = new RecipientSummary(row);
        layout->addWidget(title, 0, Qt::AlignTop);
        layout->addWidget(*summary, 1);
        return row;
    };
    m_toRow = recipientRow(L("收件人"), &m_to);
    m_to->setObjectName(QStringLiteral("detailTo"));
    m_ccRow = recipientRow(L("抄送"), &m_cc);
    m_cc->setObjectName(QStringLiteral("detailCc"));
    addresses->addWidget(m_toRow);
    addresses->addWidget(m_ccRow);
    titleBlock->addLayout(addresses);

    auto* facts = Widgets::row(6);
    facts->addWidget(factItem(QStringLiteral("mail.stack"), &m_mailbox, nullptr, this));
    facts->addWidget(factItem(QStringLiteral("doc"), &m_size, nullptr, this));
    // The whole item is kept as well as its label, so that `setFacts` can hide the paperclip
    // together with the text.
    m_attachmentsItem = factItem(QStringLiteral("paperclip"), &m_attachments, nullptr, this);
    facts->addWidget(m_attachmentsItem);
    // The only fact whose symbol label is kept, since its symbol and colour change with the state
    // of the location.
    m_locationItem = factItem(QStringLiteral("folder"), &m_location, &m_locationSymbol, this);
    // The location's name takes the rest of the row and is shortened with
    // an ellipsis where the pane is narrow, never cut mid-character.
    static_cast<QBoxLayout*>(m_locationItem->layout())->setStretchFactor(m_location, 1);
    facts->addWidget(m_locationItem, 1);
    facts->addStretch(0);
    m_mailbox->setObjectName(QStringLiteral("detailMailbox"));
    m_size->setObjectName(QStringLiteral("detailSize"));
    m_attachments->setObjectName(QStringLiteral("detailAttachments"));
    m_location->setObjectName(QStringLiteral("detailLocation"));
    titleBlock->addLayout(facts);
    // The left block takes all the spare width; the right column, with stretch 0, stays at the
    // size its date and buttons need.
    outer->addLayout(titleBlock, 1);

    auto* right = Widgets::column(Style::Space::s);
    m_date = Widgets::label(QString(), "caption", "secondary", this);
    m_date->setObjectName(QStringLiteral("detailDate"));
    right->addWidget(m_date, 0, Qt::AlignRight);
    auto* buttons = Widgets::row(Style::Space::s);
    // Hidden until `setOpenButton` asks for it. The open button likewise starts without a text and
    // gets one there.
    m_spinner = Widgets::busyIndicator(14, this);
    m_spinner->hide();
    m_open = Widgets::button(QString(), "small", this);
    m_open->setObjectName(QStringLiteral("libraryOpenButton"));
    connect(m_open, &QPushButton::clicked, this, &LibraryDetailHeader::openRequested);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("libraryMoreButton"));
    m_more->setProperty("twRole", QStringLiteral("plainIcon"));
    m_more->setIcon(Icons::icon(QStringLiteral("ellipsis.circle"), Style::secondaryText()));
    m_more->setIconSize(QSize(18, 18));
    m_more->setToolTip(L("更多操作"));
    // The button has no action of its own, so a plain click opens the menu straight away.
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_more);
    m_menu->setObjectName(QStringLiteral("libraryMoreMenu"));
    // A greyed item's reason is its tooltip.
    m_menu->setToolTipsVisible(true);
    m_locate = m_menu->addAction(Icons::icon(QStringLiteral("envelope.open")), L("在 Mail 中打开原件"));
    m_reveal = m_menu->addAction(Icons::icon(QStringLiteral("folder")), Platform::namingFileManager(L("在 Finder 中显示归档文件")));
    m_menu->addSeparator();
    m_remove = m_menu->addAction(Icons::icon(QStringLiteral("trash"), Style::red()), L("从归档库移除"));
    connect(m_locate, &QAction::triggered, this, &LibraryDetailHeader::locateOriginalRequested);
    connect(m_reveal, &QAction::triggered, this, &LibraryDetailHeader::revealRequested);
    connect(m_remove, &QAction::triggered, this, &LibraryDetailHeader::removeRequested);
    m_more->setMenu(m_menu);
    buttons->addWidget(m_spinner);
    buttons->addWidget(m_open);
    buttons->addWidget(m_more);
    right->addLayout(buttons);
    right->addStretch(1);
    outer->addLayout(right, 0);
}

// Makes a row for a single value that stays on one line, which is why its title can be centred
// vertically. The value label is returned through `value` for `setFacts` to fill.
QWidget* LibraryDetailHeader::addressRow(const QString& label, QLabel** value)
{
    auto* row = new QWidget(this);
    auto* layout = Widgets::row(Style::Space::s, row);
    auto* title = Widgets::label(label, "caption", "tertiary", row);
    title->setFixedWidth(labelColumn);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    *value = Widgets::label(QString(), "caption", "", row);
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    layout->addWidget(*value, 1);
    return row;
}

// Replaces everything the header shows about a message except the open button and the menu.
// `recordID` tells the recipient lists whether this is still the same message.
void LibraryDetailHeader::setFacts(const LibraryDetailRules::HeaderFacts& facts, const QString& recordID)
{
    // The copy menus read this member, so it has to be replaced together with the labels;
    // otherwise they would copy the previous message's values.
    m_facts = facts;
    m_subject->setText(facts.subject);
    // A long subject would push the addresses and the open button down.
    Widgets::setLineClamped(m_subject, 2);
    m_subject->setToolTip(facts.subjectTooltip);
    m_sender->setText(facts.sender);
    // Cut in its middle, a line would keep neither the name nor the address.
    Widgets::setTailElided(m_sender);
    m_sender->setToolTip(facts.senderRaw);
    m_toRow->setVisible(!facts.to.isEmpty());
    // An update with the same `recordID` keeps the list expanded if the user opened it; another
    // record's id folds it again.
    m_to->setRecipients(facts.to, recordID);
    m_ccRow->setVisible(!facts.cc.isEmpty());
    // The Cc list's identity is the record's id, a control character and "cc", so it differs from
    // the identity given to the To list of the same message.
    m_cc->setRecipients(facts.cc, recordID + QChar(0x0001) + QStringLiteral("cc"));
    m_mailbox->setText(facts.mailbox);
    // Set on the parent, which is the item around the label, so that the tooltip also appears over
    // the symbol.
    m_mailbox->parentWidget()->setToolTip(facts.mailboxTooltip);
    m_size->setText(facts.size);
    // An absent value hides the item and also clears its text, so nothing of the previous message
    // stays in the label.
    m_attachmentsItem->setVisible(facts.attachments.has_value());
    m_attachments->setText(facts.attachments.value_or(QString()));
    m_locationItem->setVisible(facts.location.has_value());
    // Without a location the item is already hidden, and its old symbol, text and tooltip can stay
    // until the next location overwrites them.
    if (facts.location) {
        const QColor ink = facts.locationWarning ? Style::orange() : Style::secondaryText();
        Widgets::setSymbol(m_locationSymbol, facts.locationSymbol, 12, ink);
        m_location->setText(*facts.location);
        Widgets::setMiddleElided(m_location);
        Widgets::setTone(m_location, facts.locationWarning ? "warning" : "secondary");
        m_locationItem->setToolTip(facts.locationTooltip);
    }
    m_date->setVisible(facts.date.has_value());
    m_date->setText(facts.date.value_or(QString()));
}

void LibraryDetailHeader::setOpenButton(const LibraryDetailRules::OpenButtonFacts& facts)
{
    m_open->setText(facts.label);
    // An empty symbol sets an empty icon, which removes one left by an earlier state.
    m_open->setIcon(facts.symbol.isEmpty() ? QIcon() : Icons::icon(facts.symbol));
    m_open->setIconSize(QSize(14, 14));
    m_open->setEnabled(facts.enabled);
    m_open->setToolTip(facts.tooltip);
    m_spinner->setVisible(facts.spinner);
}

// Only the locate item is given a reason here; the other two are just enabled or disabled.
void LibraryDetailHeader::setMenu(const LibraryDetailRules::MenuFacts& facts)
{
    m_locate->setEnabled(facts.locateEnabled);
    m_locate->setToolTip(facts.locateReason);
    m_reveal->setEnabled(facts.revealEnabled);
    m_remove->setEnabled(facts.removeEnabled);
}

RecipientSummary::RecipientSummary(QWidget* parent)
    : QWidget(parent)
{
    auto* row = Widgets::row(Style::Space::s, this);
    m_text = Widgets::label(QString(), "caption", "", this);
    m_text->setObjectName(QStringLiteral("recipientText"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The pane gives the text its width; a long address never widens it.
    m_text->setMinimumWidth(20);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's width is set by the layout and can change without this widget's own code
    // running, so its resize events are watched to fit the text again.
    m_text->installEventFilter(this);
    m_toggle = Widgets::button(QString(), "link", this);
    m_toggle->setObjectName(QStringLiteral("recipientToggle"));
    Widgets::setTextStyle(m_toggle, "caption");
    // Only the flag changes here; `refresh` derives the button's title and the text from it.
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        refresh();
    });
    row->addWidget(m_text, 1);
    row->addWidget(m_toggle, 0, Qt::AlignTop);
}

// The identity is compared before it is stored, and the list is folded before `refresh`, so a new
// message does not appear expanded for a moment.
void RecipientSummary::setRecipients(const QStringList& entries, const QString& identity)
{
    if (identity != m_identity)
        m_expanded = false;
    m_identity = identity;
    m_entries = entries;
    refresh();
}

// Gives the full text before it is fitted to the width. Three entries a, b and c read "a" and a
// note of 2 others when folded, and "a，b，c" when expanded. With no entry or just one, the expanded
// flag makes no difference.
QString RecipientSummary::summaryText() const
{
    if (m_entries.isEmpty())
        return QStringLiteral("—");
    if (m_entries.size() == 1)
        return m_entries.first();
    if (m_expanded)
        return m_entries.join(QStringLiteral("，"));
    return m_entries.first() + L("  及其他 %lld 个", static_cast<long long>(m_entries.size() - 1));
}

void RecipientSummary::refresh()
{
    // With fewer than two entries there is nothing to unfold, so the toggle is hidden.
    m_toggle->setVisible(m_entries.size() > 1);
    m_toggle->setText(m_expanded ? L("收起") : L("详细信息"));
    fitText();
}

bool RecipientSummary::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_text && event->type() == QEvent::Resize)
        fitText();
    // The event is only observed: the base class's result is returned, so the label still handles
    // its own resize.
    return QWidget::eventFilter(watched, event);
}

// Starts from the full text each time and not from what the label holds, so a pane that grows
// wider gets back the words cut earlier. Before the layout has given the label a width the full
// text is set, and the first resize then fits it.
void RecipientSummary::fitText()
{
    const QString full = summaryText();
    const int width = m_text->width();
    QString shown = full;
    if (m_expanded) {
        // An expanded list wraps over as many lines as it needs: the line limit passed below is
        // the text's length, and each wrapped line takes up at least one character.
        m_text->setWordWrap(true);
        if (width > 0)
            shown = Widgets::lineClamped(full, m_text->font(), width, int(full.size()));
    } else {
        m_text->setWordWrap(false);
        // Cut in its middle, a line would keep neither the name nor the
        // address; the others are behind "详细信息" and in the tooltip.
        if (width > 0)
            shown = m_text->fontMetrics().elidedText(full, Qt::ElideRight, width);
    }
    // The tooltip is there only when the shown text differs from the full one; otherwise it would
    // just repeat the line.
    m_text->setToolTip(shown == full ? QString() : full);
    // Setting a text can make the layout resize the label, which leads back here through the event
    // filter. Leaving an unchanged text alone lets that come to rest.
    if (m_text->text() != shown)
        m_text->setText(shown);
}
