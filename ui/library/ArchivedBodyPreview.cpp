/*
 * Shows the body text of an archived message, with its quoted history foldable and its attachments
 * below, or a page saying why there is no text. setEntry() starts load(), whose answer fills
 * m_text_; render() then picks the page through shown() and gets the pieces to draw from
 * segments(). Toggles, a new query, indexing progress and changes of the locations lead to
 * render() too, so it has to be cheap to repeat. Two counters sort out late answers: m_generation
 * for loaded texts and m_segmentsRequest for cuts.
 */
#include "ui/library/ArchivedBodyPreview.h"

#include "platform/Localization.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/AttachmentRules.h"
#include "state/library/LibraryReading.h"
#include "state/library/LibraryStore.h"
#include "ui/kit/Components.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/library/AttachmentListFooter.h"
#include "ui/library/HighlightedPlainText.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

ArchivedBodyPreview::ArchivedBodyPreview(LibraryStore& library, const DestinationsStore& destinations, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_destinations(destinations)
    , m_reading(new LibraryReading(library, this))
{
    setObjectName(QStringLiteral("archivedBodyPreview"));
    m_reading->clearStaleAttachmentsOnce();
    auto* column = Widgets::column(0, this);
    column->setContentsMargins(0, 0, 0, 0);

    m_quoteBar = new QFrame(this);
    m_quoteBar->setObjectName(QStringLiteral("quoteBar"));
    Style::setRole(m_quoteBar, "quoteBar");
    auto* bar = Widgets::row(Style::Space::s, m_quoteBar);
    Widgets::setPadding(bar, Style::Space::l, 6, Style::Space::l, 6);
    m_quoteToggle = Widgets::button(QString(), QStringLiteral("chevron.right"), "plain");
    m_quoteToggle->setObjectName(QStringLiteral("quoteToggle"));
    Widgets::setTextStyle(m_quoteToggle, "caption");
    Widgets::setTone(m_quoteToggle, "secondary");
    m_recipientsToggle = Widgets::button(QString(), "link");
    m_recipientsToggle->setObjectName(QStringLiteral("quotedRecipientsToggle"));
    Widgets::setTextStyle(m_recipientsToggle, "caption");
    // The buttons were made without a parent; adding them to the bar's layout gives them to the
    // quote bar.
    bar->addWidget(m_quoteToggle);
    bar->addStretch(1);
    bar->addWidget(m_recipientsToggle);
    connect(m_quoteToggle, &QPushButton::clicked, this, &ArchivedBodyPreview::toggleQuoted);
    connect(m_recipientsToggle, &QPushButton::clicked, this, &ArchivedBodyPreview::toggleQuotedRecipients);
    column->addWidget(m_quoteBar);
    m_quoteDivider = Widgets::divider(this);
    column->addWidget(m_quoteDivider);

    m_content = new QStackedWidget(this);
    m_content->setObjectName(QStringLiteral("bodyContent"));
    m_text = new HighlightedPlainText(m_content);
    m_content->addWidget(m_text);

    m_loadingPage = new QWidget(m_content);
    m_loadingPage->setObjectName(QStringLiteral("bodyLoading"));
    auto* loading = Widgets::column(0, m_loadingPage);
    loading->addStretch(1);
    loading->addWidget(Widgets::busyIndicator(20, m_loadingPage), 0, Qt::AlignCenter);
    loading->addStretch(1);
    m_content->addWidget(m_loadingPage);

    m_connectDrive = new EmptyState(EmptyState::Layout::centred, m_content);
    m_connectDrive->setObjectName(QStringLiteral("bodyConnectDrive"));
    m_connectDrive->setSymbol(QStringLiteral("externaldrive.badge.questionmark"));
    m_connectDrive->setTitle(L("请连接归档盘"));
    m_connectDrive->setText(L("这封邮件的完整文件在 U 盘或外置盘上。连接后 App 会自动准备正文预览。"));
    m_content->addWidget(m_connectDrive);

    m_indexingPage = new QWidget(m_content);
    m_indexingPage->setObjectName(QStringLiteral("bodyIndexing"));
    auto* indexing = Widgets::column(Style::Space::m, m_indexingPage);
    indexing->addStretch(1);
    indexing->addWidget(Widgets::busyIndicator(20, m_indexingPage), 0, Qt::AlignCenter);
    indexing->addWidget(Widgets::label(L("正在准备正文预览"), "headline"), 0, Qt::AlignCenter);
    indexing->addWidget(Widgets::label(L("完整邮件已经在归档库中，稍后会自动显示正文。"), "callout", "secondary"), 0,
                        Qt::AlignCenter);
    indexing->addStretch(1);
    m_content->addWidget(m_indexingPage);

    m_unavailable = new EmptyState(EmptyState::Layout::centred, m_content);
    m_unavailable->setObjectName(QStringLiteral("bodyUnavailable"));
    m_unavailable->setSymbol(QStringLiteral("doc.text.magnifyingglass"));
    m_unavailable->setTitle(L("正文预览暂不可用"));
    m_unavailable->setText(L("完整邮件已保存在归档库。点上方“打开归档邮件”可查看原始邮件。"));
    m_unavailable->button()->setText(L("准备正文预览"));
    m_unavailable->button()->setIcon(Icons::icon(QStringLiteral("text.magnifyingglass")));
    m_unavailable->button()->setObjectName(QStringLiteral("prepareBodyPreviewButton"));
    connect(m_unavailable->button(), &QPushButton::clicked, this, [this] { m_library.rebuildBodyTextIndex(false); });
    m_content->addWidget(m_unavailable);
    column->addWidget(m_content, 1);

    m_footerDivider = Widgets::divider(this);
    column->addWidget(m_footerDivider);
    m_footer = new AttachmentListFooter(*m_reading, this);
    column->addWidget(m_footer);

    // Taken before the first signal, so that a rebuild already running when the preview is made is
    // also noticed when it ends.
    m_wasIndexing = m_library.isIndexingBody();
    connect(&m_library, &LibraryStore::bodyIndexProgressChanged, this, [this] {
        const bool indexing = m_library.isIndexingBody();
        // True just on the step from indexing to not indexing; progress signals during a rebuild
        // only redraw.
        const bool rebuildEnded = m_wasIndexing && !indexing;
        m_wasIndexing = indexing;
        // A rebuild that ended may have prepared this message's text.
        if (rebuildEnded && !m_text_.hasText)
            load();
        else
            render();
    });
    connect(&m_library, &LibraryStore::bodyIndexEpochChanged, this, [this] {
        // Tries again for a message still without text, once per epoch: load() notes the epoch it
        // started with, so a message tried at epoch 4 is loaded again at 5 but not on a second
        // signal for 5.
        if (!m_text_.hasText && !m_loading && m_entry && m_loadedEpoch != m_library.bodyIndexEpoch())
            load();
    });
    // shown() depends on whether the drive is connected, so plugging it in or out can change the
    // page without a new load.
    connect(&m_destinations, &DestinationsStore::archiveLocationsChanged, this, &ArchivedBodyPreview::render);
    render();
}

ArchivedBodyPreview::~ArchivedBodyPreview() = default;

// An entry with the same id just replaces the stored copy: the text isn't loaded again and the
// quoted history stays as the user left it.
void ArchivedBodyPreview::setEntry(const std::optional<ArchivedEntry>& entry)
{
    const QString id = entry ? entry->id() : QString();
    const bool changed = id != (m_entry ? m_entry->id() : QString());
    m_entry = entry;
    if (!changed)
        return;
    if (!entry) {
        // Makes the answer of a load still under way out of date; otherwise it would put the
        // former message's text back into the emptied pane.
        ++m_generation;
        m_text_ = {};
        forgetSegments();
        m_loading = false;
        m_loadedEntryID.clear();
        render();
        return;
    }
    // A new message folds its quoted history again; the text of the one before
    // stays until this one's arrives.
    m_quotedExpanded = false;
    m_quotedRecipientsExpanded = false;
    load();
}

// The cut depends on whether there is a search, not on its words. Going from one word to another
// reuses the segments and changes the highlighting; going from no query to a word can need a new
// cut.
void ArchivedBodyPreview::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    render();
}

