/*
 * Draws a modal sheet inside an existing window: a child overlay covers and dims the window,
 * swallows the mouse events that reach it, and holds a rounded panel with the content the caller's
 * function builds. SheetHost::open creates the overlay, remembers the focus and the close callback
 * and moves the focus onto the sheet; close takes these steps back in a fixed order. The overlay
 * follows its window through an event filter, and the host follows its owner in the same way.
 * Overlays recognise one another by a shared object name.
 */
#include "ui/kit/SheetHost.h"

#include "ui/kit/Keyboard.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int sheetRadius = 10;
constexpr int sheetSideMargin = 16;
constexpr int sheetBottomMargin = 16;
constexpr int sheetMaxTop = 64;
constexpr int sheetMinTop = 12;
constexpr char overlayName[] = "sheetOverlay";

// The panel the content lies on: a rounded card in the window's base colour.
class SheetPanel final : public QWidget {
public:
    explicit SheetPanel(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("sheet"));
        // Leaves the corners outside the rounded shape unpainted, so the overlay's dimming and
        // shadow show through there.
        setAttribute(Qt::WA_NoSystemBackground, true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel inward puts the one-pixel border on whole pixels and keeps it inside the
        // widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), sheetRadius, sheetRadius);
        painter.fillPath(shape, palette().color(QPalette::Base));
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.14f);
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
    }
};

} // namespace

// The dimmed layer over the whole window that holds one sheet. It takes every
// click and wheel turn that misses the sheet, so the window behind stays still.
class SheetOverlay final : public QWidget {
public:
    SheetOverlay(QWidget* window, const QSize& size)
        : QWidget(window)
        , m_requested(size)
    {
        setObjectName(QLatin1String(overlayName));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_NoSystemBackground, true);
        m_panel = new SheetPanel(this);
        auto* layout = new QVBoxLayout(m_panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        window->installEventFilter(this);
        // Needed before setContent, because placePanel measures against the overlay's own size.
        setGeometry(window->rect());
    }

    QWidget* panel() const { return m_panel; }

    void setContent(QWidget* content)
    {
        // The layout reparents the content to the panel, so it is deleted together with the
        // overlay.
        m_panel->layout()->addWidget(content);
        placePanel();
    }

    void placePanel()
    {
        // The largest panel the window allows: 800 by 600 leaves 768 by 572. The max keeps a tiny
        // window from giving negative sizes.
        const QSize bounds(std::max(0, width() - 2 * sheetSideMargin), std::max(0, height() - sheetMinTop - sheetBottomMargin));
        // A side left at 0 follows the content; the content never gets less
        // than it needs.
        QLayout* layout = m_panel->layout();
        QSize wanted = m_requested;
        if (wanted.width() <= 0)
            wanted.setWidth(layout->sizeHint().width());
        // Comes after the width is settled, since wrapped text needs a different height at each
        // width.
        if (wanted.height() <= 0)
            wanted.setHeight(layout->hasHeightForWidth() ? layout->heightForWidth(wanted.width()) : layout->sizeHint().height());
        // boundedTo comes last, so in a small window the window's limit wins even over the
        // content's minimum.
        const QSize size = wanted.expandedTo(layout->minimumSize()).boundedTo(bounds);
        // A fifth of the spare height goes above the sheet, within the limits: in a window 600
        // high a sheet of 400 starts at 40, one of 250 at 64 instead of 70, and one of 572 at 12
        // instead of 5.
        const int top = std::clamp((height() - size.height()) / 5, sheetMinTop, sheetMaxTop);
        m_panel->setGeometry(QRect(QPoint((width() - size.width()) / 2, top), size));
        // The shadow is painted by the overlay around the panel, so moving the panel means
        // repainting the overlay.
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            placePanel();
        }
        // ChildAdded arrives while the new child may still be under construction, so the check
        // waits for the next turn of the event loop. With `this` as context the call is dropped if
        // the overlay is deleted first.
        if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible())
            QTimer::singleShot(0, this, [this] { keepAboveSiblings(); });
        return QWidget::eventFilter(watched, event);
    }

    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            // Accepting stops Qt from passing the event on to the window behind, including one
            // that a control on the sheet has ignored.
            event->accept();
            return true;
        // The overlay has no layout of its own, so Qt posts this event to it when the panel's size
        // needs change.
        case QEvent::LayoutRequest:
            placePanel();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }

    bool focusNextPrevChild(bool next) override { return Keyboard::moveFocus(this, next); }

    void resizeEvent(QResizeEvent*) override { placePanel(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(0, 0, 0, 56));
        // A soft shadow under the sheet: a few widening rounded rings.
        const QRectF sheet = QRectF(m_panel->geometry()).translated(0, 3);
        // The fills overlap: a pixel next to the sheet lies under all six, one at the rim under a
        // single one, so the shadow fades outward.
        for (int i = 1; i <= 6; ++i) {
            QPainterPath ring;
            ring.addRoundedRect(sheet.adjusted(-i, -i, i, i), sheetRadius + i, sheetRadius + i);
            painter.fillPath(ring, QColor(0, 0, 0, 10));
        }
    }

