/*
 * Builds the window's small parts (labels, alerts, buttons, dividers, box layouts) and keeps text
 * fitted to its label. Looks are not set here directly: the builders store string properties such
 * as "twRole" and "twText" for the style sheet to match, and the setters that change one later
 * polish the widget again. Fitting works in two ways: child event filters hold the full text and
 * rewrite the label's text as its width changes, while the wrapping label measures and paints its
 * own lines. Because the filters replace the label's text, the full text must be set before an
 * eliding or clamping setter is called. Widgets and filters belong to their Qt parent.
 */
#include "ui/kit/Widgets.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "platform/Localization.h"
#include "platform/Workspace.h"

#include <QBoxLayout>
#include <QDir>
#include <QEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Widgets {

// Opens at once, through errorAlert. The text includes the application's path in the platform's
// own separators, so the user can still find the folder by hand.
AlertSheet* applicationNotShown(QWidget* parent, const QString& applicationPath)
{
    return errorAlert(parent, "revealAppErrorAlert", Platform::namingFileManager(L("无法在 Finder 中显示本 App")),
                      Platform::namingFileManager(L("这台电脑上没有 Finder 可以显示本 App。App 在：\n%@",
                                                    QDir::toNativeSeparators(applicationPath))));
}

namespace {

// Style sheet rules that select on a property are matched when a widget is polished. Without this
// round trip a changed property would leave the old look on screen.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Keeps a label's text elided (in the middle or at its end) as it is resized.
class Elider final : public QObject {
public:
    Elider(QLabel* label, QString text, Qt::TextElideMode mode)
        : QObject(label)
        , m_text(std::move(text))
        , m_mode(mode)
    {
        // The label is both parent and watched object, so the filter lives exactly as long as the
        // label.
        label->installEventFilter(this);
    }
    // Only stores the new values. The caller has to bring the visible text up to date, since no
    // resize may follow.
    void set(const QString& text, Qt::TextElideMode mode)
    {
        m_text = text;
        m_mode = mode;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            auto* target = static_cast<QLabel*>(watched);
            // Starts from the full text each time, not from what the label shows, so a label that
            // grows again gets its hidden characters back.
            const QString shown = target->fontMetrics().elidedText(m_text, m_mode, target->width());
            if (shown != target->text())
                target->setText(shown);
        }
        // Passes the event on, so the label still does its own resize handling.
        return false;
    }

private:
    // The full text; the label itself may hold a shortened one.
    QString m_text;
    Qt::TextElideMode m_mode;
};

// Takes the label's current text as the full text, for the tooltip as well as for the elider.
// After changing the text, call this again, or the next resize brings back the old one.
void setElided(QLabel* target, Qt::TextElideMode mode)
{
    target->setToolTip(target->text());
    target->setMinimumWidth(20);
    // The ignored width hint lets a layout make the label narrower than its text, which is what
    // gives eliding something to do; the minimum of 20 pixels keeps it from shrinking to nothing.
    target->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The elider is no QObject subclass with meta data, so findChild would
    // take any child (a selectable label's text control) for it.
    Elider* elider = nullptr;
    for (QObject* child : target->children()) {
        if ((elider = dynamic_cast<Elider*>(child)))
            break;
    }
    const QString full = target->text();
    // One elider per label: a second one would answer the same resize with a different stored
    // text.
    if (elider)
        elider->set(full, mode);
    else
        new Elider(target, full, mode);
    // A label already laid out shows the new text elided at once, not at its next resize.
    if (target->width() > 0) {
        const QString shown = target->fontMetrics().elidedText(full, mode, target->width());
        if (shown != full)
            target->setText(shown);
    }
}

// Keeps a label's text wrapped to a number of lines as it is resized.
class LineClamper final : public QObject {
public:
    LineClamper(QLabel* label, QString text, int lines)
        : QObject(label)
        , m_text(std::move(text))
        , m_lines(lines)
    {
        label->installEventFilter(this);
    }
    void set(const QString& text, int lines)
    {
        m_text = text;
        m_lines = lines;
    }
    // Computes from the stored full text, so the same width, font and line count give the same
    // result. That makes the comparison below end the cycle in which a new text changes the
    // label's size and the resize calls this again.
    void apply(QLabel* target) const
    {
        const int width = target->contentsRect().width();
        // A label without width has not been laid out yet; its first real resize does the work.
        if (width <= 0)
            return;
        const QString shown = lineClamped(m_text, target->font(), width, m_lines);
        if (shown != target->text())
            target->setText(shown);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A font change alters where lines break even at the same width, so it counts like a
        // resize.
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            apply(static_cast<QLabel*>(watched));
        return false;
    }

private:
    QString m_text;
    int m_lines;
};

