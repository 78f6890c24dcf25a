#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;
class SheetOverlay;

// A window-modal sheet drawn inside its owner's window: the window is dimmed,
// the sheet lies centred near its top, and nothing behind it takes a click or
// the keyboard focus until it closes. No second window is opened, so the sheet
// never gets a title bar or the desktop's own close button; the content brings
// its one close button. Asking again while a sheet is shown only raises it.
//
// A sheet opened by a widget that itself lies on a sheet (the result over the
// archiving sheet) stacks above it and goes when that one goes.
class SheetHost final : public QObject {
    Q_OBJECT
public:
    explicit SheetHost(QWidget* owner, QObject* parent = nullptr);
    ~SheetHost() override;

    // Shows the sheet, building it with `content` when there is none; the sheet
    // takes `size` (grown to what the content needs, never beyond the window).
    // The title names the sheet for accessibility; it is not drawn.
    void open(const QString& title, const QSize& size, std::function<void()> onClose,
              const std::function<QWidget*()>& content);
    // Hides the sheet at once (alerts over it go with it), gives the focus back
    // to where it was, calls the close callback once and deletes the content on
    // the next turn of the event loop.
    void close();

    // The panel that holds the content, or nullptr when no sheet is shown.
    QWidget* sheet() const;
    bool hasSheet() const;

    // The topmost open sheet overlay of a window, or nullptr: the keyboard keeps
    // to it.
    static QWidget* topOverlay(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_owner;
    QPointer<SheetOverlay> m_overlay;
    QPointer<QWidget> m_previousFocus;
    std::function<void()> m_onClose;
};
