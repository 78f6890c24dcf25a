/*
 * Builds the whole sheet in the constructor as one column: a header, a scrolling body and a
 * footer, with dividers between them. The wording that depends on the account, the years and the
 * platform comes from the SmartMailboxGuide functions; the code here lays it out and gives widgets
 * the object names they can be found by. The view keeps no fields of its own, so a different
 * account or set of years needs a new view. It does not close itself: the close button and Escape
 * both end in closeRequested, and whoever shows the sheet acts on it.
 */
#include "ui/overview/SmartMailboxGuideView.h"

#include "ui/kit/Components.h"
#include "ui/kit/Keyboard.h"
#include "ui/kit/Pills.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "state/overview/ArchivedOverview.h"
#include "state/overview/SmartMailboxGuide.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The row is created without a parent and belongs to nobody until the caller adds it to a layout
// that is installed on a widget. The texts take all the spare width, so a long detail wraps beside
// the badge and not below it.
QWidget* stepRow(const SmartMailboxGuide::Step& step)
{
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("guideStep"));
    auto* row = Widgets::row(Style::Space::m, widget);
    Widgets::setPadding(row, 0, 0, 0, 0);
    auto* badge = new TintPill;
    badge->setContent(QString::number(step.number), {}, QStringLiteral("accent"), 0.18);
    // The fixed size keeps the texts of all steps on one left edge, whatever the width of the
    // number. Top alignment holds the badge beside the title when the detail runs over several
    // lines.
    badge->setFixedSize(24, 24);
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = Widgets::column(3);
    auto* title = Widgets::label(step.title, "subheadline");
    Widgets::setWeight(title, "semibold");
    title->setObjectName(QStringLiteral("guideStepTitle"));
    auto* detail = Widgets::label(step.detail, "subheadline", "secondary");
    detail->setObjectName(QStringLiteral("guideStepDetail"));
    detail->setWordWrap(true);
    // This replaces the label's default interaction flags: the text can be selected and copied
    // with the mouse, but a link in it would not react to a click.
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    return widget;
}

} // namespace

