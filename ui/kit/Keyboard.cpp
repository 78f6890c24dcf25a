/*
 * Moves the focus by visible position instead of Qt's tab order, draws a ring around the focused
 * control and lets Return press buttons. One event filter on the application receives the keys;
 * Tab makes it gather the stops of the window, or of its top sheet, afresh and focus the next one.
 * The focus change comes back through a signal and schedules the ring's placement, as do later
 * moves of the control or its parents. The ring shows only while the keyboard is in use, and a
 * mouse press hides it. Windows that are dialogs keep Qt's own Tab handling and get no ring.
 */
#include "ui/kit/Keyboard.h"

#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace Keyboard {

namespace {

constexpr char ringName[] = "focusRing";
constexpr int ringWidth = 3;

bool isTabStop(const QWidget* widget)
{
    if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
        return false;
    // A widget with a focus proxy hands the focus on, so counting it as well as its proxy would
    // stop twice at one control.
    if (widget->focusProxy())
        return false;
    // A scroll area is a frame around controls that are stops themselves.
    return qobject_cast<const QScrollArea*>(widget) == nullptr;
}

// Siblings in reading order: rows from top to bottom, each row from left to
// right, where a row is a run of widgets that overlap vertically. Columns side
// by side (the sidebar and the page, a tall card beside a stack of buttons)
// therefore form one row and are read one after the other, each as a whole.
QList<QWidget*> inReadingOrder(QList<QWidget*> widgets)
{
    // Widgets that barely overlap stay in separate rows: with a row bottom of 40, a top of 37
    // joins the row and a top of 38 starts the next.
    constexpr int overlapTolerance = 2;
    std::stable_sort(widgets.begin(), widgets.end(), [](const QWidget* a, const QWidget* b) {
        return a->geometry().top() < b->geometry().top();
    });
    QList<QWidget*> ordered;
    qsizetype start = 0;
    while (start < widgets.size()) {
        int rowBottom = widgets[start]->geometry().bottom();
        qsizetype end = start + 1;
        while (end < widgets.size() && widgets[end]->geometry().top() < rowBottom - overlapTolerance) {
            rowBottom = std::max(rowBottom, widgets[end]->geometry().bottom());
            ++end;
        }
        QList<QWidget*> row = widgets.mid(start, end - start);
        // The sort is stable, so widgets stacked in one column with equal left edges keep their
        // order from top to bottom.
        std::stable_sort(row.begin(), row.end(), [](const QWidget* a, const QWidget* b) {
            return a->geometry().left() < b->geometry().left();
        });
        ordered << row;
        start = end;
    }
    return ordered;
}

void collect(QWidget* parent, QList<QWidget*>& out)
{
    QList<QWidget*> children;
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow() || !child->isVisible())
            continue;
        // A sheet is a scope of its own; the ring is no control.
        if (child->objectName() == QLatin1String("sheetOverlay") || child->objectName() == QLatin1String(ringName))
            continue;
        children << child;
    }
    // Goes depth first, a stop before the stops inside it, so one container is read to its end
    // before its next sibling. A container that is no stop itself is still searched.
    for (QWidget* child : inReadingOrder(children)) {
        if (isTabStop(child))
            out << child;
        // A list or tree is one stop; its rows are walked with the arrow keys.
        if (!qobject_cast<QAbstractItemView*>(child))
            collect(child, out);
    }
}

// True for widgets in which Tab has a meaning of its own: typing a tab in an editor, or moving
// between cells in a view. keyPress() then lets the key through to them.
bool wantsTabItself(const QWidget* widget)
{
    if (auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->tabChangesFocus();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return !edit->tabChangesFocus();
    if (auto* view = qobject_cast<const QAbstractItemView*>(widget))
        return view->tabKeyNavigation();
    return false;
}

void ensureVisible(QWidget* widget)
{
    for (QWidget* parent = widget->parentWidget(); parent && !parent->isWindow(); parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            area->ensureWidgetVisible(widget, 4, 4);
            return;
        }
    }
}

// A rounded ring in the accent colour, drawn on top of the window around the
// focused control; it never takes a click.
class FocusRing final : public QWidget {
public:
    explicit FocusRing(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QLatin1String(ringName));
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setAttribute(Qt::WA_NoSystemBackground, true);
        setFocusPolicy(Qt::NoFocus);
    }

    void setRadius(qreal radius)
    {
        if (radius != m_radius) {
            m_radius = radius;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ring;
        // A pen is centred on its path, so half its width, 1.5 pixels, is kept free on each side;
        // otherwise the outer half would be cut off at the widget's edge.
        const qreal inset = ringWidth / 2.0;
        ring.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
        painter.setPen(QPen(Style::withAlpha(Style::accent(), 0.65), ringWidth));
        painter.drawPath(ring);
    }

private:
    qreal m_radius = 8;
};

