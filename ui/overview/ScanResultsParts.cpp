/*
 * Turns ready-made facts into widgets for three parts of the scan results page; what to say is
 * decided before the facts arrive here. The empty state throws away its content and builds it anew
 * for each set of facts, since the number of texts and buttons varies. The banner keeps its labels
 * and just refills, recolours, shows or hides them. The hint box is built once from its lines and
 * has no way to change them. Button clicks leave the empty state as an action value, which the
 * owner must carry out.
 */
#include "ui/overview/ScanResultsParts.h"

#include "ui/kit/Components.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Maps the tint of the facts to a colour of the current style. The secondary case breaks out of
// the switch to share the final return, which also catches a value outside the enumeration.
QColor tintColor(ScanResultsRules::EmptyStateFacts::Tint tint)
{
    using Tint = ScanResultsRules::EmptyStateFacts::Tint;
    switch (tint) {
    case Tint::accent: return Style::accent();
    case Tint::orange: return Style::orange();
    case Tint::green: return Style::green();
    case Tint::secondary: break;
    }
    return Style::secondaryText();
}

// Gives each action its own object name, so a button can be found by what it does rather than by
// its translated title. A new action needs a case here, or its button gets an empty name.
const char* buttonName(ScanResultsRules::EmptyStateButton::Action action)
{
    using Action = ScanResultsRules::EmptyStateButton::Action;
    switch (action) {
    case Action::scan: return "emptyScanButton";
    case Action::openSettings: return "emptySettingsButton";
    case Action::revealApp: return "emptyRevealButton";
    }
    return "";
}

} // namespace

// ---------------------------------------------------------------------------
// Empty state

ScanEmptyStateView::ScanEmptyStateView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scanEmptyState"));
    // This outer layout stays for the life of the view. setFacts reaches it again through layout()
    // and puts the current content widget into it.
    auto* outer = Widgets::column(0, this);
    Widgets::setPadding(outer, 32, 32, 32, 32);
}

void ScanEmptyStateView::setFacts(const ScanResultsRules::EmptyStateFacts& facts)
{
    using Top = ScanResultsRules::EmptyStateFacts::Top;
    m_facts = facts;
    // Deleting the old content takes its child widgets and their connections along and removes it
    // from the outer layout. On the first call m_content is null, and deleting null does nothing.
    delete m_content;
    m_content = new QWidget(this);
    auto* stack = Widgets::column(14, m_content);
    // This stretch and the one added at the end share the spare height equally, which centres the
    // content vertically.
    stack->addStretch(1);
    const QColor tint = tintColor(facts.tint);
    QWidget* top = nullptr;
    // Each case must set top, because it is used right after the switch without a null check. A
    // new kind of top needs a case here.
    switch (facts.top) {
    case Top::progress: top = Widgets::busyIndicator(32, m_content); break;
    case Top::symbol: top = Widgets::symbol(facts.symbol, 30, tint, m_content); break;
    case Top::badge: top = new SymbolBadge(facts.symbol, tint, 64, m_content); break;
    }
    top->setObjectName(QStringLiteral("emptyStateTop"));
    // Keeps the symbol's name on the widget, where it can be read back as a property. It is set
    // for the progress case too, although the indicator there is not drawn from it.
    top->setProperty("twSymbol", facts.symbol);
    stack->addWidget(top, 0, Qt::AlignHCenter);
    auto* title = Widgets::label(facts.title, "headline", "", m_content);
    title->setObjectName(QStringLiteral("emptyStateTitle"));
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);
    // The text is optional; without it the buttons follow directly below the title and no empty
    // label takes up room.
    if (facts.text) {
        auto* text = Widgets::label(*facts.text, "subheadline", "secondary", m_content);
        text->setObjectName(QStringLiteral("emptyStateText"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(text);
    }
    // Each inner list becomes one line of buttons, centred by a stretch at both ends. Lists of two
    // and one buttons, for example, give a pair with a single button below it.
    for (const QList<ScanResultsRules::EmptyStateButton>& buttons : facts.buttonRows) {
        auto* row = Widgets::row(Style::Space::s);
        row->addStretch(1);
        for (const ScanResultsRules::EmptyStateButton& spec : buttons) {
            auto* button = Widgets::button(spec.title, spec.symbol, spec.prominent ? "primary" : "bordered", m_content);
            button->setObjectName(QString::fromLatin1(buttonName(spec.action)));
            button->setToolTip(spec.help);
            // The action is captured by value because spec refers to an element of the caller's
            // facts, which may be gone by the time of the click.
            connect(button, &QPushButton::clicked, this, [this, action = spec.action] { emit actionTriggered(action); });
            row->addWidget(button);
        }
        row->addStretch(1);
        stack->addLayout(row);
    }
    stack->addStretch(1);
    layout()->addWidget(m_content);
}

// ---------------------------------------------------------------------------
// Deletion-safety banner

DeletionSafetyBanner::DeletionSafetyBanner(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("deletionSafetyBanner"));
    setProperty("twRole", QStringLiteral("safetyBanner"));
    auto* row = Widgets::row(10, this);
    Widgets::setPadding(row, 12, 9, 12, 9);
    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("bannerSymbol"));
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto* texts = Widgets::column(3);
    m_summary = Widgets::label(QString(), "caption", "", this);
    m_summary->setObjectName(QStringLiteral("bannerSummary"));
    Widgets::setWeight(m_summary, "medium");
    m_summary->setWordWrap(true);
    texts->addWidget(m_summary);
    m_verdict = Widgets::label(QString(), "caption2", "secondary", this);
    m_verdict->setObjectName(QStringLiteral("bannerVerdict"));
    m_verdict->setWordWrap(true);
    texts->addWidget(m_verdict);
    m_server = Widgets::label(QString(), "caption2", "warning", this);
    m_server->setObjectName(QStringLiteral("bannerServerLine"));
    m_server->setWordWrap(true);
    texts->addWidget(m_server);
    m_partial = Widgets::label(QString(), "caption2", "warning", this);
    m_partial->setObjectName(QStringLiteral("bannerPartialLine"));
    m_partial->setWordWrap(true);
    texts->addWidget(m_partial);
    row->addLayout(texts, 1);
}

