/*
 * Builds the sidebar's widgets: navigation rows, collapsible cards, the scan status card, the
 * scanning indicator, the scan range card and the account picker. State comes in through setters
 * such as setState, setValues and setAccounts, which ask SidebarRules for the texts, flags and
 * year limits and then only display the answers. User actions leave as signals or as callbacks
 * given to a constructor. The range card and the account picker do not change their own choice on
 * a click: they emit a request and look different only once the owner calls the setter again. Two
 * things are switched locally instead: a disclosure's open state and the set of accounts whose
 * folder lists are open.
 */
#include "ui/mainwindow/SidebarViews.h"

#include "platform/MailApplication.h"
#include "ui/kit/Icons.h"
#include "ui/mainwindow/SidebarRules.h"
#include "ui/kit/Components.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "records/CorvaneFormatters.h"

#include <QDate>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace SidebarRules;

// ---------------------------------------------------------------------------

RowButton::RowButton(const char* role, QWidget* parent)
    : QAbstractButton(parent)
{
    setProperty("twRole", QString::fromLatin1(role));
    // Makes Qt repaint the row when the pointer enters or leaves, so a hover look can appear and
    // go without any event code here.
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    // The height stays at sizeHint(), which comes from the row's layout, while the width may grow
    // or shrink with the sidebar.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Keeps the flag and mirrors it into a dynamic property for styling. Nothing is emitted, so a
// setter may call this freely while it redraws.
void RowButton::setSelected(bool selected)
{
    m_selected = selected;
    Widgets::setFlag(this, "twSelected", selected);
}

// The row is as large as the layout its creator puts on it. The fixed size is a fallback for the
// time before a layout exists: makeOption, for one, creates the button first and fills it
// afterwards.
QSize RowButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(100, 30);
}

// Limits how narrow the row can be squeezed. The height does not fall to this value, because the
// Fixed vertical policy holds it at sizeHint().
QSize RowButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(20, 20);
}

// QAbstractButton leaves painting to its subclasses. This draws only the generic widget primitive,
// the usual way for a style sheet background and border to reach a custom widget. The button's own
// text is never drawn here; what the user reads are child labels.
void RowButton::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// ---------------------------------------------------------------------------

SidebarSection::SidebarSection(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = Widgets::column(Style::Space::s, this);
    // Upper-casing changes only letters that have case, so a Chinese title stays as it is.
    auto* heading = new QLabel(title.toUpper(), this);
    heading->setProperty("twRole", QStringLiteral("sectionTitle"));
    stack->addWidget(heading);
    // Items get a column of their own, so that they can be spaced differently from the gap under
    // the heading.
    m_items = Widgets::column(Style::Space::xs);
    stack->addLayout(m_items);
}

// Items appear in the order of the calls. Adding one to the layout also makes this section its
// parent, so the section deletes it.
void SidebarSection::addItem(QWidget* item)
{
    m_items->addWidget(item);
}

// ---------------------------------------------------------------------------

SidebarNavRow::SidebarNavRow(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent)
    : RowButton("navRow", parent)
{
    // Kept for text() only, since paintEvent does not draw it. The title on screen is the label
    // created below, and both are set just once, here.
    setText(title);
    setAccessibleName(title);
    auto* content = Widgets::row(Style::Space::s, this);
    Widgets::setPadding(content, Style::Space::s, Style::Space::xs, Style::Space::s, Style::Space::xs);
    auto* icon = Widgets::symbol(symbol, 17, tint);
    // A fixed column, wider than the 17-point symbol, lets the titles of stacked rows line up
    // whatever the width of each symbol.
    icon->setFixedWidth(22);
    content->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = Widgets::column(Style::Space::xs);
    auto* titleLabel = Widgets::label(title, "body", "", this);
    Widgets::setWeight(titleLabel, "semibold");
    texts->addWidget(titleLabel);
    m_subtitle = Widgets::label(QString(), "caption", "secondary", this);
    m_subtitle->setObjectName(QStringLiteral("navRowSubtitle"));
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_subtitle);
    // The stretch gives the texts all the width left beside the icon, which the wrapping subtitle
    // needs to break its lines sensibly.
    content->addLayout(texts, 1);
}

