/*
 * Shows an archive run in two stages: a card that is updated while the run goes on, and a summary
 * built once from its result. The card is created empty and filled by each setProgress() call. The
 * summary stacks a header, figure tiles, optional failure and warning sections and a footer. Its
 * close button, its done button and Escape all end in dismiss(), which leaves the closing to the
 * callback it was given.
 */
#include "ui/mainwindow/ArchiveProgressViews.h"

#include "ui/mainwindow/ArchiveSheetRules.h"
#include "ui/kit/Style.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

EmailArchiveProgressView::EmailArchiveProgressView(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("emailArchiveProgressView"));
    setProperty("twRole", QStringLiteral("progressCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::s, this);
    Widgets::setPadding(stack, Style::Space::s, Style::Space::s, Style::Space::s, Style::Space::s);
    auto* top = Widgets::row(Style::Space::s);
    top->addWidget(Widgets::busyIndicator(14, this));
    m_status = Widgets::label(QString(), "caption");
    Widgets::setWeight(m_status, "medium");
    m_status->setObjectName(QStringLiteral("progressStatus"));
    // The stretch gives the status all spare width, which keeps the count at the right edge.
    top->addWidget(m_status, 1);
    m_count = Widgets::label(QString(), "caption", "secondary");
    m_count->setObjectName(QStringLiteral("progressCount"));
    top->addWidget(m_count);
    stack->addLayout(top);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    // A thousand steps let the bar move by a tenth of a percent. setProgress() scales to the same
    // number, so both must change together.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    stack->addWidget(m_bar);
    m_subject = Widgets::label(QString(), "caption2", "secondary");
    m_subject->setObjectName(QStringLiteral("progressSubject"));
    stack->addWidget(m_subject);
}

void EmailArchiveProgressView::setProgress(const EmailArchiveProgress& progress)
{
    m_status->setText(progress.statusText);
    m_count->setText(ArchiveSheetRules::progressCountText(progress.completed, progress.total));
    // The fraction is clamped first, so 1.2 fills the bar at 1000 instead of passing a value
    // outside its range, which QProgressBar would ignore. The conversion cuts off decimals: 0.4567
    // gives 456.
    m_bar->setValue(int(std::clamp(progress.fraction(), 0.0, 1.0) * 1000));
    // Without a current subject the label is hidden and keeps its old text, which is replaced
    // before it is shown with a new one.
    m_subject->setVisible(progress.currentSubject.has_value());
    if (progress.currentSubject) {
        m_subject->setText(*progress.currentSubject);
        Widgets::setMiddleElided(m_subject);
    }
}

// Reads the result only while building and does not keep it, so the caller may discard it
// afterwards; a changed result needs a new view.
ArchiveResultView::ArchiveResultView(const EmailArchiveRunResult& result, std::function<void()> onDismiss,
                                     QWidget* parent)
    : QWidget(parent)
    , m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("archiveResultView"));
    setWindowTitle(result.wasCancelled ? L("归档已取消") : L("归档完成"));
    setFixedWidth(sheetWidth);
    // The spacing is zero because each section brings its own padding, with dividers set between
    // them.
    auto* stack = Widgets::column(0, this);
    // Either a failed message or an index that could not be saved counts as a failure. A cancelled
    // run alone does not: it changes the titles but keeps the green symbol.
    const bool failures = result.failedCount >= 1 || result.indexSaveFailure.has_value();

    auto* header = new QWidget(this);
    auto* headerRow = Widgets::row(Style::Space::m, header);
    Widgets::setPadding(headerRow, Style::Space::xl, Style::Space::xl, Style::Space::xl, Style::Space::xl);
    headerRow->addWidget(Widgets::symbol(QStringLiteral("checkmark.circle.fill"), 26, failures ? Style::orange() : Style::green()));
    auto* titles = Widgets::column(Style::Space::xs);
    auto* title = Widgets::label(result.wasCancelled ? L("归档已取消") : L("归档完成"), "title3");
    title->setObjectName(QStringLiteral("resultTitle"));
    titles->addWidget(title);
    titles->addWidget(Widgets::label(L("完整邮件已只读备份为 .eml，Mail 未被改动。"), "subheadline", "secondary"));
    auto* figures = Widgets::label(ArchiveSheetRules::runFiguresText(result) + L("。"), "subheadline");
    figures->setObjectName(QStringLiteral("resultFigures"));
    // The view has a fixed width, so a long line of figures must wrap rather than widen it.
    figures->setWordWrap(true);
    titles->addWidget(figures);
    headerRow->addLayout(titles, 1);
    auto* close = new WindowCloseButton(header);
    connect(close, &QAbstractButton::clicked, this, &ArchiveResultView::dismiss);
    headerRow->addWidget(close, 0, Qt::AlignTop);
    stack->addWidget(header);
    stack->addWidget(Widgets::divider(this));

    auto* tiles = new QWidget(this);
    auto* grid = new QGridLayout(tiles);
    grid->setSpacing(Style::Space::m);
    grid->setContentsMargins(Style::Space::xl, Style::Space::xl, Style::Space::xl, Style::Space::xl);
    grid->addWidget(new ResultMetricTile(CorvaneFormatters::groupedCount(result.archivedCount), L("已归档邮件"), QStringLiteral("archivebox.fill"), Style::green()), 0, 0);
    grid->addWidget(new ResultMetricTile(CorvaneFormatters::byteCount(result.archivedBytes), L("归档体积"), QStringLiteral("externaldrive"), Style::accent()), 0, 1);
    grid->addWidget(new ResultMetricTile(CorvaneFormatters::groupedCount(result.skippedAlreadyArchived), L("已跳过(重复)"), QStringLiteral("arrow.uturn.forward"), Style::secondaryText()), 1, 0);
    // The colour follows the combined flag, not the number. When only the index could not be
    // saved, the tile shows 0 in orange.
    auto* failedTile = new ResultMetricTile(CorvaneFormatters::groupedCount(result.failedCount), L("失败"), QStringLiteral("exclamationmark.triangle"),
                                            failures ? Style::orange() : Style::secondaryText());
    failedTile->setObjectName(QStringLiteral("failedTile"));
    grid->addWidget(failedTile, 1, 1);
    stack->addWidget(tiles);

    // This section is created only when there is a failure to report, so a search for its object
    // name finds nothing after a run that saved its index.
    if (result.indexSaveFailure) {
        stack->addWidget(Widgets::divider(this));
        auto* failure = new QWidget(this);
        failure->setObjectName(QStringLiteral("indexSaveFailure"));
        auto* row = Widgets::row(Style::Space::s, failure);
        Widgets::setPadding(row, Style::Space::xl, Style::Space::m, Style::Space::xl, Style::Space::m);
        row->addWidget(Widgets::symbol(QStringLiteral("exclamationmark.triangle"), 14, Style::orange()), 0, Qt::AlignTop);
        auto* text = Widgets::label(*result.indexSaveFailure, "caption", "warning");
        text->setObjectName(QStringLiteral("indexSaveFailureText"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        stack->addWidget(failure);
    }

    if (!result.variantWarnings.isEmpty()) {
        stack->addWidget(Widgets::divider(this));
        auto* warnings = new QWidget(this);
        warnings->setObjectName(QStringLiteral("variantWarnings"));
        auto* list = Widgets::column(Style::Space::s, warnings);
        Widgets::setPadding(list, Style::Space::xl, Style::Space::m, Style::Space::xl, Style::Space::m);
        auto* headline = Widgets::row(Style::Space::s);
        headline->addWidget(Widgets::symbol(QStringLiteral("doc.on.doc"), 14, Style::orange()));
        // The headline is worked out from the whole result, not from the shortened list of lines
        // below it.
        auto* headlineText = Widgets::label(ArchiveSheetRules::variantWarningsHeadline(result), "caption", "warning");
        headlineText->setObjectName(QStringLiteral("variantWarningsHeadline"));
        headlineText->setWordWrap(true);
        headline->addWidget(headlineText, 1);
        list->addLayout(headline);
        // Shows at most shownWarnings lines, so a run with many variants cannot stretch the window
        // without limit. A shorter list is simply shown in full.
        for (const QString& warning : result.variantWarnings.mid(0, shownWarnings)) {
            auto* line = Widgets::label(L("· %@", warning), "caption2", "secondary");
            // The lines share one object name, so findChild() returns just one of them;
            // findChildren() is needed for the full set.
            line->setObjectName(QStringLiteral("variantWarning"));
            // Elided in the middle, a long warning stays on one line and keeps both its beginning
            // and its end readable.
            Widgets::setMiddleElided(line);
            list->addWidget(line);
        }
        stack->addWidget(warnings);
    }

    stack->addWidget(Widgets::divider(this));
    auto* footer = new QWidget(this);
    auto* footerRow = Widgets::row(Style::Space::m, footer);
    Widgets::setPadding(footerRow, Style::Space::xl, Style::Space::xl, Style::Space::xl, Style::Space::xl);
    // Copies the index does not list are not in the library yet.
    auto* note = Widgets::label(result.indexSaveFailure
                                    ? L("邮件副本已写入归档位置，但还未登记到邮件库。")
                                    : L("邮件副本已保存到邮件库。关闭后可以回到归档页继续清理 Mail 空间。"),
                                "caption", "secondary");
    note->setWordWrap(true);
    footerRow->addWidget(note, 1);
    auto* done = Widgets::button(L("完成"), "primary", footer);
    done->setObjectName(QStringLiteral("resultDoneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &ArchiveResultView::dismiss);
    footerRow->addWidget(done);
    stack->addWidget(footer);
}

// Does not hide or delete the view; that is up to the callback. An empty callback is allowed and
// makes this do nothing. Nothing here stops a second call, so the callback must cope with being
// run again if the view stays open.
void ArchiveResultView::dismiss()
{
    if (m_onDismiss)
        m_onDismiss();
}

void ArchiveResultView::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape dismisses. Returning without the base class leaves the event accepted, so
    // the parent does not handle the same key press too; other keys take the usual QWidget path.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}