// Also used to load the same message again after a rebuild. The generation, the loading flag and
// the epoch are set before render() and before the request, so the pane and any quick answer find
// them in place.
void ArchivedBodyPreview::load()
{
    if (!m_entry)
        return;
    const int generation = ++m_generation;
    m_loading = true;
    m_loadedEntryID = m_entry->id();
    m_loadedEpoch = m_library.bodyIndexEpoch();
    render();
    QPointer<ArchivedBodyPreview> self(this);
    m_reading->loadPreview(m_entry->record, m_entry->locationRootPath,
                           [self, generation](BodyTextSegmentation::PreviewText text) {
                               // A newer load (another message, a rebuild) has started: its answer wins.
                               if (!self || generation != self->m_generation)
                                   return;
                               self->m_text_ = std::move(text);
                               // Needed because SegmentsKey holds how the text is shown but not
                               // which text it is: with equal flags, the segments of the message
                               // before would pass for this one's.
                               self->forgetSegments();
                               self->m_loading = false;
                               self->render();
                           });
}

// The order is the priority. Text wins over everything, so a message can be read with its drive
// unplugged, and an earlier text stays in place of the spinner during a load.
ArchivedBodyPreview::Shown ArchivedBodyPreview::shown() const
{
    if (m_text_.hasText)
        return Shown::text;
    if (m_loading)
        return Shown::loading;
    if (m_entry) {
        const std::optional<ArchiveLocation> location = m_destinations.location(m_entry->locationRootPath);
        // Asks for the drive only for a known, removable location that isn't connected; others go
        // on to the indexing or unavailable page.
        if (location && !location->isConnected && location->kind == ArchiveLocation::Kind::removable)
            return Shown::connectDrive;
    }
    if (m_library.isIndexingBody())
        return Shown::indexing;
    return Shown::unavailable;
}