// An empty subtitle hides its label, so the row closes up around the title instead of keeping a
// blank line. The row's height follows its size hint, so updateGeometry() tells the parent layout
// to ask for it again.
void SidebarNavRow::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    updateGeometry();
}

QString SidebarNavRow::subtitle() const
{
    return m_subtitle->text();
}

// ---------------------------------------------------------------------------

SidebarDisclosure::SidebarDisclosure(const QString& title, const QString& symbol, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    auto* stack = Widgets::column(0, this);
    // The whole header is one button, so a click anywhere along it opens or closes the card, not
    // just one on the chevron.
    m_header = new RowButton("disclosure", this);
    m_header->setAccessibleName(title);
    auto* row = Widgets::row(Style::Space::s, m_header);
    Widgets::setPadding(row, Style::Space::xs, Style::Space::xs, Style::Space::xs, Style::Space::xs);
    m_chevron = Widgets::symbol(QStringLiteral("chevron.down"), 10, Style::secondaryText());
    row->addWidget(m_chevron);
    auto* icon = Widgets::symbol(symbol, 14, Style::secondaryText());
    icon->setFixedWidth(18);
    row->addWidget(icon);
    auto* titleLabel = Widgets::label(title, "subheadline");
    Widgets::setWeight(titleLabel, "semibold");
    row->addWidget(titleLabel);
    row->addSpacing(Style::Space::s);
    // The stretch pushes the subtitle to the right edge; the spacing before it keeps a gap to the
    // title even when the header is full.
    row->addStretch(1);
    m_subtitle = Widgets::label(QString(), "caption", "secondary");
    m_subtitle->setObjectName(QStringLiteral("disclosureSubtitle"));
    row->addWidget(m_subtitle);
    stack->addWidget(m_header);
    auto* contentPad = Widgets::column(0);
    Widgets::setPadding(contentPad, 0, Style::Space::s, 0, 0);
    // The content was created by the caller; adding it to this layout makes the disclosure its
    // parent and owner.
    contentPad->addWidget(content);
    stack->addLayout(contentPad);
    // The state is flipped and shown before the signal goes out, so a listener finds the card
    // already in the state it is told about. Only a click emits: calling setExpanded() from code
    // stays silent, and an owner can restore a stored state without hearing it back.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        emit expandedChanged(m_expanded);
    });
}

void SidebarDisclosure::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
    // The tooltip repeats the text so that a long summary, such as a mail address, can still be
    // read when the header is narrow.
    m_subtitle->setToolTip(subtitle);
}

// Shows or hides the content and turns the chevron to match: down when open, right when closed.
// The three must change together, since the click handler works out the next state from
// m_expanded.
void SidebarDisclosure::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_content->setVisible(expanded);
    Widgets::setSymbol(m_chevron, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 10,
                       Style::secondaryText());
}

// ---------------------------------------------------------------------------

