#include "ui/kit/Style.h"

#include "ui/kit/Icons.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace Style {

namespace {

QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette lightPalette()
{
    QPalette palette = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF7));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF9));
    palette.setColor(QPalette::Button, QColor(0xFB, 0xFB, 0xFC));
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
    palette.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
    palette.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    return palette;
}

// The CJK font first, so Chinese never falls back to boxes, and the Latin
// letters of the same family keep one look.
void installFont(QApplication& application)
{
    const QStringList families = QFontDatabase::families();
    QFont font = application.font();
    for (const char* family : {"WenQuanYi Micro Hei", "PingFang SC", "Noto Sans CJK SC", "Source Han Sans SC"}) {
        if (families.contains(QLatin1String(family))) {
            font.setFamilies({QLatin1String(family)});
            break;
        }
    }
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    application.setFont(font);
}

} // namespace

QColor accent() { return QColor(0x00, 0x7A, 0xFF); }
QColor secondaryText() { return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.6); }
QColor tertiaryText() { return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.38); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor indigo() { return QColor(0x58, 0x56, 0xD6); }
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
QColor teal() { return QColor(0x30, 0xB0, 0xC7); }

QColor withAlpha(const QColor& color, double opacity)
{
    QColor result = color;
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

QString styleSheet()
{
    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::WindowText);
    const QColor base = palette.color(QPalette::Base);
    const QColor window = palette.color(QPalette::Window);
    const bool dark = isDark(palette);
    const QColor sidebar = dark ? window.lighter(115) : QColor(0xF0, 0xF0, 0xF3);
    const QColor control = dark ? base.lighter(120) : QColor(Qt::white);
    const QString sheet = QStringLiteral(R"(
QWidget[twRole="sidebar"] { background: %1; }
QWidget[twRole="page"] { background: %2; }
QFrame[twRole="divider"] { background: %3; border: none; max-height: 1px; min-height: 1px; }
QFrame[twRole="vdivider"] { background: %3; border: none; max-width: 1px; min-width: 1px; }
QFrame[twRole="card"] { background: %4; border: 1px solid %3; border-radius: 10px; }
QFrame[twRole="pickerCard"] { background: %4; border-radius: 10px; }
QFrame[twRole="rangeCard"] { background: %4; border: 1px solid %5; border-radius: 8px; }
QFrame[twRole="statusCard"] { background: %2; border: 1px solid %5; border-radius: 8px; }
QFrame[twRole="scanIndicator"] { background: %6; border: 1px solid %7; border-radius: 10px; }
QFrame[twRole="progressCard"] { background: %8; border-radius: 6px; }
QFrame[twRole="metricTile"] { background: %4; border: 1px solid %5; border-radius: 8px; }
QFrame[twRole="placeholder"] { background: %4; border: 1px dashed %3; border-radius: 12px; }
QLabel[twText="largeTitle"] { font-size: 24px; font-weight: 600; }
QLabel[twText="title2"] { font-size: 20px; font-weight: 600; }
QLabel[twText="title3"] { font-size: 17px; font-weight: 600; }
QLabel[twText="headline"] { font-size: 14px; font-weight: 600; }
QLabel[twText="body"] { font-size: 14px; }
QLabel[twText="callout"] { font-size: 13px; }
QLabel[twText="subheadline"] { font-size: 13px; }
QLabel[twText="caption"] { font-size: 12px; }
QLabel[twText="caption2"] { font-size: 11px; }
QLabel[twTone="secondary"] { color: %9; }
QLabel[twTone="tertiary"] { color: %10; }
QLabel[twTone="accent"] { color: %11; }
QLabel[twTone="warning"] { color: %12; }
QLabel[twWeight="semibold"] { font-weight: 600; }
QLabel[twWeight="medium"] { font-weight: 500; }
QLabel[twRole="sectionTitle"] { font-size: 11px; font-weight: 600; color: %9; padding-left: 6px; }
QAbstractButton[twRole="navRow"], QAbstractButton[twRole="rowButton"] { background: transparent; border: none; border-radius: 8px; text-align: left; }
QAbstractButton[twRole="navRow"]:hover, QAbstractButton[twRole="rowButton"]:hover { background: %13; }
QAbstractButton[twRole="navRow"][twSelected="true"], QAbstractButton[twRole="rowButton"][twSelected="true"] { background: %14; }
QAbstractButton[twRole="option"] { background: transparent; border: none; text-align: left; }
QAbstractButton[twRole="option"]:hover { background: %15; }
QAbstractButton[twRole="option"][twSelected="true"] { background: %16; }
QAbstractButton[twRole="disclosure"] { background: transparent; border: none; text-align: left; padding: 4px 2px; }
QPushButton[twRole="primary"] { background: %11; color: white; border: none; border-radius: 7px; padding: 7px 16px; font-weight: 600; min-height: 20px; }
QPushButton[twRole="primary"]:hover { background: %17; }
QPushButton[twRole="primary"]:disabled { background: %18; color: %19; }
QPushButton[twRole="bordered"] { background: %4; border: 1px solid %3; border-radius: 7px; padding: 6px 14px; min-height: 20px; }
QPushButton[twRole="bordered"]:hover { background: %15; }
QPushButton[twRole="small"] { background: %4; border: 1px solid %3; border-radius: 6px; padding: 3px 9px; font-size: 12px; }
QPushButton[twRole="small"]:hover { background: %15; }
QPushButton[twRole="small"]:disabled { color: %10; }
QAbstractButton[twRole="link"] { background: transparent; border: none; color: %11; padding: 0px 2px; }
QAbstractButton[twRole="link"]:hover { text-decoration: underline; }
QAbstractButton[twRole="plain"] { background: transparent; border: none; }
QProgressBar { background: %20; border: none; border-radius: 3px; max-height: 6px; min-height: 6px; text-align: center; }
QProgressBar::chunk { background: %11; border-radius: 3px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QToolTip { color: %21; background: %4; border: 1px solid %3; padding: 4px; }
QSplitter::handle { background: %3; }
)");
    return sheet.arg(rgba(sidebar), rgba(base), rgba(withAlpha(text, 0.12)), rgba(control),
                     rgba(withAlpha(text, 0.08)), rgba(withAlpha(accent(), 0.10)), rgba(withAlpha(accent(), 0.25)),
                     rgba(withAlpha(accent(), 0.08)), rgba(withAlpha(text, 0.6)))
        .arg(rgba(withAlpha(text, 0.38)), rgba(accent()), rgba(orange()), rgba(withAlpha(text, 0.05)),
             rgba(withAlpha(accent(), 0.12)), rgba(withAlpha(text, 0.04)), rgba(withAlpha(accent(), 0.07)),
             rgba(accent().darker(110)), rgba(withAlpha(text, 0.10)), rgba(withAlpha(text, 0.35)))
        .arg(rgba(withAlpha(accent(), 0.15)), rgba(text));
}

void install(QApplication& application)
{
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!isDark(application.palette()))
        application.setPalette(lightPalette());
    installFont(application);
    Icons::installIconTheme();
    application.setStyleSheet(styleSheet());
}

void setRole(QWidget* widget, const char* role)
{
    widget->setProperty("twRole", QString::fromLatin1(role));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace Style