class KeyboardHandler final : public QObject {
public:
    explicit KeyboardHandler(QApplication& application)
        : QObject(&application)
    {
        application.installEventFilter(this);
        connect(&application, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    }

    static KeyboardHandler* instance;

    // The application's filter sees every event; these are the widgets whose
    // moves carry the ring along: the focused control and its parents.
    void follow(QWidget* target)
    {
        m_watched.clear();
        m_viewport = nullptr;
        m_target = target;
        for (QWidget* w = target; w; w = w->isWindow() ? nullptr : w->parentWidget())
            m_watched << w;
        // The rows of a list are painted on its viewport, so the viewport's paint events are the
        // ones that tell of a moved or scrolled row.
        if (auto* view = qobject_cast<QAbstractItemView*>(target))
            m_viewport = view->viewport();
        schedulePlacement();
    }

    void setKeyboardInUse(bool inUse)
    {
        if (m_keyboardInUse == inUse)
            return;
        m_keyboardInUse = inUse;
        schedulePlacement();
    }

    QWidget* ringOf(const QWidget* window) const
    {
        // One ring is shared and moves between windows, so a window without it gets null; a hidden
        // ring is still returned.
        return m_ring && m_ring->parentWidget() == window ? m_ring.data() : nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPress(watched, static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (event->spontaneous())
                setKeyboardInUse(false);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (m_keyboardInUse && m_watched.contains(watched))
                schedulePlacement();
            break;
        case QEvent::Paint:
            // A list repaints when its current row moves, scrolls or opens.
            if (m_keyboardInUse && watched == m_viewport)
                schedulePlacement();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool keyPress(QObject* watched, QKeyEvent* key)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || QApplication::activePopupWidget())
            return false;
        // The event travels up to the parents when refused; act on it once.
        if (QWidget* focus = QApplication::focusWidget(); focus ? widget != focus : !widget->isWindow())
            return false;
        // Keypad Enter carries the keypad modifier; with that dropped, it passes the test for no
        // modifiers below.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const int code = key->key();
        if ((code == Qt::Key_Tab || code == Qt::Key_Backtab) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
            setKeyboardInUse(true);
            QWidget* window = widget->window();
            if (qobject_cast<QDialog*>(window) || wantsTabItself(widget))
                return false;
            QWidget* scope = SheetHost::topOverlay(window);
            // Shift+Tab normally arrives as Backtab, but a Tab with Shift also counts as
            // backwards.
            const bool next = code == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
            moveFocus(scope ? scope : window, next);
            // The key is taken even when there was no stop to move to, so Qt's own tab order does
            // not step in.
            return true;
        }
        if (code == Qt::Key_Up || code == Qt::Key_Down || code == Qt::Key_Left || code == Qt::Key_Right
            || code == Qt::Key_Space)
            setKeyboardInUse(true);
        if ((code == Qt::Key_Return || code == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            setKeyboardInUse(true);
            auto* button = qobject_cast<QAbstractButton*>(widget);
            // Checkable buttons are left alone, so Return does not switch a check box here.
            if (!button || button->isCheckable() || !button->isEnabled())
                return false;
            // A push button that is a dialog's default answers Return itself.
            if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
                return false;
            button->click();
            return true;
        }
        return false;
    }

    void schedulePlacement()
    {
        if (m_placementPending)
            return;
        // One layout change can bring many events in a row; the flag folds them into a single
        // placement, made once control is back in the event loop.
        m_placementPending = true;
        QTimer::singleShot(0, this, [this] {
            m_placementPending = false;
            placeRing();
        });
    }

    void placeRing()
    {
        QWidget* target = m_target;
        const bool shown = m_keyboardInUse && target && target->isVisible() && !target->isWindow()
                           && !qobject_cast<QDialog*>(target->window());
        if (!shown) {
            if (m_ring)
                m_ring->hide();
            return;
        }
        // The ring is a child of the window it is drawn on. A change of parent hides it, which
        // show() at the end undoes; if its window was deleted, the pointer is null and a new ring
        // is made.
        QWidget* window = target->window();
        if (!m_ring)
            m_ring = new FocusRing(window);
        else if (m_ring->parentWidget() != window)
            m_ring->setParent(window);

        QRect area;
        qreal radius = 8;
        QRect clip = window->rect();
        if (auto* view = qobject_cast<QAbstractItemView*>(target)) {
            // In a list or tree the ring marks the current row.
            QWidget* viewport = view->viewport();
            const QRect visible = viewport->rect();
            const QModelIndex current = view->currentIndex();
            QRect row = current.isValid() ? view->visualRect(current) : QRect();
            // No current row, or one without a valid rectangle, leaves the area null, and the ring
            // goes around the whole list instead.
            if (row.isValid()) {
                row = QRect(visible.left(), row.top(), visible.width(), row.height()).adjusted(3, 0, -3, 0);
                area = QRect(viewport->mapTo(window, row.topLeft()), row.size());
                clip = QRect(viewport->mapTo(window, visible.topLeft()), visible.size());
                radius = 6;
            }
        }
        if (area.isNull()) {
            area = QRect(target->mapTo(window, QPoint(0, 0)), target->size()).adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth);
            const int shortSide = std::min(area.width(), area.height());
            // A square control gets a circle: 20 by 20 grows to 26 by 26 with a radius of 13.
            // Others are capped at 9, so 100 by 24 grows to 106 by 30 and gets 9, while 40 by 10
            // grows to 46 by 16 and gets 8.
            radius = target->width() == target->height() ? shortSide / 2.0 : std::min(9.0, shortSide / 2.0);
        }
        // Inside a scrolled list the ring stops at the list's edge.
        for (QWidget* w = target->parentWidget(); w && w != window; w = w->parentWidget()) {
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); scroll && scroll->viewport() == w)
                clip &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        }
        // The clip is widened by the ring's width so that a control flush with the edge keeps its
        // whole ring. One partly scrolled away gets a smaller ring, closed at the edge, since the
        // ring draws along its own rectangle.
        area &= clip.adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth);
        if (area.isEmpty()) {
            m_ring->hide();
            return;
        }
        m_ring->setRadius(radius);
        m_ring->setGeometry(area);
        // The last child is the topmost. Raising only when needed spares repaints, which over a
        // list could schedule yet another placement.
        if (window->children().constLast() != m_ring.data())
            m_ring->raise();
        m_ring->show();
    }

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_viewport;
    QPointer<FocusRing> m_ring;
    QList<QObject*> m_watched; // compared only, never dereferenced
    bool m_keyboardInUse = false;
    bool m_placementPending = false;
};