ScanStatusView::ScanStatusView(std::function<void()> openSettings, std::function<void()> revealApp, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("scanStatusView"));
    setProperty("twRole", QStringLiteral("statusCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::s, this);
    Widgets::setPadding(stack, Style::Space::m, Style::Space::m, Style::Space::m, Style::Space::m);
    // Icon and title sit in a widget rather than a bare layout, so that setState can hide both
    // with one call. The button row below is built the same way.
    m_header = new QWidget(this);
    auto* headerRow = Widgets::row(Style::Space::s, m_header);
    m_icon = Widgets::symbol(QStringLiteral("tray"), 16);
    headerRow->addWidget(m_icon);
    m_title = Widgets::label(QString(), "headline");
    m_title->setObjectName(QStringLiteral("scanStatusTitle"));
    headerRow->addWidget(m_title, 1);
    stack->addWidget(m_header);
    m_description = Widgets::label(QString(), "subheadline", "secondary");
    m_description->setObjectName(QStringLiteral("scanStatusDescription"));
    m_description->setWordWrap(true);
    stack->addWidget(m_description);
    m_buttons = new QWidget(this);
    auto* buttonRow = Widgets::row(Style::Space::s, m_buttons);
    auto* settings = Widgets::button(L("打开权限设置"), QStringLiteral("lock.shield"), "small", m_buttons);
    settings->setToolTip(L("打开 macOS 完全磁盘访问权限设置"));
    // The callback is copied into the connection and lives as long as it does. Both callbacks must
    // hold a function, because calling an empty std::function throws.
    connect(settings, &QPushButton::clicked, this, [openSettings] { openSettings(); });
    buttonRow->addWidget(settings);
    auto* reveal = Widgets::button(L("显示本 App"), QStringLiteral("app.dashed"), "small", m_buttons);
    reveal->setToolTip(Platform::namingFileManager(L("在 Finder 中定位当前 App，便于加入权限列表")));
    connect(reveal, &QPushButton::clicked, this, [revealApp] { revealApp(); });
    buttonRow->addWidget(reveal);
    buttonRow->addStretch(1);
    stack->addWidget(m_buttons);
    m_rescan = Widgets::button(L("重新扫描"), QStringLiteral("arrow.clockwise"), "small", this);
    m_rescan->setObjectName(QStringLiteral("scanStatusRescan"));
    m_rescan->setToolTip(Platform::hasMailApplication() ? L("重新扫描本机 Mail 邮件")
                                                        : L("重新扫描 Mac 上 Mail 数据的副本"));
    // Unlike the two buttons above, this one reports through a signal, so the owner connects to it
    // instead of passing a function in.
    connect(m_rescan, &QPushButton::clicked, this, &ScanStatusView::rescanRequested);
    stack->addWidget(m_rescan, 0, Qt::AlignLeft);
}

// scanStatus makes every decision about what to say and which buttons to offer; this method only
// carries the result over to the widgets. A new kind of status therefore belongs in the rules, not
// here.
void ScanStatusView::setState(const MailScanState& state, const std::optional<QDateTime>& cacheLoadedAt,
                              const PrivacySettingsOffer& offer, bool walkedFolders,
                              const std::optional<SidebarRules::UnsavedScanResult>& unsaved,
                              const std::optional<QString>& lastScanUnread)
{
    const ScanStatus status = scanStatus(state, cacheLoadedAt, offer, walkedFolders, unsaved, lastScanUnread);
    m_header->setVisible(status.hasHeader);
    // Without a header, as during a scan, the icon and title keep their old contents while hidden.
    // They are set again by the next status that has a header.
    if (status.hasHeader) {
        // The normal tone passes an invalid QColor, meaning that no particular colour is asked
        // for.
        const QColor color = status.tone == StatusTone::warning ? Style::orange()
            : status.tone == StatusTone::success                ? Style::green()
                                                                : QColor();
        Widgets::setSymbol(m_icon, status.symbol, 16, color);
        m_title->setText(status.title);
    }
    m_description->setText(status.description);
    m_buttons->setVisible(status.offersAccessButtons);
    m_rescan->setVisible(status.offersRescan);
}

// ---------------------------------------------------------------------------

namespace {

// The indeterminate bar: a segment 0.35 of the width gliding to the end and
// back once a second.
class SlidingBar final : public QWidget {
public:
    explicit SlidingBar(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(5);
        // One loop takes two seconds: the position runs from 0 to 1 at the halfway mark and back
        // to 0, a second each way. Equal start and end values let the next loop join without a
        // jump.
        m_animation.setStartValue(0.0);
        m_animation.setKeyValueAt(0.5, 1.0);
        m_animation.setEndValue(0.0);
        m_animation.setDuration(2000);
        // The curve is applied to the loop as a whole, not to each leg, so the segment is slowest
        // around the left end, where one loop meets the next.
        m_animation.setEasingCurve(QEasingCurve::InOutSine);
        // A count of -1 repeats until stop() is called, which hideEvent does.
        m_animation.setLoopCount(-1);
        QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_position = value.toDouble();
            update();
        });
    }

protected:
    // The animation runs only while the bar is shown, so a hidden indicator causes no repaints.
    // Each start after a stop begins again at the left end.
    void showEvent(QShowEvent*) override { m_animation.start(); }
    void hideEvent(QHideEvent*) override { m_animation.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar = rect();
        QPainterPath capsule;
        capsule.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
        // Clips to the rounded track, so neither the background nor the segment can spill past its
        // round ends. With the height of 5 the corner radius is 2.5.
        painter.setClipPath(capsule);
        painter.fillRect(bar, Style::withAlpha(Style::accent(), 0.15));
        const qreal width = bar.width() * 0.35;
        QPainterPath segment;
        // The segment takes 0.35 of the width and its left edge travels the other 0.65, so
        // together they fill the bar exactly. In a bar 200 wide the segment is 70 wide and its
        // left edge moves from 0 to 130, where the right edge reaches 200. Changing one factor
        // means changing the other.
        segment.addRoundedRect(QRectF(bar.width() * 0.65 * m_position, 0, width, bar.height()), bar.height() / 2,
                               bar.height() / 2);
        painter.fillPath(segment, Style::accent());
    }

private:
    QVariantAnimation m_animation;
    double m_position = 0.0;
};

} // namespace