// Leaves m_quotedRecipientsExpanded as it is, so folding and unfolding the history brings the
// recipients back as they were. A new message resets both.
void ArchivedBodyPreview::toggleQuoted()
{
    m_quotedExpanded = !m_quotedExpanded;
    render();
}

void ArchivedBodyPreview::toggleQuotedRecipients()
{
    m_quotedRecipientsExpanded = !m_quotedRecipientsExpanded;
    render();
}

// Derives the whole pane from the present state and can be called at any time. The quote bar
// appears only when there is text that can be folded, and the recipients toggle only while the
// history is unfolded.
void ArchivedBodyPreview::render()
{
    const bool searching = !m_query.isEmpty();
    const bool collapse = m_text_.hasText && BodyTextSegmentation::canCollapse(m_text_, searching);
    m_quoteBar->setVisible(collapse);
    m_quoteDivider->setVisible(collapse);
    m_quoteToggle->setText(m_quotedExpanded ? L("收起引用的历史邮件") : L("展开引用的历史邮件（含收件人等）"));
    m_quoteToggle->setIcon(Icons::icon(m_quotedExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                       Style::secondaryText()));
    m_recipientsToggle->setVisible(collapse && m_quotedExpanded);
    m_recipientsToggle->setText(m_quotedRecipientsExpanded ? L("折叠收件人") : L("显示完整收件人"));

    switch (shown()) {
    case Shown::text:
        // Without segments yet, the pane keeps what it showed before; the end of the cut calls
        // render() again, which then finds them.
        if (const auto* shown = segments(searching)) {
            m_text->setContent(*shown, m_query);
            m_content->setCurrentWidget(m_text);
        }
        break;
    case Shown::loading: m_content->setCurrentWidget(m_loadingPage); break;
    case Shown::connectDrive: m_content->setCurrentWidget(m_connectDrive); break;
    case Shown::indexing: m_content->setCurrentWidget(m_indexingPage); break;
    case Shown::unavailable: m_content->setCurrentWidget(m_unavailable); break;
    }
    renderAttachments();
}

