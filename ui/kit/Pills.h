#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

// A capsule with an optional symbol and a short text in one tint, on the tint
// faintly: the status and presence chips of the overview's rows.
class TintPill : public QWidget {
    Q_OBJECT
public:
    explicit TintPill(QWidget* parent = nullptr);
    // tone: "secondary", "orange", "green", "red" or "accent".
    void setContent(const QString& text, const QString& symbol, const QString& tone, double fillOpacity = 0.12);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_symbol;
    QString m_tone;
    double m_fill = 0.12;
};

// A rounded panel washed with a tone: a summary, a safety note, a warning.
class TintPanel : public QFrame {
    Q_OBJECT
public:
    TintPanel(const QString& tone, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_tone;
    double m_opacity;
};

// The colour of a tone name ("secondary", "orange", "green", "red", "accent").
QColor toneColor(const QString& tone);
