/*
 * Builds the yearly distribution sheet once, in the constructor: a header, column heads, a
 * scrolling list with one clickable row per year, and a totals row. The statistics are read only
 * at that time, so changed figures need a new view. The view acts on nothing itself: a click on a
 * row goes out through onSelectYear, and the close button and Escape go through onDismiss. The one
 * part filled in later is the note beside the totals, which setScannedMessageCount sets from the
 * message sum kept at construction.
 */
#include "ui/mainwindow/YearlyDistributionView.h"

#include "ui/mainwindow/SidebarViews.h"
#include "ui/kit/Style.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/kit/Widgets.h"
#include "ui/mainwindow/YearlyDistributionRules.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace YearlyDistributionRules;

namespace {

// The heads, the year rows and the totals row all use these widths, which keeps their columns in
// line.
constexpr int yearWidth = 56;
constexpr int countWidth = 68;
constexpr int sizeWidth = 82;

class SizeBar final : public QWidget {
public:
    SizeBar(qint64 bytes, qint64 scale, QWidget* parent)
        : QWidget(parent)
        , m_bytes(bytes)
        , m_scale(scale)
    {
        setFixedHeight(14);
        setMinimumWidth(40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 12-point gap and this track repeat the calculation in barFillLength; the two have to
        // change together, or the fill no longer matches the track.
        const qreal track = std::max(0.0, width() - 12.0);
        QPainterPath trackPath;
        trackPath.addRoundedRect(QRectF(12, 0, track, height()), 3, 3);
        painter.fillPath(trackPath, Style::withAlpha(Style::accent(), 0.15));
        QPainterPath fill;
        // barFillLength returns at least 2, so the fill is held to the track where that is
        // shorter: at a width of 12 the track is 0 and so is the fill. At a width of 112 and half
        // the scale, the fill is 50.
        fill.addRoundedRect(QRectF(12, 0, std::min(track, barFillLength(m_bytes, m_scale, width())), height()), 3, 3);
        painter.fillPath(fill, Style::withAlpha(Style::accent(), 0.75));
    }

private:
    qint64 m_bytes;
    qint64 m_scale;
};

QLabel* cell(const QString& text, int width, Qt::Alignment alignment, const char* style, const char* tone = "")
{
    auto* label = Widgets::label(text, style, tone);
    label->setFixedWidth(width);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

// onSelectYear must hold a function, as a click on a row calls it untested; onDismiss may be
// empty.
YearlyDistributionView::YearlyDistributionView(const QList<YearStat>& stats, std::function<void(int)> onSelectYear,
                                               std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("yearlyDistributionView"));
    setWindowTitle(L("邮件体积年度分布"));
    // The size is fixed from the number of years, two giving a height of 236; rows beyond the
    // height limit are reached by scrolling.
    setFixedSize(sheetWidth, sheetHeight(stats.size()));
    auto* stack = Widgets::column(0, this);

    auto* header = Widgets::row(Style::Space::s);
    Widgets::setPadding(header, Style::Space::l, Style::Space::m, Style::Space::l, Style::Space::m);
    header->addWidget(Widgets::label(L("邮件体积年度分布"), "headline"));
    header->addStretch(1);
    auto* close = new WindowCloseButton(this);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    header->addWidget(close);
    stack->addLayout(header);
    stack->addWidget(Widgets::divider(this));

    auto* heads = Widgets::row(0);
    Widgets::setPadding(heads, Style::Space::l, Style::Space::s, Style::Space::l, Style::Space::s);
    heads->addWidget(cell(L("年份"), yearWidth, Qt::AlignLeft, "caption", "secondary"));
    heads->addWidget(cell(L("邮件数"), countWidth, Qt::AlignRight, "caption", "secondary"));
    heads->addWidget(cell(L("邮件体积"), sizeWidth, Qt::AlignRight, "caption", "secondary"));
    heads->addStretch(1);
    heads->addWidget(Widgets::label(L("点击可设为截止年份"), "caption", "tertiary"));
    stack->addLayout(heads);
    stack->addWidget(Widgets::divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = Widgets::column(0, list);
    // One scale serves all rows, so bar lengths can be compared between years.
    const qint64 scale = maxBytes(stats);
    for (const YearStat& stat : stats) {
        auto* row = new RowButton("tableRow", list);
        row->setObjectName(QStringLiteral("yearStatRow"));
        row->setProperty("year", stat.year);
        row->setToolTip(rowTooltip(stat.year));
        auto* cells = Widgets::row(0, row);
        Widgets::setPadding(cells, Style::Space::l, Style::Space::s, Style::Space::l, Style::Space::s);
        cells->addWidget(cell(stat.displayYear(), yearWidth, Qt::AlignLeft, "body"));
        cells->addWidget(cell(messageCountText(stat.messageCount), countWidth, Qt::AlignRight, "callout", "secondary"));
        cells->addWidget(cell(CorvaneFormatters::byteCount(stat.messageBytes), sizeWidth, Qt::AlignRight, "callout"));
        cells->addWidget(new SizeBar(stat.messageBytes, scale, row), 1);
        // The click handler keeps its own copies of the year and the callback, since the
        // constructor's parameters are gone when it runs.
        const int year = stat.year;
        connect(row, &QAbstractButton::clicked, this, [onSelectYear, year] { onSelectYear(year); });
        rows->addWidget(row);
        auto* indent = Widgets::row(0);
        indent->addSpacing(Style::Space::l);
        indent->addWidget(Widgets::divider(list), 1);
        rows->addLayout(indent);
    }
    if (stats.isEmpty()) {
        auto* empty = Widgets::label(L("扫描后在这里显示每年的邮件数和体积。"), "caption", "tertiary");
        empty->setObjectName(QStringLiteral("yearlyEmptyHint"));
        empty->setContentsMargins(Style::Space::l, Style::Space::s, Style::Space::l, 0);
        rows->addWidget(empty);
    }
    // The stretch takes up the height left over, so a short list stays at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    stack->addWidget(scroll, 1);
    stack->addWidget(Widgets::divider(this));

    const Totals sum = totals(stats);
    auto* total = new QWidget(this);
    total->setObjectName(QStringLiteral("yearTotalRow"));
    Style::setRole(total, "totalsRow");
    auto* totalRow = Widgets::row(0, total);
    Widgets::setPadding(totalRow, Style::Space::l, Style::Space::s, Style::Space::l, Style::Space::s);
    totalRow->addWidget(cell(L("合计"), yearWidth, Qt::AlignLeft, "callout"));
    totalRow->addWidget(cell(messageCountText(sum.messages), countWidth, Qt::AlignRight, "callout"));
    totalRow->addWidget(cell(CorvaneFormatters::byteCount(sum.bytes), sizeWidth, Qt::AlignRight, "callout"));
    totalRow->addStretch(1);
    m_totalMessages = sum.messages;
    m_excludedNote = Widgets::label(QString(), "caption", "tertiary", total);
    m_excludedNote->setObjectName(QStringLiteral("yearExcludedNote"));
    Widgets::setWeight(m_excludedNote, "regular");
    m_excludedNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_excludedNote->setWordWrap(true);
    // The note stays hidden until setScannedMessageCount has a difference to report.
    m_excludedNote->hide();
    totalRow->addWidget(m_excludedNote, 4);
    stack->addWidget(total);
}

void YearlyDistributionView::setScannedMessageCount(qint64 count)
{
    // excludedNote reads only the message count, so the bytes are passed as 0. With 1000 messages
    // in the total, a scan of 1200 leaves 200 to mention, while a scan of 1000 gives an empty text
    // and hides the note.
    const QString note = excludedNote(count, Totals {m_totalMessages, 0});
    m_excludedNote->setText(note);
    m_excludedNote->setVisible(!note.isEmpty());
}

void YearlyDistributionView::keyPressEvent(QKeyEvent* event)
{
    // Escape and the close button ask the host; the host closes the sheet.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_onDismiss)
            m_onDismiss();
        // Returning here uses Escape up even when onDismiss is empty; with a modifier held, the
        // key goes to the base class instead.
        return;
    }
    QWidget::keyPressEvent(event);
}
