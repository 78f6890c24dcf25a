#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QPushButton;

// The building blocks of every page, each with its role in the one style
// sheet: a page never gives them colours, sizes or paddings of its own.

// A rounded panel. `raised` is the white card with a border, `quiet` the
// page-coloured one for status rows, `tinted` the accent-washed one for work
// under way, `dashed` a placeholder for what is not there yet.
class Card : public QFrame {
    Q_OBJECT
public:
    enum class Look { raised, quiet, tinted, dashed };
    explicit Card(Look look = Look::raised, QWidget* parent = nullptr);
    // The card's content as a column or a row, padded by the kit's spacing;
    // made on the first call (a card has one of the two).
    QVBoxLayout* column();
    QHBoxLayout* row();

private:
    int m_padding;
};

// A section's heading row: an optional symbol, the title, then at the end an
// optional detail text and an optional link-style action.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    // The trailing action, made on first use.
    QPushButton* action();

private:
    QLabel* m_title;
    QLabel* m_detail;
    QPushButton* m_action = nullptr;
};

// What a place shows when it has nothing to show: a symbol, a title, a line of
// text and optionally one button. `centred` stands alone in a page; `compact`
// is a row in a list's place.
class EmptyState : public QFrame {
    Q_OBJECT
public:
    enum class Layout { centred, compact };
    explicit EmptyState(Layout layout = Layout::centred, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& color = {});
    void setTitle(const QString& title);
    void setText(const QString& text);
    // The button, made on first use (hidden until it has a text).
    QPushButton* button();
    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }
    QString symbol() const { return m_symbolName; }

private:
    Layout m_layout;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_button = nullptr;
    QString m_symbolName;
};

// A figure with its caption: `tile` is a small bordered tile (results),
// `hero` the one large figure of a page, without a frame of its own.
class MetricTile : public QFrame {
    Q_OBJECT
public:
    enum class Size { tile, hero };
    MetricTile(const QString& value, const QString& caption, const QString& symbol = {}, const QColor& color = {},
               Size size = Size::tile, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QLabel* valueLabel() const { return m_value; }

private:
    QLabel* m_value;
    QLabel* m_caption;
};

// A symbol on a round badge faintly tinted with its own colour.
class SymbolBadge : public QWidget {
    Q_OBJECT
public:
    SymbolBadge(const QString& symbol, const QColor& tint, int diameter, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_tint;
    int m_diameter;
};