void ArchivedBodyPreview::renderAttachments()
{
    const QStringList names = m_entry ? AttachmentRules::displayableNames(m_entry->record.attachmentNames) : QStringList();
    m_footerDivider->setVisible(!names.isEmpty());
    m_footer->setVisible(!names.isEmpty());
    // The separators keep different lists apart: "a", "bc" and "ab", "c" would both join to "abc"
    // without them. An entry's key holds at least QChar(2), so it never equals the empty key used
    // for no entry.
    const QString key = m_entry ? m_entry->id() + QChar(2) + names.join(QChar(1)) : QString();
    // Tiles are made again only for another message, never on a redraw.
    if (key == m_attachmentsKey)
        return;
    m_attachmentsKey = key;
    if (m_entry)
        m_footer->setAttachments(names, m_entry->locationRootPath, m_entry->record.emlRelativePath,
                                 m_entry->record.sizeBytes);
    else
        m_footer->setAttachments({}, {}, {});
}

// To be called whenever m_text_ is replaced. Dropping the pending key lets the same view be asked
// for again with the new text, and the higher request number turns away a cut of the old one.
void ArchivedBodyPreview::forgetSegments()
{
    m_segmentsKey.reset();
    m_pendingSegmentsKey.reset();
    ++m_segmentsRequest;
}

// Returns the pieces for the present view, or null while a long cut is under way. The pointer
// leads to m_segments, so it holds only until the next cut replaces the list.
const QList<BodyTextSegmentation::Segment>* ArchivedBodyPreview::segments(bool searching)
{
    // Worked out again only when the text or the way it is shown changed: a
    // long quoted history takes tens of milliseconds to cut, and the pane is
    // drawn again on every progress step of the window.
    const SegmentsKey key{searching, m_quotedExpanded, m_quotedRecipientsExpanded};
    if (m_segmentsKey == key)
        return &m_segments;
    // A text is long by its number of passages, or by the length of its quoted part; the latter
    // counts only while searching or unfolded. Exactly at a limit, the text is still cut right
    // here.
    const bool longCut = m_text_.passages.size() > segmentsOnPoolPassages
        || ((searching || m_quotedExpanded) && BodyTextSegmentation::quotedLength(m_text_) > segmentsOnPoolLength);
    if (!longCut) {
        // Disowns a cut still under way. If a long text was being cut for a search and the query
        // is then cleared, the folded view can be cut here, and the late search result no longer
        // matches the request number.
        m_pendingSegmentsKey.reset();
        ++m_segmentsRequest;
        m_segments = BodyTextSegmentation::previewSegments(m_text_, searching, m_quotedExpanded,
                                                           m_quotedRecipientsExpanded);
        m_segmentsKey = key;
        ++m_segmentBuilds;
        return &m_segments;
    }
    // Repeated renders with the same view wait for the one cut already asked for instead of
    // starting another at each progress step.
    if (m_pendingSegmentsKey != key) {
        m_pendingSegmentsKey = key;
        const int request = ++m_segmentsRequest;
        QPointer<ArchivedBodyPreview> self(this);
        m_reading->cutSegments(m_text_, key.searching, key.quotedExpanded, key.quotedRecipientsExpanded,
                               [self, request, key](QList<BodyTextSegmentation::Segment> segments) {
                                   // Another text or way of showing it was asked for since.
                                   if (!self || request != self->m_segmentsRequest)
                                       return;
                                   self->m_segments = std::move(segments);
                                   self->m_segmentsKey = key;
                                   self->m_pendingSegmentsKey.reset();
                                   ++self->m_segmentBuilds;
                                   // render() asks for the view in force now. If the user has gone
                                   // back to an earlier view meanwhile, the key just stored
                                   // doesn't match and segments() cuts again rather than showing
                                   // the wrong one.
                                   self->render();
                               });
    }
    return nullptr;
}
