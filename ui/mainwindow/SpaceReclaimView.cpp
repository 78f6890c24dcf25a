/*
 * Draws the space panel from the values handed to setUsage: a total, a segmented storage bar and
 * one card per account that localAccounts lets through. setUsage filters the accounts once and
 * gives the same list to the bar and, entry by entry, to makeCard, where the index picks the
 * card's colour. The cards are thrown away and built again on each call, while the bars work out
 * their widths as they paint, so a resize needs no further step. A click on a card's row leaves as
 * accountOpened with the account that card was built from.
 */
#include "ui/mainwindow/SpaceReclaimView.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "records/CorvaneFormatters.h"
#include "ui/kit/Components.h"
#include "ui/kit/Icons.h"
#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/mainwindow/SpaceReclaimRules.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace SpaceReclaimRules;

namespace {

// The card's corner radius; its 1-point border lies inside it.
constexpr int cardRadius = Style::Radius::card;

// A rectangle filled with rounded corners only where it meets the card's edge.
QPainterPath roundedWhere(const QRectF& rect, double radius, bool top, bool bottom)
{
    // A side that must stay square is pushed out by the radius, so its arcs fall outside `rect`
    // and the intersection cuts them off. With a 100 by 40 rectangle, radius 9 and only the top
    // rounded, the grown shape is 49 high and its lower arcs lie between 40 and 49.
    const QRectF grown = rect.adjusted(0, top ? 0 : -radius, 0, bottom ? 0 : radius);
    QPainterPath rounded;
    rounded.addRoundedRect(grown, radius, radius);
    QPainterPath within;
    within.addRect(rect);
    return rounded.intersected(within);
}

QColor serverOnlyColor()
{
    return Style::withAlpha(Style::secondaryText(), 0.35);
}

// A small square of an account's tint.
class Swatch final : public QWidget {
public:
    explicit Swatch(const QColor& tint)
        : m_tint(tint)
    {
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_tint);
        painter.drawRoundedRect(QRectF(rect()), Style::Radius::bar, Style::Radius::bar);
    }

private:
    QColor m_tint;
};

// The clickable top row of an account card; the row's whole rectangle takes
// the click, the texts in it let it through.
class AccountRow final : public QAbstractButton {
public:
    AccountRow(bool roundBottom, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , m_roundBottom(roundBottom)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover, true);
    }
    // The row asks for the size of the layout that holds its texts. Without a layout it returns an
    // invalid QSize, which Qt reads as no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse() && !isDown())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The row lies inside the card's 1-point border, so its corners use a radius one point
        // smaller than the card's. The bottom corners are round only when no split area follows
        // the row.
        painter.setClipPath(roundedWhere(QRectF(rect()), cardRadius - 1, true, m_roundBottom));
        RowPaint::hover(&painter, rect());
        if (isDown())
            RowPaint::hover(&painter, rect());
    }

private:
    bool m_roundBottom;
};