// The card shows only that a scan is running, not how far it is. Pressing stop just calls onStop;
// the card does not hide itself, so taking it away is up to the owner.
ScanningIndicator::ScanningIndicator(std::function<void()> onStop, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("scanningIndicator"));
    setProperty("twRole", QStringLiteral("scanIndicator"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::s, this);
    Widgets::setPadding(stack, Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::s);
    auto* top = Widgets::row(Style::Space::s);
    top->addWidget(Widgets::symbol(QStringLiteral("magnifyingglass"), 15, Style::accent()));
    auto* title = Widgets::label(L("正在扫描邮件…"), "subheadline");
    Widgets::setWeight(title, "semibold");
    top->addWidget(title, 1);
    auto* stop = Widgets::button(QString(), QStringLiteral("stop.fill"), "plain", this);
    stop->setObjectName(QStringLiteral("stopScanButton"));
    // The button shows only an icon, so screen readers need this name to announce it.
    stop->setAccessibleName(L("停止"));
    stop->setToolTip(L("停止扫描"));
    stop->setIconSize(QSize(13, 13));
    connect(stop, &QPushButton::clicked, this, [onStop] { onStop(); });
    top->addWidget(stop);
    stack->addLayout(top);
    stack->addWidget(new SlidingBar(this));
}

// ---------------------------------------------------------------------------

namespace {

// Builds one radio-like row and hands its mark and label back through the references, so that
// setValues can restyle them later. Pass null for detail when the option has no text at its right
// edge; otherwise the pointer receives that label. The mark's symbol here is only a start,
// replaced by setValues.
RowButton* makeOption(const QString& text, QLabel*& mark, QLabel*& label, QLabel** detail, QWidget* parent)
{
    auto* option = new RowButton("option", parent);
    option->setAccessibleName(text);
    auto* row = Widgets::row(Style::Space::s, option);
    Widgets::setPadding(row, Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::s);
    mark = Widgets::symbol(QStringLiteral("circle"), 15);
    mark->setFixedWidth(18);
    row->addWidget(mark);
    label = Widgets::label(text, "subheadline");
    row->addWidget(label);
    row->addStretch(1);
    if (detail) {
        *detail = Widgets::label(QString(), "subheadline", "accent");
        Widgets::setWeight(*detail, "medium");
        row->addWidget(*detail);
    }
    return option;
}

} // namespace