SmartMailboxGuideView::SmartMailboxGuideView(const QString& accountName, const QList<int>& years,
                                             const QHash<int, ArchivedOverview::YearHold>& holds,
                                             const QSet<int>& shownYears, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("smartMailboxGuide"));
    setMinimumSize(520, 560);
    auto* column = Widgets::column(0, this);
    Widgets::setPadding(column, 0, 0, 0, 0);

    auto* header = Widgets::row(10);
    Widgets::setPadding(header, 18, 14, 18, 14);
    auto* titles = Widgets::column(3);
    titles->addWidget(Widgets::label(L("建立智能邮箱，批量删除已备份的邮件"), "headline"));
    auto* account = Widgets::label(accountName, "caption", "secondary");
    // An account name can be of any length; eliding it keeps a long one from widening the sheet.
    Widgets::setMiddleElided(account);
    titles->addWidget(account);
    header->addLayout(titles, 1);
    auto* close = new WindowCloseButton;
    close->setObjectName(QStringLiteral("guideClose"));
    connect(close, &QAbstractButton::clicked, this, &SmartMailboxGuideView::closeRequested);
    Keyboard::closeOnEscape(this, [this] { emit closeRequested(); });
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(Widgets::divider());

    auto* scroll = new QScrollArea;
    // Lets the body follow the width of the viewport, which the word-wrapped labels need to know
    // where to break. Without it the body would keep the size of its own hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* content = Widgets::column(Style::Space::l, body);
    Widgets::setPadding(content, 18, 18, 18, 18);
    // Asked once and handed to the intro, the steps and the footer's button, so that the three
    // cannot disagree about whether there is a mail client to open.
    const bool onMac = Platform::hasMailApplication();
    auto* intro = Widgets::label(SmartMailboxGuide::intro(onMac), "callout", "secondary");
    intro->setObjectName(QStringLiteral("guideIntro"));
    intro->setWordWrap(true);
    content->addWidget(intro);

    auto* summary = new TintPanel(QStringLiteral("accent"), 0.08);
    summary->setObjectName(QStringLiteral("guideTargetSummary"));
    auto* lines = Widgets::column(Style::Space::s, summary);
    Widgets::setPadding(lines, 14, 14, 14, 14);
    auto* scopeRow = Widgets::row(6);
    scopeRow->addWidget(Widgets::symbol(QStringLiteral("scope"), 13, Style::accent()));
    auto* scopeTitle = Widgets::label(L("要圈定的范围"), "subheadline");
    Widgets::setWeight(scopeTitle, "semibold");
    scopeRow->addWidget(scopeTitle, 1);
    lines->addLayout(scopeRow);
    auto* accountRow = Widgets::row(6);
    accountRow->addWidget(Widgets::symbol(QStringLiteral("envelope"), 13, Style::accent()));
    auto* accountText = Widgets::label(accountName, "subheadline");
    Widgets::setMiddleElided(accountText);
    accountRow->addWidget(accountText, 1);
    lines->addLayout(accountRow);
    auto* yearRow = Widgets::row(6);
    yearRow->addWidget(Widgets::symbol(QStringLiteral("calendar"), 13, Style::accent()));
    auto* yearText = Widgets::label(SmartMailboxGuide::yearsText(years), "subheadline");
    yearText->setObjectName(QStringLiteral("guideYears"));
    yearRow->addWidget(yearText, 1);
    lines->addLayout(yearRow);
    // An empty notice means there is nothing to tell about years left out. No label is made then,
    // so the panel has no blank line and a search for "guideLeftOut" finds nothing.
    const QString leftOut = SmartMailboxGuide::leftOutNotice(years, holds, shownYears);
    if (!leftOut.isEmpty()) {
        auto* notice = Widgets::label(leftOut, "caption", "warning");
        notice->setObjectName(QStringLiteral("guideLeftOut"));
        notice->setWordWrap(true);
        lines->addWidget(notice);
    }
    content->addWidget(summary);

    auto* steps = new QWidget;
    steps->setObjectName(QStringLiteral("guideSteps"));
    auto* stepList = Widgets::column(14, steps);
    Widgets::setPadding(stepList, 0, 0, 0, 0);
    // The rows follow the order of the returned list, while the badge shows the number each step
    // carries; the two agree only as long as the list is built in step order.
    for (const SmartMailboxGuide::Step& step : SmartMailboxGuide::steps({accountName, years}, onMac))
        stepList->addWidget(stepRow(step));
    content->addWidget(steps);

    auto* safety = new TintPanel(QStringLiteral("green"), 0.08);
    safety->setObjectName(QStringLiteral("guideSafetyNote"));
    auto* safetyRow = Widgets::row(10, safety);
    Widgets::setPadding(safetyRow, Style::Space::m, Style::Space::m, Style::Space::m, Style::Space::m);
    safetyRow->addWidget(Widgets::symbol(QStringLiteral("checkmark.shield"), 14, Style::green()), 0, Qt::AlignTop);
    // Only what holds: the years offered have no mail that lies only on the
    // server, and a smart mailbox of the mail client would take such mail too.
    auto* safetyText = Widgets::label(L("只删这个智能邮箱里的邮件——它们都在归档库里有备份。"), "caption", "secondary");
    safetyText->setWordWrap(true);
    safetyRow->addWidget(safetyText, 1);
    content->addWidget(safety);
    // Takes up the spare height when the viewport is taller than the content, so the panels keep
    // their natural height at the top.
    content->addStretch(1);
    // Set once the body has its layout and content; a scroll area does not show a widget properly
    // that gets its layout afterwards. The scroll area owns the body from here on.
    scroll->setWidget(body);
    // The only stretch in the outer column: extra height goes to the body, and the header and
    // footer stay in view however long the steps are.
    column->addWidget(scroll, 1);
    column->addWidget(Widgets::divider());

    auto* footer = Widgets::row(Style::Space::s);
    Widgets::setPadding(footer, 18, Style::Space::m, 18, Style::Space::m);
    auto* footerTexts = Widgets::column(Style::Space::xs);
    footerTexts->addWidget(Widgets::label(L("App 不会替你删邮件，删除由你在 Mail 里确认。"), "caption", "secondary"));
    // Where the mail client cannot be opened the button stays in its place,
    // disabled, and the line under the footer's text says why.
    const SmartMailboxGuide::OpenMailButton openFacts = SmartMailboxGuide::openMailButton(onMac);
    auto* open = Widgets::button(L("打开 Mail"), QStringLiteral("arrow.up.forward.app"), "primary");
    open->setObjectName(QStringLiteral("guideOpenMail"));
    // A disabled button emits no clicked signal, so the connection below needs no check of its
    // own. The reason is given twice, as a tooltip and as a visible line, since a tooltip alone is
    // easily missed.
    open->setEnabled(openFacts.enabled);
    if (!openFacts.enabled) {
        open->setToolTip(openFacts.reason);
        auto* reason = Widgets::wrappingLabel(openFacts.reason, "caption", "secondary");
        reason->setObjectName(QStringLiteral("guideOpenMailReason"));
        footerTexts->addWidget(reason);
    }
    // Opening the mail client does not emit closeRequested, so the steps stay on screen while the
    // user follows them there.
    connect(open, &QPushButton::clicked, this, [] { Platform::openMailApplication(); });
    footer->addLayout(footerTexts, 1);
    footer->addWidget(open, 0, Qt::AlignVCenter);
    column->addLayout(footer);
}
