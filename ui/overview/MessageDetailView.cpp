/*
 * Shows the message selected in the scan list, or a placeholder when there is none. computeFacts()
 * gathers what the stores know about the message and its archived copy, and apply() replaces the
 * whole content with what buildContent() makes of those facts. Widgets are not updated one by one,
 * so apply() carries the scroll position and the expanded recipients over when the message is
 * still the same. The actions run through the operations and library stores, whose pending state
 * comes back with the facts and disables the buttons.
 */
#include "ui/overview/MessageDetailView.h"

#include "ui/kit/Components.h"
#include "ui/kit/DetailViews.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/overview/ScanResultsParts.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "platform/Workspace.h"
#include "state/ArchiveRoots.h"
#include "state/CrossStoreOperations.h"
#include "state/destinations/DestinationsStore.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryOpenAction.h"
#include "state/library/LibraryStore.h"
#include "state/scan/ScanStore.h"
#include "state/scan/ScanResultsRules.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The widest the text column gets, in pixels, so that lines stay readable in a wide pane.
constexpr int contentMaxWidth = 920;

void copyToPasteboard(const QString& text)
{
    QApplication::clipboard()->setText(text);
}

// The subject and the date: the date beside the subject while the subject
// keeps room for eight of its characters a line, else under it. At the
// window's smallest size a subject beside the date had room for five, and
// broke inside its words.
class SubjectAndDate final : public QWidget {
public:
    // Starts with the date beside the subject; the first resize corrects this if there is too
    // little room. Both labels are taken over from their former parent by the layout.
    SubjectAndDate(QLabel* subject, QLabel* date, QWidget* parent)
        : QWidget(parent)
        , m_subject(subject)
        , m_date(date)
        , m_box(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        setObjectName(QStringLiteral("detailTitleLine"));
        m_box->setContentsMargins(0, 0, 0, 0);
        m_box->setSpacing(Style::Space::s);
        m_box->addWidget(subject, 1);
        m_box->addWidget(date, 0, Qt::AlignTop);
    }
    bool dateBeside() const { return m_box->direction() == QBoxLayout::LeftToRight; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The subject's own width is not used, since it changes with the direction being chosen.
        // What counts is what the whole line leaves once the date and the gap are taken off.
        const int room = width() - m_date->sizeHint().width() - m_box->spacing();
        // The character measured is a full-width Chinese one, so the limit grows with the
        // subject's font. At 28 px a character the subject needs 224 px: a 300 px line with a 90
        // px date and an 8 px gap leaves 202, and the date goes below.
        const bool beside = room >= m_subject->fontMetrics().horizontalAdvance(QChar(0x6587)) * 8;
        // Most resizes do not cross the limit; returning here spares them a new layout pass.
        if (beside == dateBeside())
            return;
        m_box->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // The alignment has to follow the direction: beside the subject the date stays at the top
        // of a subject of several lines, below it the date stays at the left edge.
        m_box->setAlignment(m_date, beside ? Qt::AlignTop : Qt::AlignLeft);
    }

private:
    QLabel* m_subject;
    QLabel* m_date;
    QBoxLayout* m_box;
};

} // namespace

