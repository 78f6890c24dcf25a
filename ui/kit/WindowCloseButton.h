#pragma once

#include <QAbstractButton>

// The small circular close button of sheets and floating windows: a grey
// circle with a cross that turns red under the pointer. Help text "关闭".
class WindowCloseButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit WindowCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};