// Lays out two options that exclude each other and, under the second, the year stepper. Clicks are
// only passed on as requests; the card shows a new choice when setValues is called with it.
ScanRangeCard::ScanRangeCard(int minYear, QWidget* parent)
    : QFrame(parent)
    , m_minYear(minYear)
{
    setObjectName(QStringLiteral("scanRangeCard"));
    setProperty("twRole", QStringLiteral("rangeCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(0, this);
    m_allOption = makeOption(L("全部历史邮件"), m_allMark, m_allLabel, nullptr, this);
    m_allOption->setObjectName(QStringLiteral("allMailOption"));
    stack->addWidget(m_allOption);
    stack->addWidget(Widgets::divider(this));
    m_cutoffOption = makeOption(L("截止至某年"), m_cutoffMark, m_cutoffLabel, &m_cutoffDetail, this);
    m_cutoffOption->setObjectName(QStringLiteral("cutoffOption"));
    stack->addWidget(m_cutoffOption);

    // The stepper's divider and controls share one widget, so that setValues can hide them
    // together while all mail is chosen.
    m_stepper = new QWidget(this);
    auto* stepperStack = Widgets::column(0, m_stepper);
    auto* indent = Widgets::row(0);
    indent->addSpacing(36);
    indent->addWidget(Widgets::divider(m_stepper), 1);
    stepperStack->addLayout(indent);
    auto* controls = Widgets::row(Style::Space::s);
    Widgets::setPadding(controls, Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::s);
    controls->addStretch(1);
    m_decrement = Widgets::button(QString(), QStringLiteral("chevron.left"), "small", m_stepper);
    m_decrement->setObjectName(QStringLiteral("yearDecrement"));
    m_decrement->setAccessibleName(L("上一年"));
    controls->addWidget(m_decrement);
    m_year = Widgets::label(QString(), "subheadline");
    m_year->setObjectName(QStringLiteral("yearLabel"));
    Widgets::setWeight(m_year, "semibold");
    // The minimum width keeps the arrows in place when the year's digits change in width, so that
    // repeated clicks hit the same button.
    m_year->setMinimumWidth(62);
    m_year->setAlignment(Qt::AlignCenter);
    controls->addWidget(m_year);
    m_increment = Widgets::button(QString(), QStringLiteral("chevron.right"), "small", m_stepper);
    m_increment->setObjectName(QStringLiteral("yearIncrement"));
    m_increment->setAccessibleName(L("下一年"));
    controls->addWidget(m_increment);
    stepperStack->addLayout(controls);
    stack->addWidget(m_stepper);

    // Clicking the option already chosen emits the same request again, so the receiver must accept
    // a value that changes nothing.
    connect(m_allOption, &QAbstractButton::clicked, this, [this] { emit onlyBeforeCutoffRequested(false); });
    connect(m_cutoffOption, &QAbstractButton::clicked, this, [this] { emit onlyBeforeCutoffRequested(true); });
    connect(m_decrement, &QPushButton::clicked, this, [this] {
        if (canDecrementYear(m_yearCutoff, m_minYear))
            emit yearCutoffRequested(decrementedYear(m_yearCutoff, m_minYear));
    });
    // The limit is tested again at the click, with the current year read anew. The button's
    // enabled state dates from the last setValues, and the calendar year may have turned since
    // then.
    connect(m_increment, &QPushButton::clicked, this, [this] {
        if (canIncrementYear(m_yearCutoff, currentYear()))
            emit yearCutoffRequested(incrementedYear(m_yearCutoff, currentYear()));
    });
    // Gives the card a complete look before the owner supplies real values: all mail chosen, with
    // a cutoff three years back, such as 2021 during 2024. It has to come last, because setValues
    // touches every widget created above.
    setValues(false, QDate::currentDate().year() - 3);
}

// An override above zero replaces the calendar year; zero or a negative value means that today's
// date counts.
int ScanRangeCard::currentYear() const
{
    return m_currentYearOverride > 0 ? m_currentYearOverride : QDate::currentDate().year();
}

// Redraws the whole card from the two values and emits nothing, so it can be called from a handler
// of the card's own requests without causing a loop.
void ScanRangeCard::setValues(bool onlyBeforeCutoff, int yearCutoff)
{
    m_onlyBeforeCutoff = onlyBeforeCutoff;
    m_yearCutoff = yearCutoff;
    const auto paint = [](RowButton* option, QLabel* mark, QLabel* label, bool selected) {
        option->setSelected(selected);
        Widgets::setSymbol(mark, selected ? QStringLiteral("circle.inset.filled") : QStringLiteral("circle"), 15,
                           selected ? Style::accent() : Style::secondaryText());
        Widgets::setTone(label, selected ? "" : "secondary");
    };
    // Both marks are derived from the same flag, so exactly one option is selected at any time.
    paint(m_allOption, m_allMark, m_allLabel, !onlyBeforeCutoff);
    paint(m_cutoffOption, m_cutoffMark, m_cutoffLabel, onlyBeforeCutoff);
    const auto detail = cutoffOptionDetail(onlyBeforeCutoff, yearCutoff);
    m_cutoffDetail->setVisible(detail.has_value());
    m_cutoffDetail->setText(detail.value_or(QString()));
    m_stepper->setVisible(onlyBeforeCutoff);
    // QString::number writes plain digits, which gives 2021 and not 2,021.
    m_year->setText(L("%lld 年", {QString::number(yearCutoff)}));
    m_decrement->setEnabled(canDecrementYear(yearCutoff, m_minYear));
    m_increment->setEnabled(canIncrementYear(yearCutoff, currentYear()));
}

// ---------------------------------------------------------------------------

AccountPickerSection::AccountPickerSection(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("accountPicker"));
    setProperty("twRole", QStringLiteral("pickerCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::xs, this);
    Widgets::setPadding(stack, Style::Space::m, Style::Space::m, Style::Space::m, Style::Space::m);
    // The rows have a layout of their own, so rebuild can empty it without touching the footer.
    m_rows = Widgets::column(Style::Space::xs);
    stack->addLayout(m_rows);
    auto* footer = Widgets::row(Style::Space::s);
    footer->setContentsMargins(0, Style::Space::xs, 0, 0);
    m_footerStatus = Widgets::label(QString(), "caption2", "secondary");
    m_footerStatus->setObjectName(QStringLiteral("pickerStatus"));
    footer->addWidget(m_footerStatus);
    footer->addStretch(1);
    m_footerButton = Widgets::button(QString(), "link", this);
    m_footerButton->setObjectName(QStringLiteral("pickerSelectAllButton"));
    Widgets::setTextStyle(m_footerButton, "caption2");
    // The footer's meaning is worked out again from the same counts that rebuild used for its
    // title, so the click does what the button says, be it selecting all or clearing.
    connect(m_footerButton, &QPushButton::clicked, this, [this] {
        const PickerFooter footerState = pickerFooter(int(m_selected.size()), int(m_accounts.size()));
        emit selectionRequested(footerSelection(footerState, m_accounts));
    });
    footer->addWidget(m_footerButton);
    stack->addLayout(footer);
}

// Replaces the list and the selection and rebuilds each row. m_expanded is left alone, so folder
// lists stay open across an update for accounts that keep their urlPrefix.
void AccountPickerSection::setAccounts(const QList<MailDataScanner::MailAccount>& accounts, const QSet<QString>& selected)
{
    m_accounts = accounts;
    m_selected = selected;
    rebuild();
}

// Throws the old rows away and creates new ones from m_accounts, m_selected and m_expanded. No
// pointer to a row may be kept across a call.
void AccountPickerSection::rebuild()
{
    // takeAt hands the layout item over and returns null once the layout is empty, which ends the
    // loop. The item must be deleted here, and the widget separately, since the item does not own
    // it. The widget goes through deleteLater because a row's click can lead, by way of
    // selectionRequested and setAccounts, back to this point while that row is still handling the
    // click.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const auto& account : m_accounts) {
        const AccountRowKind kind = accountRowKind(account);
        const bool selected = m_selected.contains(account.urlPrefix);
        // One accent colour; the symbol tells the kinds apart.
        const QColor tint = Style::accent();
        // The block holds the account's row and its open folder list, so removing it in the next
        // rebuild takes both along.
        auto* block = new QWidget(this);
        auto* blockStack = Widgets::column(Style::Space::xs, block);
        blockStack->setContentsMargins(isIndented(account) ? Style::Space::l : 0, 0, 0, 0);

        auto* rowButton = new RowButton("rowButton", block);
        rowButton->setObjectName(QStringLiteral("accountRow"));
        // The object name is the same for all rows; this property tells which account a row
        // belongs to.
        rowButton->setProperty("urlPrefix", account.urlPrefix);
        rowButton->setAccessibleName(account.emailAddress);
        rowButton->setSelected(selected);
        auto* row = Widgets::row(Style::Space::s, rowButton);
        Widgets::setPadding(row, Style::Space::s, Style::Space::s, Style::Space::s, Style::Space::s);
        if (isIndented(account))
            row->addWidget(Widgets::symbol(QStringLiteral("arrow.turn.down.right"), 11, Style::tertiaryText()));
        row->addWidget(new SymbolBadge(accountRowSymbol(kind), tint, 30, rowButton));
        auto* texts = Widgets::column(Style::Space::xs);
        auto* title = Widgets::label(account.emailAddress, "subheadline");
        Widgets::setWeight(title, selected ? "semibold" : "");
        Widgets::setMiddleElided(title);
        texts->addWidget(title);
        if (const auto subtitle = accountRowSubtitle(kind)) {
            auto* subtitleLabel = Widgets::label(*subtitle, "caption2", "tertiary");
            if (kind == AccountRowKind::imap)
                subtitleLabel->setToolTip(imapSubtitleTooltip());
            texts->addWidget(subtitleLabel);
        }
        if (account.duplicationNote) {
            auto* noteRow = Widgets::row(Style::Space::xs);
            noteRow->addWidget(Widgets::symbol(QStringLiteral("exclamationmark.triangle.fill"), 11, Style::orange()), 0, Qt::AlignTop);
            auto* note = Widgets::label(*account.duplicationNote, "caption2", "warning");
            note->setObjectName(QStringLiteral("duplicationNote"));
            // The height cap below works out from the font: with a line spacing of 15 it is 32
            // pixels, two lines and 2 pixels to spare. Anything longer is cut off there.
            note->setWordWrap(true);
            // At most two lines, shown whole rather than cut through a line.
            note->setMaximumHeight(note->fontMetrics().lineSpacing() * 2 + 2);
            noteRow->addWidget(note, 1);
            texts->addLayout(noteRow);
        }
        row->addLayout(texts, 1);
        // The connections below capture this copy. A reference to the loop's account would dangle
        // once setAccounts replaces the list.
        const QString prefix = account.urlPrefix;
        if (showsFolderButton(account)) {
            const bool open = m_expanded.contains(prefix);
            // The button lies inside the row button but takes its own clicks, so opening the
            // folders does not also change the selection.
            auto* folders = Widgets::button(folderButtonText(account), open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                            "plain", rowButton);
            folders->setObjectName(QStringLiteral("folderButton"));
            // The reversed direction puts the chevron after the text instead of before it.
            folders->setLayoutDirection(Qt::RightToLeft);
            Widgets::setTextStyle(folders, "caption2");
            folders->setIconSize(QSize(9, 9));
            connect(folders, &QPushButton::clicked, this, [this, prefix] {
                // remove() returns false when the prefix was not in the set, so this toggles: an
                // open list is closed, a closed one is opened.
                if (!m_expanded.remove(prefix))
                    m_expanded.insert(prefix);
                // Rebuilding discards the button being clicked, so the call is queued and runs
                // after the click has been fully delivered.
                QMetaObject::invokeMethod(this, &AccountPickerSection::rebuild, Qt::QueuedConnection);
            });
            row->addWidget(folders);
        }
        row->addWidget(Widgets::symbol(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 18,
                                       selected ? Style::accent() : Style::tertiaryText()));
        // The selection is read when the click happens, and toggled works on its own copy.
        // m_selected and the checkmark stay unchanged until the owner answers with setAccounts.
        connect(rowButton, &QAbstractButton::clicked, this, [this, prefix] { emit selectionRequested(toggled(m_selected, prefix)); });
        blockStack->addWidget(rowButton);

        // The second test is needed because m_expanded may still remember an account that no
        // longer shows a folder button after an update.
        if (m_expanded.contains(prefix) && showsFolderButton(account)) {
            auto* list = new QWidget(block);
            list->setObjectName(QStringLiteral("folderList"));
            auto* listStack = Widgets::column(Style::Space::xs, list);
            Widgets::setPadding(listStack, Style::Space::xxl, Style::Space::xs, Style::Space::s, Style::Space::xs);
            for (const auto& folder : account.folders) {
                auto* folderRow = Widgets::row(Style::Space::s);
                folderRow->addWidget(Widgets::symbol(QStringLiteral("folder"), 11, Style::tertiaryText()));
                auto* name = Widgets::label(folder.name, "caption2", "secondary");
                folderRow->addWidget(name);
                folderRow->addStretch(1);
                folderRow->addSpacing(Style::Space::xs);
                folderRow->addWidget(Widgets::label(CorvaneFormatters::groupedCount(folder.count), "caption2", "tertiary"));
                listStack->addLayout(folderRow);
            }
            blockStack->addWidget(list);
        }
        m_rows->addWidget(block);
    }
    // The footer is refreshed on every rebuild, with the same inputs its click handler uses, so
    // that title and action agree.
    const PickerFooter footer = pickerFooter(int(m_selected.size()), int(m_accounts.size()));
    m_footerStatus->setText(footer.status);
    m_footerButton->setText(footer.buttonTitle);
}