// m_facts is set up in the initializer list, before any widget exists, while apply() needs the
// stack, the placeholder and the scroll area. For that reason the first update is the last
// statement of the body.
MessageDetailView::MessageDetailView(Stores stores, QWidget* parent)
    : QWidget(parent)
    , m_stores(stores)
    , m_facts(
          this, [this] { return computeFacts(); }, [this](const Facts& facts) { apply(facts); })
{
    setObjectName(QStringLiteral("messageDetailPage"));
    setProperty("twRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = Widgets::column(0, this);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto* placeholder = new EmptyState(EmptyState::Layout::centred, m_stack);
    placeholder->setObjectName(QStringLiteral("detailPlaceholder"));
    placeholder->setSymbol(QStringLiteral("envelope.open"));
    placeholder->setTitle(L("选择一封邮件"));
    placeholder->setText(L("扫描后在列表中选择邮件查看详情。"));
    m_placeholder = placeholder;
    m_stack->addWidget(m_placeholder);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("detailScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // An always visible bar keeps the viewport equally wide for short and long messages, so
    // wrapped text does not break differently once the content outgrows the pane.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // There is no sideways scrolling, so whatever is wider than the pane is cut off. The wrapped
    // and elided labels and the separate button lines in buildContent() exist to stay within it.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack->addWidget(m_scroll);

    // The stores that computeFacts() reads have to be followed here; one that is read but not
    // followed would leave the pane showing old facts after a change.
    for (const QObject* store : stores.scan.stores())
        m_facts.follow(store);
    // The casts give the list's elements one common type, which the loop over a braced list needs.
    for (const QObject* store :
         {static_cast<const QObject*>(&stores.join), static_cast<const QObject*>(&stores.library),
          static_cast<const QObject*>(&stores.destinations), static_cast<const QObject*>(&stores.operations)})
        m_facts.follow(store);
    m_facts.update();
}

// Reads the stores and changes nothing. Facts without a message mean the placeholder; otherwise
// either the fields on the original or those on the archived copy are filled, depending on
// isTransferred.
MessageDetailView::Facts MessageDetailView::computeFacts() const
{
    Facts facts;
    if (!m_stores.scan.list().selectedMessageID())
        return facts;
    // A selected ID does not guarantee a record, so the result is tested again before it is used.
    facts.message = m_stores.scan.list().selectedMessage();
    if (!facts.message)
        return facts;
    facts.isTransferred = m_stores.join.isArchived(*facts.message);
    if (!facts.isTransferred) {
        // Worked out only for a message that is not archived; for an archived one these two fields
        // keep their defaults.
        facts.openInMail = ScanResultsRules::openInMailButton(Platform::hasMailApplication(),
                                                              m_stores.operations.originalMessageFound(*facts.message));
        facts.originalPending = m_stores.operations.originalMessageOpenPending(*facts.message);
    }
    if (facts.isTransferred) {
        // A message can count as archived without an entry being found for it. The location and
        // the pending state then stay unset, and buildContent() leaves the section on the copy
        // out.
        facts.entry = m_stores.operations.archivedEntry(*facts.message);
        if (facts.entry) {
            facts.location = m_stores.destinations.location(facts.entry->locationRootPath);
            // A folder that went since the library was loaded, as the last
            // look at the folders found: its copy cannot be opened until it
            // is back.
            if (facts.location && facts.location->isConnected
                && m_stores.destinations.rootPresent(facts.entry->locationRootPath) == false)
                facts.location->isConnected = false;
            // Disables both buttons of the copy, whichever of the two actions is under way.
            facts.copyPending = m_stores.library.archivedEmailActionPending(facts.entry->id());
        }
    }
    return facts;
}

void MessageDetailView::apply(const Facts& facts)
{
    if (!facts.message) {
        m_stack->setCurrentWidget(m_placeholder);
        // The recipients view lives inside the content deleted next, so the pointer is cleared
        // first and never dangles.
        m_recipients = nullptr;
        // takeWidget() hands ownership to the caller, hence the delete. With no content yet it
        // returns null, which delete accepts.
        delete m_scroll->takeWidget();
        return;
    }
    // Compares with the ID noted at the last build, so this has to come before the ID is
    // overwritten below.
    const bool sameMessage = facts.message->id == m_recipientsMessageID;
    // Read while the old view still exists. The pointer is null for a message without recipients
    // and after the placeholder was shown.
    const bool wasExpanded = sameMessage && m_recipients && m_recipients->isExpanded();
    // A rebuild for the same message, for example when an action on its copy starts or ends, keeps
    // the reader's place; another message starts at 0.
    const int scrolled = sameMessage ? m_scroll->verticalScrollBar()->value() : 0;
    m_recipients = nullptr;
    delete m_scroll->takeWidget();
    // buildContent() also sets m_recipients when the message has recipients. Otherwise the pointer
    // keeps the null given to it above.
    m_scroll->setWidget(buildContent(facts));
    m_recipientsMessageID = facts.message->id;
    if (m_recipients && wasExpanded)
        m_recipients->setExpanded(true);
    m_stack->setCurrentWidget(m_scroll);
    // Set last, after the recipients are expanded again: the bar limits the value to its range,
    // and a position far down needs the full height to be there.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

// Builds the pane from top to bottom as a new widget tree, leaving out sections that have nothing
// to show. The facts are only borrowed for the call, so handlers that run later capture copies of
// what they need.
QWidget* MessageDetailView::buildContent(const Facts& facts)
{
    const MailMessageRecord& message = *facts.message;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("detailContent"));
    page->setProperty("twRole", QStringLiteral("page"));
    auto* frame = Widgets::row(0, page);
    auto* content = new QWidget(page);
    content->setMaximumWidth(contentMaxWidth);
    // The content takes the pane's width up to its maximum; beyond that the spacer takes the rest,
    // which leaves the text at the left.
    frame->addWidget(content, 1);
    frame->addStretch(0);
    auto* stack = Widgets::column(22, content);
    // Sides on the narrower step of the grid: the pane has 300 px at the
    // window's smallest size.
    Widgets::setPadding(stack, Style::Space::xl, 28, Style::Space::xl, 28);

    // 1. Header: subject and date, the tags and the open button.
    auto* header = Widgets::column(12);
    // Wrapped inside a word too where one word is wider than the pane.
    auto* subject = Widgets::wrappingLabel(message.subject, "largeTitle", "", content);
    subject->setObjectName(QStringLiteral("detailSubject"));
    subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // At most three lines, measured in the font the style gives it.
    subject->ensurePolished();
    // A line spacing of 30 px gives a limit of 94 px. Text beyond it is cut off, though the
    // context menu still copies the full subject.
    subject->setMaximumHeight(subject->fontMetrics().lineSpacing() * 3 + 4);
    subject->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(subject, &QWidget::customContextMenuRequested, subject,
            [subject, text = message.subject](const QPoint& at) {
                // Takes the place of the label's standard menu. exec() returns when the menu
                // closes, so it can live on the stack.
                QMenu menu(subject);
                menu.addAction(L("复制标题"), [text] { copyToPasteboard(text); });
                menu.exec(subject->mapToGlobal(at));
            });
    auto* date = Widgets::label(message.formattedDate(), "subheadline", "secondary", content);
    date->setObjectName(QStringLiteral("detailDate"));
    header->addWidget(new SubjectAndDate(subject, date, content));
    auto* tags = Widgets::row(Style::Space::s);
    for (const ScanResultsRules::Tag& tag : ScanResultsRules::detailTags(message, facts.isTransferred)) {
        auto* label = new TagLabel(tag.text, tag.symbol, {}, content);
        label->setObjectName(QStringLiteral("detailTag"));
        tags->addWidget(label);
    }
    tags->addStretch(1);
    header->addLayout(tags);
    // On a line of its own: beside the tags it made the pane wider than the
    // window's smallest size leaves it, and the pane's right part was cut off.
    if (ScanResultsRules::offersOpenInMail(facts.isTransferred, true)) {
        auto* actions = Widgets::row(Style::Space::s);
        auto* open = Widgets::button(L("在 Mail 中打开"), QStringLiteral("envelope.open"), "bordered", content);
        open->setObjectName(QStringLiteral("openInMailButton"));
        open->setToolTip(L("在 Apple Mail 中打开这封邮件"));
        // Captures the whole record by value, so the click opens the message this button was built
        // for even if the selection has moved on.
        connect(open, &QPushButton::clicked, this,
                [this, message] { m_stores.operations.openOriginalMessage(message); });
        actions->addWidget(open, 0, Qt::AlignTop);
        // Where it cannot work it stays in its place, disabled, and says why;
        // while the file is being handed over it waits, so a second click
        // opens nothing twice.
        open->setEnabled(facts.openInMail.enabled && !facts.originalPending);
        // The reason is given as tooltip and as visible text. While only the hand-over is pending
        // the reason can be empty, and the button is then disabled without a text beside it.
        if (!facts.openInMail.reason.isEmpty()) {
            open->setToolTip(facts.openInMail.reason);
            auto* reason = Widgets::wrappingLabel(facts.openInMail.reason, "caption", "secondary", content);
            reason->setObjectName(QStringLiteral("openInMailReason"));
            actions->addWidget(reason, 1);
        } else {
            actions->addStretch(1);
        }
        header->addLayout(actions);
    }
    stack->addLayout(header);

    // 2. The message's information.
    auto* info = new DetailSection(L("邮件信息"), QStringLiteral("info.circle"), content);
    info->setObjectName(QStringLiteral("detailInfoSection"));
    info->content()->addWidget(new DetailLine(L("发件人"), message.sender, info));
    // The recipients come as one text and are split here; when nothing results, the caption is
    // left out together with the list.
    const QStringList recipients = MailRecipientSummaryView::parse(message.recipients);
    if (!recipients.isEmpty()) {
        auto* block = Widgets::column(Style::Space::xs);
        auto* caption = Widgets::label(L("收件人"), "caption", "secondary", info);
        Widgets::setWeight(caption, "semibold");
        block->addWidget(caption);
        m_recipients = new MailRecipientSummaryView(info);
        m_recipients->setRecipients(recipients);
        block->addWidget(m_recipients);
        info->content()->addLayout(block);
    }
    auto* where = new DetailLine(L("原文位置"), message.fileURL, info);
    where->setObjectName(QStringLiteral("detailFileLine"));
    info->content()->addWidget(where);
    stack->addWidget(info);

    // 3. Attachments.
    if (!message.attachments.isEmpty()) {
        auto* section = new DetailSection(ScanResultsRules::attachmentsTitle(message.attachments.size()),
                                          QStringLiteral("paperclip"), content);
        section->setObjectName(QStringLiteral("detailAttachmentsSection"));
        // The rows bring 8 px of padding above and below, so the section's own spacing would only
        // add to it.
        section->content()->setSpacing(0);
        for (const MailAttachmentRecord& attachment : message.attachments) {
            auto* row = Widgets::row(12);
            Widgets::setPadding(row, 0, 8, 0, 8);
            auto* symbol = Widgets::symbol(ScanResultsRules::attachmentIcon(attachment.fileName), 16,
                                           Style::secondaryText(), section);
            symbol->setFixedWidth(24);
            row->addWidget(symbol);
            auto* name = Widgets::label(attachment.fileName, "body", "", section);
            Widgets::setWeight(name, "medium");
            // Cutting in the middle keeps the end of a file name visible, and with it the
            // extension.
            Widgets::setMiddleElided(name);
            name->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(name, 1);
            row->addSpacing(8);
            row->addWidget(Widgets::label(attachment.displaySize(), "caption", "secondary", section));
            section->content()->addLayout(row);
        }
        stack->addWidget(section);
    }

    // 4. The archived copy.
    if (facts.isTransferred && facts.entry) {
        // Gets the location even when it is not set, and settles symbol, name, reachability and
        // note in one place, so that the parts below agree with each other.
        const ScanResultsRules::ArchivedCopyFacts copy = ScanResultsRules::archivedCopy(facts.location);
        auto* section = new DetailSection(L("归档邮件"), copy.symbol, content);
        section->setObjectName(QStringLiteral("detailArchivedSection"));
        if (copy.locationName) {
            auto* line = Widgets::row(Style::Space::xs + 2);
            // An unreachable location is set apart twice, by the symbol's color and by the tone of
            // its name.
            const QColor color = copy.reachable ? Style::secondaryText() : Style::orange();
            line->addWidget(Widgets::symbol(copy.symbol, 14, color, section));
            auto* name = Widgets::label(*copy.locationName, "subheadline", copy.reachable ? "secondary" : "warning", section);
            name->setObjectName(QStringLiteral("archivedLocationName"));
            line->addWidget(name);
            line->addStretch(1);
            section->content()->addLayout(line);
        }
        auto* buttons = Widgets::row(10);
        auto* openCopy = Widgets::button(L("打开归档邮件"), QStringLiteral("envelope.open"), "bordered", section);
        openCopy->setObjectName(QStringLiteral("openArchivedButton"));
        auto* reveal = Widgets::button(Platform::namingFileManager(L("在 Finder 中显示")), QStringLiteral("folder"), "bordered", section);
        reveal->setObjectName(QStringLiteral("revealArchivedButton"));
        // Opening and revealing share one pending state, so neither can be started while the other
        // is running for this copy.
        openCopy->setEnabled(copy.reachable && !facts.copyPending);
        reveal->setEnabled(copy.reachable && !facts.copyPending);
        // A copy for the two handlers, which outlive the facts passed to this call.
        const ArchivedEntry entry = *facts.entry;
        connect(openCopy, &QPushButton::clicked, this, [this, entry] { openArchivedCopy(entry); });
        connect(reveal, &QPushButton::clicked, this, [this, entry] { revealArchivedCopy(entry); });
        // A line each: side by side, with the file manager's longer name on
        // Linux, they are wider than the pane at the window's smallest size.
        buttons->addWidget(openCopy);
        buttons->addStretch(1);
        section->content()->addLayout(buttons);
        auto* revealLine = Widgets::row(10);
        revealLine->addWidget(reveal);
        revealLine->addStretch(1);
        section->content()->addLayout(revealLine);
        // Three cases: no note, an unreachable copy with a warning symbol and tone, and any other
        // note as quiet text without a symbol.
        if (copy.note != ScanResultsRules::ArchivedCopyFacts::Note::none) {
            const bool warning = copy.note == ScanResultsRules::ArchivedCopyFacts::Note::unreachable;
            auto* note = Widgets::row(Style::Space::xs + 2);
            if (warning)
                note->addWidget(Widgets::symbol(QStringLiteral("exclamationmark.triangle"), 12, Style::orange(), section),
                                0, Qt::AlignTop);
            auto* text = Widgets::label(copy.noteText, "caption", warning ? "warning" : "tertiary", section);
            text->setObjectName(QStringLiteral("archivedNote"));
            text->setWordWrap(true);
            note->addWidget(text, 1);
            section->content()->addLayout(note);
        }
        stack->addWidget(section);
    }

    // 5. Hints on finding the message in the mail client.
    if (message.hasMailVisibilityHints())
        stack->addWidget(new MailHintSection(ScanResultsRules::mailVisibilityHints(message, facts.isTransferred), content));

    // 6. The body preview.
    auto* preview = new DetailSection(L("正文预览"), QStringLiteral("text.alignleft"), content);
    preview->setObjectName(QStringLiteral("detailPreviewSection"));
    auto* body = Widgets::label(message.preview, "body", "secondary", preview);
    body->setObjectName(QStringLiteral("detailPreview"));
    body->setWordWrap(true);
    // Set explicitly because a label by default guesses the format, and a preview that looks like
    // HTML would be rendered as markup instead of shown as written.
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview->content()->addWidget(body);
    stack->addWidget(preview);
    // Takes the height left over when the content is shorter than the pane, so the sections are
    // not spread apart.
    stack->addStretch(1);
    return page;
}

// The library's way: a copy in a cloud folder is made local first, and
// whatever the desktop could not do is said in the window with where the
// file is.
void MessageDetailView::openArchivedCopy(const ArchivedEntry& entry)
{
    // The button's state dates from the last build, so the store is asked again at the click
    // itself.
    if (m_stores.library.archivedEmailActionPending(entry.id()))
        return;
    // The answer may find the view gone; the guarded pointer is null then, and no alert is shown.
    QPointer<MessageDetailView> self(this);
    // Path and provider name are worked out now and captured by value, so the callback depends on
    // neither the entry nor the stores.
    const QString path = LibraryStore::archivedEmailURL(entry.record, entry.locationRootPath);
    const std::optional<QString> cloudName = ArchiveRoots::cloudProviderName(entry.locationRootPath);
    // An empty failure means the copy was opened, and nothing is said.
    m_stores.library.openArchivedEmail(entry, [self, cloudName, path](auto failure) {
        if (self && failure)
            Widgets::errorAlert(self, "openArchiveErrorAlert", LibraryOpenAction::openErrorTitle(),
                                LibraryOpenAction::openErrorText(*failure, cloudName, path));
    });
}

void MessageDetailView::revealArchivedCopy(const ArchivedEntry& entry)
{
    // The same pending test as for opening, on the same entry ID, so the two actions also exclude
    // each other here.
    if (m_stores.library.archivedEmailActionPending(entry.id()))
        return;
    QPointer<MessageDetailView> self(this);
    const QString path = LibraryStore::archivedEmailURL(entry.record, entry.locationRootPath);
    // The answer is a plain yes or no, so unlike after a failed opening the text has only the path
    // to go by.
    m_stores.library.revealArchivedEmail(entry, [self, path](bool shown) {
        if (self && !shown)
            Widgets::errorAlert(self, "revealArchiveErrorAlert", LibraryOpenAction::revealErrorTitle(),
                                LibraryOpenAction::revealErrorText(path));
    });
}
