/*
 * Builds the archiving sheet once and then keeps it in step with the stores. Store signals lead to
 * refresh, which counts the selection and fills the confirmation page, and from there to
 * refreshRun, which picks the page and sets the footer. The count is kept in m_selectedCount, so
 * progress updates can judge the archive button without counting again. A click on that button
 * passes through startArchive to the runs store, whose callback later reports a result to the
 * creator and may open the result sheet, or raises an alert. Since a run can outlast the sheet,
 * that callback holds the view by QPointer.
 */
#include "ui/mainwindow/ArchiveSettingsView.h"

#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ArchiveSheetRules.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "records/CorvaneLogs.h"
#include "state/ArchiveDestination.h"
#include "state/destinations/DestinationsStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanListStore.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// The stores are held by reference, so they must outlive this view: refreshes, clicks and key
// presses all read them. The widgets start with empty texts, and the refresh at the end fills
// them. That call has to stay last, because it touches labels and buttons from both pages and the
// footer without checking that they exist.
ArchiveSettingsView::ArchiveSettingsView(Stores stores, std::function<void()> onDismiss,
                                         std::function<void(const EmailArchiveRunResult&)> onArchiveFinished,
                                         bool compact, QWidget* parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_onDismiss(std::move(onDismiss))
    , m_onArchiveFinished(std::move(onArchiveFinished))
    , m_compact(compact)
{
    setObjectName(QStringLiteral("archiveSettingsView"));
    setMinimumSize(480, 420);
    m_resultSheet = new SheetHost(this, this);
    auto* stack = Widgets::column(0, this);

    auto* header = new QWidget(this);
    auto* headerRow = Widgets::row(Style::Space::m, header);
    Widgets::setPadding(headerRow, Style::Space::xl, Style::Space::l, Style::Space::xl, Style::Space::l);
    headerRow->addWidget(Widgets::symbol(QStringLiteral("archivebox"), 26, Style::secondaryText()));
    auto* titles = Widgets::column(Style::Space::xs);
    titles->addWidget(Widgets::label(L("归档邮件"), "title3"));
    titles->addWidget(Widgets::label(L("导出标准 .eml 副本，不修改 Mail 原件。"), "subheadline", "secondary"));
    // The stretch factor gives the titles all the spare width, which holds the close button
    // against the right edge.
    headerRow->addLayout(titles, 1);
    // The sheet's one close button, where the floating window had its title
    // bar's: it hides the sheet and leaves a run going.
    auto* close = new WindowCloseButton(header);
    close->setObjectName(QStringLiteral("archiveSheetCloseButton"));
    // An empty std::function throws when called, so the callback is tested before each use here.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    headerRow->addWidget(close, 0, Qt::AlignTop);
    stack->addWidget(header);
    stack->addWidget(Widgets::divider(this));

    // Pages are chosen by index in refreshRun: 0 is the confirmation and 1 the archiving view. The
    // order of the two addWidget calls on this stack therefore matters, and a new page belongs
    // after them.
    m_main = new QStackedWidget(this);
    m_main->setObjectName(QStringLiteral("archiveSheetMain"));

    // The confirmation view.
    auto* confirm = new QWidget(m_main);
    confirm->setObjectName(QStringLiteral("compactConfirmView"));
    auto* confirmStack = Widgets::column(Style::Space::m, confirm);
    Widgets::setPadding(confirmStack, 28, 28, 28, 28);
    confirmStack->addStretch(1);
    confirmStack->addWidget(Widgets::symbol(QStringLiteral("archivebox.fill"), 46, Style::accent()), 0, Qt::AlignHCenter);
    m_preparedCount = Widgets::label(QString(), "title2");
    m_preparedCount->setObjectName(QStringLiteral("preparedCount"));
    confirmStack->addWidget(m_preparedCount, 0, Qt::AlignHCenter);
    m_preparedSize = Widgets::label(QString(), "subheadline", "secondary");
    m_preparedSize->setObjectName(QStringLiteral("preparedSize"));
    m_preparedSize->setAlignment(Qt::AlignCenter);
    m_preparedSize->setWordWrap(true);
    confirmStack->addWidget(m_preparedSize);
    auto* destinationRow = Widgets::row(Style::Space::s);
    destinationRow->addStretch(1);
    m_destinationIcon = Widgets::symbol(QStringLiteral("folder"), 16, Style::secondaryText());
    destinationRow->addWidget(m_destinationIcon);
    destinationRow->addWidget(Widgets::label(L("归档到 "), "callout", "secondary"));
    m_destinationName = Widgets::label(QString(), "callout");
    m_destinationName->setObjectName(QStringLiteral("destinationName"));
    Widgets::setWeight(m_destinationName, "medium");
    destinationRow->addWidget(m_destinationName);
    auto* change = Widgets::button(L("更改"), "link", confirm);
    change->setObjectName(QStringLiteral("changeDestinationButton"));
    // Nothing is updated on the spot. A new destination reaches the labels through the
    // destinations store's signals, connected at the end of this constructor.
    connect(change, &QPushButton::clicked, this,
            [this] { StateBridge::chooseTransferDestination(m_stores.destinations, this); });
    destinationRow->addWidget(change);
    destinationRow->addStretch(1);
    confirmStack->addSpacing(Style::Space::s);
    confirmStack->addLayout(destinationRow);
    m_destinationPath = Widgets::label(QString(), "caption2", "tertiary");
    m_destinationPath->setObjectName(QStringLiteral("destinationPath"));
    m_destinationPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_destinationPath->setAlignment(Qt::AlignCenter);
    m_destinationPath->setWordWrap(true);
    m_destinationPath->setContentsMargins(40, Style::Space::xs, 40, 0);
    confirmStack->addWidget(m_destinationPath);
    // Takes up room only while the destinations store gives a reason for refusing the destination;
    // refresh hides it otherwise.
    m_destinationRefusal = Widgets::label(QString(), "callout", "warning");
    m_destinationRefusal->setObjectName(QStringLiteral("destinationRefusal"));
    m_destinationRefusal->setAlignment(Qt::AlignCenter);
    m_destinationRefusal->setWordWrap(true);
    m_destinationRefusal->setContentsMargins(40, Style::Space::xs, 40, 0);
    confirmStack->addWidget(m_destinationRefusal);
    confirmStack->addStretch(1);
    m_main->addWidget(confirm);

    // The archiving view.
    auto* archiving = new QWidget(m_main);
    archiving->setObjectName(QStringLiteral("archivingView"));
    auto* archivingStack = Widgets::column(Style::Space::l, archiving);
    Widgets::setPadding(archivingStack, 40, 40, 40, 40);
    archivingStack->addStretch(1);
    archivingStack->addWidget(Widgets::symbol(QStringLiteral("archivebox"), 44, Style::accent()), 0, Qt::AlignHCenter);
    m_archivingCount = Widgets::label(QString(), "headline");
    m_archivingCount->setObjectName(QStringLiteral("archivingCount"));
    archivingStack->addWidget(m_archivingCount, 0, Qt::AlignHCenter);
    m_archivingBar = new QProgressBar(archiving);
    // The bar counts in thousandths, so it can move in steps finer than one percent. The scale has
    // to match the factor of 1000 in refreshRun.
    m_archivingBar->setRange(0, 1000);
    m_archivingBar->setTextVisible(false);
    m_archivingBar->setMaximumWidth(360);
    m_archivingBar->setMinimumWidth(260);
    archivingStack->addWidget(m_archivingBar, 0, Qt::AlignHCenter);
    // The subject of the message being archived, elided in the middle to the
    // view's width: placed centred, the label got the width a middle-elided
    // label asks for, and showed a lone "…".
    m_archivingSubject = Widgets::label(QString(), "caption", "secondary");
    m_archivingSubject->setObjectName(QStringLiteral("archivingSubject"));
    m_archivingSubject->setAlignment(Qt::AlignCenter);
    archivingStack->addWidget(m_archivingSubject);
    m_archivingDestination = Widgets::label(QString(), "caption", "tertiary");
    archivingStack->addWidget(m_archivingDestination, 0, Qt::AlignHCenter);
    archivingStack->addStretch(1);
    m_main->addWidget(archiving);
    stack->addWidget(m_main, 1);
    stack->addWidget(Widgets::divider(this));

    // The footer.
    m_progressArea = new QWidget(this);
    auto* progressStack = Widgets::column(0, m_progressArea);
    m_progressCard = new EmailArchiveProgressView(m_progressArea);
    auto* progressPad = Widgets::column(0);
    Widgets::setPadding(progressPad, Style::Space::xl, Style::Space::s, Style::Space::xl, Style::Space::s);
    progressPad->addWidget(m_progressCard);
    progressStack->addLayout(progressPad);
    progressStack->addWidget(Widgets::divider(m_progressArea));
    stack->addWidget(m_progressArea);

    auto* buttons = new QWidget(this);
    auto* buttonRow = Widgets::row(Style::Space::m, buttons);
    Widgets::setPadding(buttonRow, Style::Space::xl, Style::Space::m, Style::Space::xl, Style::Space::m);
    buttonRow->addStretch(1);
    m_closeButton = Widgets::button(L("关闭"), "bordered", buttons);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    buttonRow->addWidget(m_closeButton);
    m_cancelButton = Widgets::button(L("取消"), QStringLiteral("stop.circle"), "bordered", buttons);
    m_cancelButton->setObjectName(QStringLiteral("cancelArchiveButton"));
    // The click only passes the request to the store. The page and buttons change back when the
    // store signals that its progress has changed, not here.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { m_stores.runs.cancelEmailArchive(); });
    buttonRow->addWidget(m_cancelButton);
    m_archiveButton = Widgets::button(QString(), QStringLiteral("archivebox.fill"), "primary", buttons);
    m_archiveButton->setObjectName(QStringLiteral("archiveButton"));
    m_archiveButton->setMinimumWidth(156);
    connect(m_archiveButton, &QPushButton::clicked, this, &ArchiveSettingsView::startArchive);
    buttonRow->addWidget(m_archiveButton);
    stack->addWidget(buttons);

    // The size of the selection is worked out over every candidate, which
    // takes a while on a large scan: the changes that can move it are
    // gathered into one refresh per turn of the event loop, and the run's
    // progress, which comes often, updates only the run's own views.
    RunsStore& runs = m_stores.runs;
    DestinationsStore& destinations = m_stores.destinations;
    // The loop deduces a single pointer type from the braces, so only signals with the same
    // signature fit in one list. One with other parameters needs a connect of its own.
    for (auto signal : {&DestinationsStore::transferDestinationURLChanged, &DestinationsStore::archiveLocationsChanged,
                        &DestinationsStore::destinationStatusChanged})
        connect(&destinations, signal, this, &ArchiveSettingsView::scheduleRefresh);
    for (auto signal : {&RunsStore::selectedArchiveMessageIDsChanged, &RunsStore::archiveCandidateCountChanged,
                        &RunsStore::archiveFilterYearsChanged, &RunsStore::transferMaxYearChanged})
        connect(&runs, signal, this, &ArchiveSettingsView::scheduleRefresh);
    // Connected directly, without the gathering that scheduleRefresh does, since refreshRun counts
    // nothing. It also reads again whether a run is active, so this signal is what lets the
    // archive button follow the run between full refreshes.
    connect(&runs, &RunsStore::emailArchiveProgressChanged, this, &ArchiveSettingsView::refreshRun);
    refresh();
}

// The scope is set before the refresh, so the count shown already belongs to it. If the setters
// emit their change signals, those queue a refresh too; the direct call clears the pending flag,
// and the queued one then finds nothing to do.
void ArchiveSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing resets the candidate scope: no newest-year limit, and the
    // years of the message list. The run archives what the user picked: with
    // messages picked, their years stay in scope, or picks outside the list's
    // years would silently drop out of the run.
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] settings window task begin"));
    m_stores.runs.setTransferMaxYear(std::nullopt);
    if (m_stores.runs.selectedArchiveMessageIDs().isEmpty())
        m_stores.runs.setArchiveFilterYears(m_stores.list.filterYears());
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] settings window task end"));
    refresh();
}