// Two parts side by side in one bar, clipped to its rounded shape: the
// downloaded part in the account's tint, then the server-only part in grey.
class SplitBar final : public QWidget {
public:
    SplitBar(qint64 localBytes, qint64 cloudBytes, const QColor& tint)
        : m_local(localBytes)
        , m_cloud(cloudBytes)
        , m_tint(tint)
    {
        setFixedHeight(10);
        setObjectName(QStringLiteral("spaceSplitBar"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setClipPath(shape);
        // The widths are worked out at each paint from the current width. The server-only part
        // starts splitSpacing after the downloaded one, and the gap between them is left
        // unpainted.
        const SplitWidths widths = splitWidths(m_local, m_cloud, width());
        painter.fillRect(QRectF(0, 0, widths.local, height()), m_tint);
        painter.fillRect(QRectF(widths.local + splitSpacing, 0, widths.cloud, height()), serverOnlyColor());
    }

private:
    qint64 m_local;
    qint64 m_cloud;
    QColor m_tint;
};

// One legend item of the split: symbol and title in the item's colour, a
// line under them.
QWidget* splitLegend(const QString& symbol, const QString& title, const QString& subtitle, const QColor& color)
{
    auto* item = new QWidget;
    auto* column = Widgets::column(0, item);
    column->setContentsMargins(0, 0, 0, 0);
    auto* line = Widgets::row(Style::Space::xs);
    line->addWidget(Widgets::symbol(symbol, 12, color));
    auto* titleLabel = Widgets::label(title, "caption");
    Widgets::setWeight(titleLabel, "medium");
    QPalette tinted = titleLabel->palette();
    tinted.setColor(QPalette::WindowText, color);
    titleLabel->setPalette(tinted);
    line->addWidget(titleLabel);
    line->addStretch(1);
    column->addLayout(line);
    column->addWidget(Widgets::label(subtitle, "caption2", "secondary"));
    return item;
}

// An account card: its row, then for an IMAP account with mail left on the
// server the split; the card draws the split's wash inside its own corners.
class AccountCard final : public Card {
public:
    AccountCard()
        : Card(Look::raised)
    {
    }
    void setSplit(QWidget* split) { m_split = split; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The wash goes on after the card's own painting, which could otherwise cover it.
        Card::paintEvent(event);
        if (!m_split)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The split is a direct child of the card, so its geometry is already in the coordinates
        // painted in. It reaches the card's bottom edge but not its top, hence only the bottom
        // corners are rounded.
        const QRectF area = QRectF(m_split->geometry());
        painter.fillPath(roundedWhere(area, cardRadius - 1, false, true), Style::withAlpha(Style::accent(), 0.06));
    }

private:
    QWidget* m_split = nullptr;
};

} // namespace

// The track and one segment per account with downloaded mail, cut off at the
// bar's rounded end.
class SpaceStorageBar final : public QWidget {
public:
    SpaceStorageBar()
    {
        setObjectName(QStringLiteral("spaceStorageBar"));
        setFixedHeight(14);
    }
    // The list is taken by value and moved in, then a repaint is scheduled; paintEvent computes
    // the segments from these two values and the width it finds.
    void setAccounts(QList<SpaceAccountUsage> accounts, qint64 total)
    {
        m_accounts = std::move(accounts);
        m_total = total;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(shape, Style::withAlpha(Style::secondaryText(), 0.12));
        // The clip is set after the track is filled and rounds the outer ends of the
        // square-cornered segments.
        painter.setClipPath(shape);
        for (const Segment& segment : storageSegments(m_accounts, m_total, width()))
            painter.fillRect(QRectF(segment.x, 0, segment.width, height()), Style::seriesColor(segment.position));
    }

private:
    QList<SpaceAccountUsage> m_accounts;
    qint64 m_total = 0;
};

// Whether the mail client is on this machine is asked once here; the answer then decides the
// wording of the heading, the sizes and the legends.
SpaceReclaimView::SpaceReclaimView(QWidget* parent)
    : QWidget(parent)
    , m_onMac(Platform::hasMailApplication())
{
    setObjectName(QStringLiteral("spaceReclaimView"));
    auto* column = Widgets::column(Style::Space::m, this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* hero = Widgets::column(Style::Space::xs);
    auto* heading = Widgets::label(SpaceReclaimRules::heading(m_onMac), "subheadline", "secondary");
    heading->setObjectName(QStringLiteral("spaceReclaimHeading"));
    hero->addWidget(heading);
    m_total = Widgets::label(QString(), "hero");
    m_total->setObjectName(QStringLiteral("spaceReclaimTotal"));
    hero->addWidget(m_total);
    auto* note = Widgets::label(figuresNote(), "caption", "secondary");
    note->setObjectName(QStringLiteral("spaceReclaimFiguresNote"));
    note->setWordWrap(true);
    hero->addWidget(note);
    column->addLayout(hero);

    m_bar = new SpaceStorageBar;
    column->addWidget(m_bar);

    m_cards = Widgets::column(Style::Space::s);
    column->addLayout(m_cards);
    // The empty state goes through setUsage too. The call has to come last, as it uses m_total,
    // m_bar and m_cards without checking them.
    setUsage({}, 0);
}

void SpaceReclaimView::setUsage(const QList<SpaceAccountUsage>& usage, qint64 totalLocalBytes)
{
    // The full list is kept for usage(), including accounts that localAccounts leaves out of the
    // bar and the cards.
    m_usage = usage;
    m_totalLocalBytes = totalLocalBytes;
    m_total->setText(CorvaneFormatters::byteCount(totalLocalBytes));
    const QList<SpaceAccountUsage> shown = localAccounts(usage);
    m_bar->setAccounts(shown, totalLocalBytes);
    // takeAt only detaches an item from the layout, so the card and the layout item are deleted
    // separately. Without this the old cards would stay on the panel beside the new ones.
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The position counts within the filtered list, so an account left out uses up no colour: if
    // the first of three accounts is dropped, the second gets position 0.
    for (qsizetype i = 0; i < shown.size(); ++i)
        m_cards->addWidget(makeCard(shown.at(i), int(i)));
}

QWidget* SpaceReclaimView::makeCard(const SpaceAccountUsage& account, int position)
{
    const QColor tint = Style::seriesColor(position);
    const bool split = showsServerSplit(account);
    auto* card = new AccountCard;
    card->setObjectName(QStringLiteral("spaceAccountCard"));
    card->setProperty("accountPrefix", account.accountPrefix);
    auto* column = Widgets::column(0, card);
    // Inside the card's one-pixel border, which is not spacing of the grid.
    constexpr int border = 1;
    column->setContentsMargins(border, border, border, border);

    auto* row = new AccountRow(!split);
    row->setObjectName(QStringLiteral("spaceAccountRow"));
    // The button has no text of its own, so assistive tools get the account's name here; the
    // tooltip gives it in full when the label is elided.
    row->setAccessibleName(account.accountName);
    row->setToolTip(account.accountName);
    auto* line = Widgets::row(Style::Space::s, row);
    Widgets::setPadding(line, Style::Space::m, Style::Space::m, Style::Space::m, Style::Space::m);
    line->addWidget(new Swatch(tint));
    auto* name = Widgets::label(account.accountName, "body");
    name->setObjectName(QStringLiteral("spaceAccountName"));
    Widgets::setWeight(name, "medium");
    name->setMinimumWidth(40);
    // Ignored drops the label's size hint, so a long name does not widen the card; the name takes
    // what the other parts leave, down to 40 points, and is elided in the middle.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Widgets::setMiddleElided(name);
    line->addWidget(name, 1);
    line->addSpacing(Style::Space::s);
    auto* size = Widgets::label(localSizeText(account.localBytes, m_onMac), "subheadline", "secondary");
    size->setObjectName(QStringLiteral("spaceAccountSize"));
    Widgets::setWeight(size, "medium");
    line->addWidget(size);
    line->addWidget(Widgets::symbol(QStringLiteral("chevron.right"), 10, Style::tertiaryText()));
    // The loop has to follow the last addWidget: a child added later would keep the mouse events
    // that are meant for the button.
    for (QWidget* child : row->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The account is captured by value, because the reference passed in need not outlive this call
    // while the card does.
    connect(row, &QAbstractButton::clicked, this, [this, account] { emit accountOpened(account); });
    column->addWidget(row);

    if (split) {
        auto* area = new QWidget;
        area->setObjectName(QStringLiteral("spaceServerSplit"));
        auto* parts = Widgets::column(Style::Space::s, area);
        Widgets::setPadding(parts, Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::m);
        parts->addWidget(new SplitBar(account.localBytes, account.cloudOnlyBytes, tint));
        auto* legend = Widgets::row(Style::Space::s);
        legend->addWidget(splitLegend(QStringLiteral("laptop"), downloadedTitle(account.localBytes, m_onMac),
                                      L("只归档、只释放这部分"), tint),
                          1);
        legend->addWidget(splitLegend(QStringLiteral("lock.icloud"), cloudOnlyTitle(account.cloudOnlyBytes),
                                      cloudOnlySubtitle(m_onMac), Style::secondaryText()),
                          1);
        parts->addLayout(legend);
        // The card only reads this widget's geometry; adding it to the column is what places it
        // and makes it the card's child.
        card->setSplit(area);
        column->addWidget(area);
    }
    return card;
}