// Refills the labels made in the constructor, so it can be called any number of times. The facts
// are kept for the facts() accessor.
void DeletionSafetyBanner::setFacts(const ScanResultsRules::BannerFacts& facts)
{
    using Verdict = ScanResultsRules::BannerFacts::Verdict;
    m_facts = facts;
    // Green needs an explicit safe verdict and grey an explicit checking one; every other verdict
    // falls through to orange, so a newly added verdict would show as a warning.
    const QColor color = facts.verdict == Verdict::safe       ? Style::green()
        : facts.verdict == Verdict::checking                 ? Style::secondaryText()
                                                             : Style::orange();
    Widgets::setSymbol(m_symbol, facts.symbol, 16, color);
    m_symbol->setProperty("twSymbol", facts.symbol);
    m_summary->setText(facts.summary);
    m_verdict->setText(facts.verdictLine);
    m_server->setText(facts.serverLine);
    // An empty server line is hidden rather than left blank, so the column closes the gap. The
    // partial line below is treated the same way, and both come back once a later text is not
    // empty.
    m_server->setVisible(!facts.serverLine.isEmpty());
    m_partial->setText(facts.partialLine);
    m_partial->setVisible(!facts.partialLine.isEmpty());
}

// ---------------------------------------------------------------------------
// Mail visibility hints

MailHintSection::MailHintSection(const QList<ScanResultsRules::HintLine>& lines, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("mailHintSection"));
    setProperty("twRole", QStringLiteral("hintBox"));
    auto* stack = Widgets::column(0, this);
    stack->setContentsMargins(1, 1, 1, 1);

    auto* header = new QFrame(this);
    header->setProperty("twRole", QStringLiteral("hintHeader"));
    auto* headerRow = Widgets::row(7, header);
    Widgets::setPadding(headerRow, 14, 10, 14, 10);
    headerRow->addWidget(Widgets::symbol(QStringLiteral("info.circle.fill"), 14, Style::secondaryText(), header));
    auto* title = Widgets::label(L("Mail 显示提示"), "subheadline", "secondary", header);
    Widgets::setWeight(title, "semibold");
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* badge = Widgets::label(L("App 提示"), "caption2", "tertiary", header);
    badge->setProperty("twRole", QStringLiteral("hintBadge"));
    Widgets::setWeight(badge, "medium");
    headerRow->addWidget(badge);
    stack->addWidget(header);
    stack->addWidget(Widgets::faintDivider(this));

    auto* body = Widgets::column(10);
    Widgets::setPadding(body, 14, 14, 14, 14);
    for (const ScanResultsRules::HintLine& line : lines) {
        auto* row = Widgets::row(10);
        auto* symbol = Widgets::symbol(line.symbol, 16, Style::secondaryText(), this);
        // Symbols may differ in drawn width; the fixed column makes the titles of all rows start
        // at the same place.
        symbol->setFixedWidth(22);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = Widgets::column(3);
        auto* heading = Widgets::label(line.title, "body", "", this);
        heading->setObjectName(QStringLiteral("hintTitle"));
        Widgets::setWeight(heading, "medium");
        texts->addWidget(heading);
        auto* detail = Widgets::label(line.detail, "subheadline", "secondary", this);
        detail->setWordWrap(true);
        // Lets the reader select and copy the detail with the mouse, for instance a setting's
        // name.
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        body->addLayout(row);
    }
    stack->addLayout(body);
}