void ArchiveSettingsView::keyPressEvent(QKeyEvent* event)
{
    // During a run Escape is not handled here but passed to the base class, which ignores the key
    // and so lets a parent widget see it. With no run it counts as handled even when there is no
    // dismiss callback.
    if (event->key() == Qt::Key_Escape && !m_stores.runs.isArchivingEmails()) {
        if (m_onDismiss)
            m_onDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Folds a burst of changes into one count. If three signals arrive in one turn, the first sets the
// flag and starts a zero timer, the other two return at once, and the timer runs refresh a single
// time. A direct refresh in between clears the flag, which turns the waiting timer into a no-op.
void ArchiveSettingsView::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QPointer<ArchiveSettingsView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_refreshPending)
            self->refresh();
    });
}

// Does the costly part, the count over the selection, and everything on the confirmation page that
// depends on it or on the destination. It ends in refreshRun, so a full refresh never leaves the
// footer behind.
void ArchiveSettingsView::refresh()
{
    // Cleared before anything is read, so a change signalled while this runs schedules another
    // pass instead of being swallowed.
    m_refreshPending = false;
    const auto& destination = m_stores.destinations.transferDestinationURL();
    const bool connected = m_stores.destinations.destinationConnected();
    // Counted in place, as the selection may hold every candidate of a large scan.
    const RunsStore::Totals selected = m_stores.runs.selectedArchiveTotals();
    const QString name = ArchiveSheetRules::destinationName(destination);
    // Must be stored before refreshRun is called below, which decides the archive button's title
    // and state from it.
    m_selectedCount = selected.count;

    m_preparedCount->setText(ArchiveSheetRules::preparedCountText(m_selectedCount));
    m_preparedSize->setText(ArchiveSheetRules::preparedSizeText(selected.bytes));
    const ArchiveDestination::Status& status = m_stores.destinations.destinationStatus();
    const QString symbol
        = ArchiveSheetRules::destinationSymbol(connected, status.cloudName.has_value(), status.onInternalDisk);
    m_destinationName->setText(name);
    const auto fullPath = ArchiveSheetRules::destinationFullPath(destination, m_stores.homeDirectory);
    // With no destination there is no path, and the label is hidden rather than left as an empty
    // line.
    m_destinationPath->setVisible(fullPath.has_value());
    m_destinationPath->setText(fullPath.value_or(QString()));
    const std::optional<QString> refusal = m_stores.destinations.destinationRefusal();
    m_destinationRefusal->setVisible(refusal.has_value());
    m_destinationRefusal->setText(refusal.value_or(QString()));
    // Shape and colour answer different questions. The symbol was chosen without looking at the
    // refusal, so a connected but refused drive keeps its usual shape and only turns orange.
    Widgets::setSymbol(m_destinationIcon, symbol, 16, connected && !refusal ? Style::secondaryText() : Style::orange());
    refreshRun();
}