// A turning quarter arc over a faint ring, in the palette's text colour. Each tick adds 30
// degrees, so a full turn takes 12 ticks of 80 ms, a little under a second.
class BusyIndicator final : public QWidget {
public:
    BusyIndicator(int size, QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(size, size);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so a hidden indicator causes no wake-ups.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the 2-pixel pen, half of which falls outside the ellipse's
        // outline.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        QColor track = palette().color(QPalette::WindowText);
        track.setAlphaF(0.15f);
        painter.setPen(QPen(track, 2));
        painter.drawEllipse(box);
        QColor arc = palette().color(QPalette::WindowText);
        arc.setAlphaF(0.6f);
        painter.setPen(QPen(arc, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree and counter-clockwise; the minus sign makes the
        // growing angle turn clockwise.
        painter.drawArc(box, -m_angle * 16, 90 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace

QWidget* busyIndicator(int size, QWidget* parent)
{
    auto* indicator = new BusyIndicator(size, parent);
    indicator->setObjectName(QStringLiteral("busyIndicator"));
    return indicator;
}

// Only builds the sheet. The caller adds the buttons and opens it, as errorAlert does.
AlertSheet* alert(QWidget* parent, const char* objectName, AlertSheet::Icon icon, const QString& title, const QString& text)
{
    return new AlertSheet(parent, QString::fromLatin1(objectName), icon, title, text);
}

// The sheet is already open when it is returned, so a caller can still connect to it but need not
// show it.
AlertSheet* errorAlert(QWidget* parent, const char* objectName, const QString& title, const QString& text)
{
    AlertSheet* box = alert(parent, objectName, AlertSheet::Icon::warning, title, text);
    box->addButton(L("好"), AlertSheet::Role::accept);
    box->open();
    return box;
}

// An empty `onTheMac` selects the general advice to search by subject; any other text replaces it
// whole.
AlertSheet* mailApplicationUnavailable(QWidget* parent, const QString& onTheMac)
{
    AlertSheet* box = alert(parent, "mailApplicationUnavailableAlert", AlertSheet::Icon::information,
                            L("这台电脑上没有 Apple Mail"),
                            onTheMac.isEmpty()
                                ? L("Apple Mail 在你的 Mac 上:请在 Mac 上的 Mail 中按主题搜索这封邮件。这里不会启动任何程序。")
                                : onTheMac);
    box->addButton(L("好"), AlertSheet::Role::accept);
    box->open();
    return box;
}

namespace {

// A plain-text label that wraps between words, or inside a word too long for a line. Its height
// and its painting both come from laidOut(), so the space a layout reserves matches the lines
// drawn.
class WrappingLabel final : public QLabel {
public:
    WrappingLabel(const QString& text, QWidget* parent)
        : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        const int height = static_cast<int>(std::ceil(laidOut(textWidthFor(width))->boundingRect().height()));
        // Never lower than one line of the font, plus the margins.
        return std::max(height, fontMetrics().height()) + margins.top() + margins.bottom();
    }
    QSize sizeHint() const override
    {
        // The style sheet may set the font; measuring before polishing would use the wrong one.
        ensurePolished();
        const QMargins margins = contentsMargins();
        int natural = 0;
        for (const QString& line : text().split(QLatin1Char('\n')))
            natural = std::max(natural, fontMetrics().horizontalAdvance(line));
        // As wide as the longest line of the text, up to the maximum width. The extra pixel keeps
        // rounding from wrapping that line: with no margins and a maximum of 300, a 120-pixel line
        // asks for 121, a 500-pixel line for 300 and the height of its wrapped lines.
        const int width = std::min(natural + 1 + margins.left() + margins.right(), maximumWidth());
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override
    {
        ensurePolished();
        const QMargins margins = contentsMargins();
        // A few characters wide: the layout, not the text, decides the width.
        const int width = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right());
        return {width, fontMetrics().height() + margins.top() + margins.bottom()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        const QRect area = contentsRect();
        const std::unique_ptr<QTextLayout> layout = laidOut(std::max(1, area.width()));
        // Text taller than the label leaves no spare height, so it starts at the top whatever the
        // vertical alignment. Horizontal alignment is already in the layout's text option.
        const qreal spare = std::max(0.0, area.height() - layout->boundingRect().height());
        qreal top = area.top();
        if (alignment() & Qt::AlignVCenter)
            top += spare / 2;
        else if (alignment() & Qt::AlignBottom)
            top += spare;
        layout->draw(&painter, QPointF(area.left(), top));
    }
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        // The size hints depend on the font, so the surrounding layout has to ask for them again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            updateGeometry();
    }

private:
    // The width left for text: capped at the maximum width, less the margins, and at least 1. With
    // a maximum of 300 and side margins of 4 each, an offer of 500 gives 292.
    int textWidthFor(int width) const
    {
        const QMargins margins = contentsMargins();
        return std::max(1, std::min(width, maximumWidth()) - margins.left() - margins.right());
    }
    // The text in lines of at most this width; its bounding height is the
    // label's.
    std::unique_ptr<QTextLayout> laidOut(int width) const
    {
        ensurePolished();
        QString shown = text();
        // QTextLayout does not break at a newline character, but does at a line separator.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        auto layout = std::make_unique<QTextLayout>(shown, font());
        QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        layout->setTextOption(option);
        layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout->endLayout();
        return layout;
    }
};

} // namespace

QLabel* wrappingLabel(const QString& text, const char* textStyle, const char* tone, QWidget* parent)
{
    auto* result = new WrappingLabel(text, parent);
    result->setProperty("twText", QString::fromLatin1(textStyle));
    if (tone && *tone)
        result->setProperty("twTone", QString::fromLatin1(tone));
    return result;
}

// Plain text format shows markup characters in the text literally. No polishing is needed here, as
// the properties are set before the label is first shown.
QLabel* label(const QString& text, const char* textStyle, const char* tone, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setProperty("twText", QString::fromLatin1(textStyle));
    if (tone && *tone)
        result->setProperty("twTone", QString::fromLatin1(tone));
    result->setTextFormat(Qt::PlainText);
    return result;
}

void setTextStyle(QWidget* target, const char* textStyle)
{
    target->setProperty("twText", QString::fromLatin1(textStyle));
    repolish(target);
}

void setTone(QWidget* target, const char* tone)
{
    target->setProperty("twTone", QString::fromLatin1(tone));
    repolish(target);
}

void setWeight(QLabel* target, const char* weight)
{
    target->setProperty("twWeight", QString::fromLatin1(weight));
    repolish(target);
}

void setMiddleElided(QLabel* target, bool on)
{
    if (on)
        setElided(target, Qt::ElideMiddle);
}

void setTailElided(QLabel* target)
{
    setElided(target, Qt::ElideRight);
}

// Returns at most `lines` lines joined by newlines, the last elided if text is left over. Newlines
// in the input become spaces and do not count as breaks. With nothing to measure (empty text, no
// width, no lines) the text comes back unchanged.
QString lineClamped(const QString& text, const QFont& font, int width, int lines)
{
    if (text.isEmpty() || width <= 0 || lines <= 0)
        return text;
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // A pixel to spare: the label lays the joined lines out again and must
    // not find one of them a hair too wide and wrap it a second time.
    const int lineWidth = std::max(1, width - 1);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        // The last permitted line takes all the remaining text, not just its own part, so that
        // elidedText can see there is more. With 2 lines, the first is copied as laid out and the
        // second is everything from its start, cut to the width; a rest that fits stays whole.
        if (shown.size() == lines - 1) {
            const QString rest = flat.mid(line.textStart());
            shown.append(QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, lineWidth));
            break;
        }
        shown.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

// The label's current text counts as the full text, so set that first. An existing clamper is
// reused, as two would overwrite each other's text.
void setLineClamped(QLabel* target, int lines)
{
    const QString full = target->text();
    LineClamper* clamper = nullptr;
    for (QObject* child : target->children()) {
        if ((clamper = dynamic_cast<LineClamper*>(child)))
            break;
    }
    if (clamper)
        clamper->set(full, lines);
    else
        clamper = new LineClamper(target, full, lines);
    clamper->apply(target);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setProperty("twRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

QFrame* faintDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setProperty("twRole", QStringLiteral("faintDivider"));
    line->setFixedHeight(1);
    return line;
}

// The attribute has the style sheet paint the background that goes with the role.
QFrame* card(const char* role, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setProperty("twRole", QString::fromLatin1(role));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    return frame;
}

QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* result = new QLabel(parent);
    setSymbol(result, name, size, color);
    result->setFixedSize(size, size);
    result->setAlignment(Qt::AlignCenter);
    return result;
}

// Keeps the symbol's name as a property, since a pixmap cannot tell which symbol it shows. The
// label's size is left alone: one made by symbol() stays at its first size.
void setSymbol(QLabel* target, const QString& name, int size, const QColor& color)
{
    target->setPixmap(Icons::pixmap(name, size, color));
    target->setProperty("twSymbol", name);
}

QPushButton* button(const QString& text, const char* role, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    result->setProperty("twRole", QString::fromLatin1(role));
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

QPushButton* button(const QString& text, const QString& symbolName, const char* role, QWidget* parent)
{
    QPushButton* result = button(text, role, parent);
    const bool onAccent = qstrcmp(role, "primary") == 0;
    // A "primary" button gets a white icon; other roles pass an invalid colour and so name none
    // themselves.
    result->setIcon(Icons::icon(symbolName, onAccent ? QColor(Qt::white) : QColor()));
    result->setIconSize(QSize(14, 14));
    return result;
}

// With a parent, the layout becomes that widget's own; without one, it can be nested in another
// layout. Margins are zeroed because a style otherwise supplies its defaults.
QHBoxLayout* row(int spacing, QWidget* parent)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QVBoxLayout* column(int spacing, QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

void setPadding(QBoxLayout* layout, int left, int top, int right, int bottom)
{
    layout->setContentsMargins(left, top, right, bottom);
}

void setFlag(QWidget* widget, const char* name, bool on)
{
    // Skips the costly polishing when nothing changes. The validity test matters for the first
    // call with false: an unset property also reads as false, yet must be written before a rule
    // can match it.
    if (widget->property(name).toBool() == on && widget->property(name).isValid())
        return;
    widget->setProperty(name, on);
    repolish(widget);
}

} // namespace Widgets