KeyboardHandler* KeyboardHandler::instance = nullptr;

} // namespace

void install(QApplication& application)
{
    if (!KeyboardHandler::instance)
        KeyboardHandler::instance = new KeyboardHandler(application);
}

QList<QWidget*> tabChain(QWidget* scope)
{
    QList<QWidget*> chain;
    if (scope)
        collect(scope, chain);
    return chain;
}

bool moveFocus(QWidget* scope, bool next)
{
    const QList<QWidget*> chain = tabChain(scope);
    if (chain.isEmpty())
        return false;
    qsizetype at = -1;
    // The focus may sit in a widget that is no stop, such as an editor inside a list, so the
    // search climbs to the nearest parent that is one, ending at the scope.
    for (QWidget* focus = QApplication::focusWidget(); focus && at < 0 && focus != scope; focus = focus->parentWidget())
        at = chain.indexOf(focus);
    qsizetype to = 0;
    // Without a starting point the move goes to the first stop, or backwards to the last.
    // Otherwise it wraps: in a chain of 5, forward from 4 gives 5 % 5 = 0, and backward from 0
    // gives (0 + 4) % 5 = 4, which avoids a negative index.
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    QWidget* target = chain[to];
    // The reason tells the control how it was reached; a line edit, for instance, selects its text
    // on Tab.
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    ensureVisible(target);
    return true;
}

namespace {

// Holds a sheet's close action and, as the sheet's child, is deleted along with it, so
// closeOnEscape() keeps no pointer.
class EscapeCloser final : public QObject {
public:
    EscapeCloser(QWidget* sheet, std::function<void()> close)
        : QObject(sheet)
        , m_close(std::move(close))
    {
        sheet->installEventFilter(this);
    }

protected:
    // A key the focused control left unused travels up to the sheet.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape with a modifier held passes through, as does any other key.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        key->accept();
        m_close();
        return true;
    }

private:
    std::function<void()> m_close;
};

} // namespace

void closeOnEscape(QWidget* sheet, std::function<void()> close)
{
    new EscapeCloser(sheet, std::move(close));
}

QWidget* focusRing(const QWidget* window)
{
    return KeyboardHandler::instance ? KeyboardHandler::instance->ringOf(window) : nullptr;
}

} // namespace Keyboard