// Two separate facts steer this. The presence of progress picks the page and the footer, while
// isArchivingEmails only feeds the archive button. If a run is active before it has any progress,
// the confirmation page stays up with its archive button disabled.
void ArchiveSettingsView::refreshRun()
{
    const auto& destination = m_stores.destinations.transferDestinationURL();
    const bool connected = m_stores.destinations.destinationConnected();
    const bool running = m_stores.runs.isArchivingEmails();
    const QString name = ArchiveSheetRules::destinationName(destination);
    const auto& progress = m_stores.runs.emailArchiveProgress();
    m_main->setCurrentIndex(progress ? 1 : 0);
    m_progressArea->setVisible(progress.has_value());
    if (progress) {
        m_archivingCount->setText(ArchiveSheetRules::archivingCountText(progress->completed, progress->total));
        // Clamped first, so a fraction outside 0 to 1 cannot leave the bar's range; the cast then
        // drops the rest. A fraction of 0.4567 gives 456, and 1.2 gives 1000.
        m_archivingBar->setValue(int(std::clamp(progress->fraction(), 0.0, 1.0) * 1000));
        m_archivingSubject->setVisible(progress->currentSubject.has_value());
        m_archivingSubject->setText(progress->currentSubject.value_or(QString()));
        if (progress->currentSubject)
            Widgets::setMiddleElided(m_archivingSubject);
        m_archivingDestination->setText(L("归档到 %@", name));
        m_progressCard->setProgress(*progress);
    }
    // These two are exact opposites, so the footer offers either close or cancel and never both.
    // The header's close button is not touched and stays usable during a run.
    m_closeButton->setVisible(!progress);
    m_cancelButton->setVisible(progress.has_value());

    // Title and enabled state are worked out from the same facts, so the button cannot name one
    // obstacle while being judged by other values.
    const ArchiveSheetRules::ButtonFacts facts {.destination = destination,
                                                .destinationConnected = connected,
                                                .destinationRefused
                                                = m_stores.destinations.destinationRefusal().has_value(),
                                                .selectedCount = m_selectedCount,
                                                .runActive = running};
    m_archiveButton->setText(ArchiveSheetRules::archiveButtonTitle(facts));
    m_archiveButton->setEnabled(!ArchiveSheetRules::archiveButtonDisabled(facts));
}

