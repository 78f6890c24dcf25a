#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// One reusable floating window that hosts a view: asking for it again brings
// the same window to the front instead of opening a second one.
class FloatingWindowHost final : public QObject {
    Q_OBJECT
public:
    explicit FloatingWindowHost(QWidget* owner, QObject* parent = nullptr);
    ~FloatingWindowHost() override;

    // Shows the hosted window, creating it with the title, size and content
    // when there is none; otherwise only raises it (this call's arguments unused).
    void open(const QString& title, const QSize& size, std::function<void()> onClose,
              const std::function<QWidget*()>& content);
    // Hides the window at once and closes it on the next turn of the event loop.
    void close();

    QDialog* window() const;
    bool hasWindow() const;

private:
    void windowClosed();

    QPointer<QWidget> m_owner;
    QPointer<QDialog> m_window;
    std::function<void()> m_onClose;
};