private:
    // A widget added to the window later (another page's popup layer) must not
    // cover the sheet.
    void keepAboveSiblings()
    {
        // Children are listed from bottom to top, so only those after this overlay can cover it.
        const QObjectList& siblings = parentWidget()->children();
        bool behindOther = false;
        for (qsizetype i = siblings.indexOf(this) + 1; i < siblings.size(); ++i) {
            auto* other = qobject_cast<QWidget*>(siblings[i]);
            // Other sheet overlays do not count, or stacked sheets would keep raising themselves
            // over each other.
            if (other && other->isVisible() && other->objectName() != QLatin1String(overlayName)
                && !other->testAttribute(Qt::WA_TransparentForMouseEvents))
                behindOther = true;
        }
        if (behindOther)
            raise();
    }

    QSize m_requested;
    QWidget* m_panel;
};

SheetHost::SheetHost(QWidget* owner, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
{
    if (owner) {
        // The owner's sheet closes with the owner: a sheet over a sheet goes
        // when the lower one is closed or deleted.
        owner->installEventFilter(this);
        connect(owner, &QObject::destroyed, this, [this] { close(); });
    }
}

SheetHost::~SheetHost()
{
    // Unlike close, this neither runs the callback nor restores the focus. The pointer is already
    // null if the window deleted the overlay first.
    if (m_overlay)
        delete m_overlay.data();
}

void SheetHost::open(const QString& title, const QSize& size, std::function<void()> onClose,
                     const std::function<QWidget*()>& content)
{
    if (!m_owner)
        return;
    // The arguments of a second call are dropped; the callback given with the open sheet stays in
    // force.
    if (m_overlay) {
        m_overlay->raise();
        return;
    }
    QWidget* window = m_owner->window();
    m_onClose = std::move(onClose);
    // Read before the content is built and shown, as either may move the focus.
    m_previousFocus = QApplication::focusWidget();
    auto* overlay = new SheetOverlay(window, size);
    overlay->panel()->setWindowTitle(title);
    overlay->panel()->setAccessibleName(title);
    // The builder runs before m_overlay is set, so hasSheet is still false inside it.
    overlay->setContent(content());
    m_overlay = overlay;
    overlay->show();
    overlay->raise();
    // The focus moves onto the sheet: its default button when it has one,
    // else its first control in reading order.
    QWidget* first = nullptr;
    // If several default buttons qualify, the last one found gets the focus.
    for (QPushButton* button : overlay->panel()->findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isVisibleTo(overlay) && button->isEnabled())
            first = button;
    }
    if (!first) {
        const QList<QWidget*> chain = Keyboard::tabChain(overlay);
        first = chain.isEmpty() ? nullptr : chain.front();
    }
    // With nothing to focus on the sheet, the focus is cleared so that keys do not reach a control
    // behind it. A focus in another window is left alone.
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    else if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window)
        focus->clearFocus();
}

void SheetHost::close()
{
    if (!m_overlay)
        return;
    // m_overlay is cleared before anything else runs, so a nested close returns at once.
    QPointer<SheetOverlay> overlay = m_overlay;
    m_overlay = nullptr;
    // An alert over the sheet goes with it.
    for (QDialog* alert : overlay->findChildren<QDialog*>()) {
        if (alert->isVisible())
            alert->reject();
    }
    // Hiding can itself move the focus, so it comes before the focus is given back.
    overlay->hide();
    if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    m_previousFocus = nullptr;
    // Deferred, because a button on the sheet may be the caller and must outlive its own click.
    overlay->deleteLater();
    // The callback is taken out before it runs, so it runs once and may itself open a new sheet.
    if (auto action = std::exchange(m_onClose, nullptr))
        action();
}

QWidget* SheetHost::sheet() const
{
    return m_overlay ? m_overlay->panel() : nullptr;
}

bool SheetHost::hasSheet() const
{
    return m_overlay != nullptr;
}

QWidget* SheetHost::topOverlay(const QWidget* window)
{
    if (!window)
        return nullptr;
    const QObjectList& children = window->children();
    // Walks from the top of the stack down and looks at direct children only, which is where
    // SheetOverlay places itself.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* widget = qobject_cast<QWidget*>(*it);
        if (widget && widget->objectName() == QLatin1String(overlayName) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event)
{
    // A hide that the desktop causes (the window minimised) keeps the sheet.
    if (watched == m_owner && event->type() == QEvent::Hide && !event->spontaneous() && m_overlay
        && m_owner != m_owner->window())
        QTimer::singleShot(0, this, [this] {
            // Checked one turn later, so an owner that is hidden and shown again at once keeps its
            // sheet.
            if (m_owner && !m_owner->isVisible())
                close();
        });
    return QObject::eventFilter(watched, event);
}