// Public, so it may be called without a click. The button's enabled state is the gate: it carries
// the verdict of the last refreshRun on destination, selection and active run, and it is also
// false while a parent widget is disabled.
void ArchiveSettingsView::startArchive()
{
    if (!m_archiveButton->isEnabled())
        return;
    QPointer<ArchiveSettingsView> self(this);
    // Copied out of the member so that the lambda owns it. Reached through the view, it would be
    // gone if the view were destroyed during the run, and the creator would never hear of the
    // result.
    auto finished = m_onArchiveFinished;
    m_stores.runs.archiveSelectedEmails([self, finished](RunsStore::RunOutcome outcome) {
        if (outcome.result) {
            // The window may have been closed during the run; the run's end is
            // still reported to the creator.
            if (self)
                self->m_result = outcome.result;
            // This call may hide or even delete the view, which is why self is tested again after
            // it instead of relying on the test above.
            if (finished)
                finished(*outcome.result);
            // The creator closes the window after a run it continues from
            // (every run but a cancelled one); a window still open shows the
            // result.
            if (self && self->isVisible())
                self->presentResult(*outcome.result);
        } else if (self) {
            // A refusal or failure says why; a run without a result and without one says nothing.
            self->showFailure(outcome.error ? outcome.error->description() : QString());
        }
    });
}

// Can be called from outside as well as at the end of a run. The result is remembered first, and a
// second sheet is not opened over one that is already there.
void ArchiveSettingsView::presentResult(const EmailArchiveRunResult& result)
{
    m_result = result;
    if (m_resultSheet->hasSheet())
        return; // one sheet per result
    // Both callbacks can run after this method has returned. They therefore hold the view by
    // QPointer, and the result is captured by value, since the reference passed in may no longer
    // be valid by then. Dismissing the result view closes the sheet through its host, and the
    // first callback empties what result() returns.
    QPointer<ArchiveSettingsView> self(this);
    m_resultSheet->open(L("归档结果"), QSize(ArchiveResultView::sheetWidth, 0), [self] {
        if (self)
            self->m_result.reset();
    }, [self, result]() -> QWidget* {
        return new ArchiveResultView(result, [self] {
            if (self)
                self->m_resultSheet->close();
        });
    });
}

// The alert is built on this view, so startArchive calls this only after checking that the view
// still exists.
void ArchiveSettingsView::showFailure(const QString& text)
{
    auto* alert = Widgets::alert(this, "archiveFailureAlert", AlertSheet::Icon::warning, L("归档失败"), text);
    alert->addButton(L("知道了"), AlertSheet::Role::reject);
    alert->open();
}
