/*
 * Checks the kit's list rows, headers, empty states, cards, tiles, badges, check boxes and menus
 * by measuring and painting them. Row tests build a model with the item helper, wrap a row in a
 * style option and ask RowDelegate for its size, its layout or an image. The custom data roles are
 * shared by the helper that writes them and the delegate settings that read them. Looks are judged
 * either by the twRole and twText properties or by pixels of grabbed images, and tests that look
 * for the kit's own drawing install its Style first.
 */
#include "ui/kit/Components.h"
#include "ui/kit/RowDelegate.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

// These three numbers link both helpers below: item stores its texts under them and fullRoles
// tells the delegate to read them there. They start above Qt::UserRole so they don't collide with
// Qt's own roles.
constexpr int subtitleRole = Qt::UserRole + 1;
constexpr int trailingRole = Qt::UserRole + 2;
constexpr int symbolRole = Qt::UserRole + 3;

// Names a role for every optional part, which makes the two-line row. A default Roles value, as
// the height test uses, leaves the subtitle out and makes the one-line row.
RowDelegate::Roles fullRoles()
{
    RowDelegate::Roles roles;
    roles.subtitle = subtitleRole;
    roles.trailing = trailingRole;
    roles.symbol = symbolRole;
    return roles;
}

// The caller must hand the result to a model, which then owns it. Empty texts are stored as empty
// strings and stand for a part the row doesn't have.
QStandardItem* item(const QString& title, const QString& subtitle, const QString& trailing, const QString& symbol)
{
    auto* result = new QStandardItem(title);
    result->setData(subtitle, subtitleRole);
    result->setData(trailing, trailingRole);
    result->setData(symbol, symbolRole);
    return result;
}

// Stands in for what a view would pass. The rectangle starts at the origin so that it lines up
// with the image in paintRow, and the state is enabled only, with neither hover nor selection.
QStyleOptionViewItem optionFor(int width, int height)
{
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, height);
    option.font = QApplication::font();
    option.palette = QApplication::palette();
    option.state = QStyle::State_Enabled;
    return option;
}

QImage paintRow(const RowDelegate& delegate, QStyleOptionViewItem option, const QModelIndex& index)
{
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // Filled with white so that whatever the delegate leaves unpainted stays recognisable as
    // white.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

// Counts pixels whose red, green and blue differences from the colour add up to less than 60. For
// a colour of 0, 100, 200 a pixel of 10, 110, 220 is off by 40 and counts, while 30, 120, 220 is
// off by 70 and doesn't. The allowance takes in pixels blended at smooth edges.
int pixelsNear(const QImage& image, const QColor& color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, y));
            count += std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
                             + std::abs(pixel.blue() - color.blue())
                         < 60
                ? 1
                : 0;
        }
    }
    return count;
}

TEST(RowDelegate, EveryRowHasTheSameHeightWhateverItsTexts)
{
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("短"), {}, {}, {}));
    model.appendRow(item(QString(200, QChar(u'长')), QString(300, QChar(u'x')), QStringLiteral("10,120 封"),
                         QStringLiteral("folder")));
    // Line breaks in a title must not make the row taller either.
    model.appendRow(item(QStringLiteral("line one\nline two\nline three"), QStringLiteral("a"), {}, {}));
    const RowDelegate twoLines(fullRoles());
    const RowDelegate oneLine(RowDelegate::Roles {});
    const QStyleOptionViewItem option = optionFor(400, 44);
    for (int row = 0; row < model.rowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(twoLines.sizeHint(option, model.index(row, 0)).height(), twoLines.rowHeight());
        EXPECT_EQ(oneLine.sizeHint(option, model.index(row, 0)).height(), oneLine.rowHeight());
    }
    EXPECT_GT(twoLines.rowHeight(), oneLine.rowHeight());
    // Both heights must be multiples of four.
    EXPECT_EQ(twoLines.rowHeight() % 4, 0);
    EXPECT_EQ(oneLine.rowHeight() % 4, 0);
}

TEST(RowDelegate, LongTextsAreElidedToTheirPlaceAndTheTrailingFigureStaysWhole)
{
    struct Case {
        const char* name;
        QString title;
        QString subtitle;
        QString trailing;
        QString symbol;
        // Whether the title is expected to be cut at a row width of 360; the subtitle's cutting
        // isn't compared.
        bool titleElided;
    };
    const Case cases[] = {
        {"short", QStringLiteral("收件箱"), QStringLiteral("12 封"), QStringLiteral("32 KB"), QStringLiteral("folder"), false},
        {"long title", QString(120, QChar(u'邮')), QString(), QStringLiteral("1.2 GB"), QStringLiteral("folder"), true},
        {"long subtitle", QStringLiteral("alex"), QString(400, QChar(u's')), QStringLiteral("2025 年"), QString(), false},
        {"no trailing", QString(120, QChar(u'a')), QStringLiteral("b"), QString(), QStringLiteral("icloud"), true},
    };
    const RowDelegate delegate(fullRoles());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStandardItemModel model;
        model.appendRow(item(c.title, c.subtitle, c.trailing, c.symbol));
        const QStyleOptionViewItem option = optionFor(360, delegate.rowHeight());
        const RowDelegate::Layout layout = delegate.layoutRow(option, model.index(0, 0));
        // Works both ways: a long title must have been changed, and a short one must come through
        // untouched.
        EXPECT_EQ(layout.titleText != c.title, c.titleElided);
        if (c.titleElided) {
            EXPECT_TRUE(layout.titleText.endsWith(QChar(0x2026)));
        }
        // The shortened title may run over its rectangle by at most 12 pixels by this font's
        // measure.
        EXPECT_LE(QFontMetrics(option.font).horizontalAdvance(layout.titleText), layout.title.width() + 12);
        // The trailing figure is compared whole, so space has to be taken from the title and
        // subtitle instead, and the checks below see to it that neither runs into it.
        EXPECT_EQ(layout.trailingText, c.trailing);
        EXPECT_EQ(layout.symbol.isNull(), c.symbol.isEmpty());
        if (!c.trailing.isEmpty()) {
            EXPECT_FALSE(layout.title.intersects(layout.trailing));
            EXPECT_FALSE(layout.subtitle.intersects(layout.trailing));
        }
        if (!c.symbol.isEmpty()) {
            EXPECT_FALSE(layout.symbol.intersects(layout.title));
        }
        for (const QRect& part : {layout.title, layout.subtitle, layout.trailing, layout.symbol}) {
            // A part the row doesn't have is a null rectangle and has no place to check.
            if (!part.isNull()) {
                EXPECT_TRUE(option.rect.contains(part));
            }
        }
        if (!c.subtitle.isEmpty()) {
            EXPECT_FALSE(layout.subtitle.isNull());
        }
    }
}

TEST(RowDelegate, TheRowUnderThePointerAndTheSelectedRowAreTinted)
{
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("收件箱"), QStringLiteral("12 封"), QStringLiteral("32 KB"), QStringLiteral("tray")));
    const RowDelegate delegate(fullRoles());
    QStyleOptionViewItem option = optionFor(300, delegate.rowHeight());
    const QImage plain = paintRow(delegate, option, model.index(0, 0));
    option.state |= QStyle::State_MouseOver;
    const QImage hovered = paintRow(delegate, option, model.index(0, 0));
    // Assigned, not added with |=, so the hover flag from the previous image is dropped and this
    // one shows the selection alone.
    option.state = QStyle::State_Enabled | QStyle::State_Selected;
    const QImage selected = paintRow(delegate, option, model.index(0, 0));
    EXPECT_NE(plain, hovered);
    EXPECT_NE(plain, selected);
    EXPECT_NE(hovered, selected);
    // The background of a plain row is left to the view.
    EXPECT_EQ(QColor(plain.pixel(plain.width() / 2, 2)), QColor(Qt::white));
}

TEST(RowDelegate, AListOfAHundredThousandRowsAsksNoRowForItsSize)
{
    // With uniform heights the view sizes every row from the first one.
    struct CountingDelegate final : RowDelegate {
        using RowDelegate::RowDelegate;
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            ++calls;
            return RowDelegate::sizeHint(option, index);
        }
        // Mutable because sizeHint is const in the base class and still has to count.
        mutable int calls = 0;
    };
    QStandardItemModel model(100000, 1);
    QListView view;
    view.setUniformItemSizes(true);
    // Given the view as parent, because setItemDelegate takes no ownership; the view then deletes
    // it.
    auto* delegate = new CountingDelegate(fullRoles(), &view);
    view.setItemDelegate(delegate);
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    // Jumping to the end needs the position of the last row, which would tempt a view without
    // uniform sizes to measure all the rows before it.
    view.scrollToBottom();
    QApplication::processEvents();
    // A loose bound: Qt may ask a few times for its own reasons, but 200 is far from one call for
    // each of the 100000 rows.
    EXPECT_LT(delegate->calls, 200);
}

TEST(Components, SectionHeaderAndEmptyStateMakeTheirOptionalPartsOnce)
{
    SectionHeader header(QStringLiteral("按年份查看"), QStringLiteral("calendar"));
    EXPECT_EQ(header.titleLabel()->text(), QStringLiteral("按年份查看"));
    // No button exists until action is first called. That call makes it and later ones return the
    // same button, so asking twice must still leave just one child.
    EXPECT_EQ(header.findChild<QPushButton*>(), nullptr);
    QPushButton* action = header.action();
    EXPECT_EQ(header.action(), action);
    EXPECT_EQ(header.findChildren<QPushButton*>().size(), 1);
    EXPECT_EQ(action->property("twRole").toString(), QStringLiteral("link"));

    for (const EmptyState::Layout layout : {EmptyState::Layout::centred, EmptyState::Layout::compact}) {
        EmptyState state(layout);
        state.setSymbol(QStringLiteral("tray"));
        state.setTitle(QStringLiteral("没有邮件"));
        state.setText(QStringLiteral("扫描后在这里列出"));
        // isVisible is true only when the parents are shown too, so the state must be shown before
        // its label is checked.
        state.show();
        EXPECT_TRUE(state.textLabel()->isVisible());
        // An empty text hides the label instead of leaving a blank line in its place.
        state.setText(QString());
        EXPECT_FALSE(state.textLabel()->isVisible());
        EXPECT_EQ(state.findChild<QPushButton*>(), nullptr);
        QPushButton* button = state.button();
        EXPECT_EQ(state.button(), button);
        EXPECT_EQ(state.symbol(), QStringLiteral("tray"));
    }
}

TEST(Components, AnEmptyStatesTextsWrapWithinANarrowPlaceWhateverTheirScript)
{
    struct Case {
        const char* name;
        QString text;
    };
    const QList<Case> cases{
        {"chinese", QStringLiteral("在“归档邮件”里选择邮件并归档后，这里会列出可随时查看的邮件，还有它们的附件。")},
        {"one long word", QStringLiteral("没有已归档邮件包含“averyveryverylongqueryofonewordwithoutanyspaceinit”。")},
        {"english", QStringLiteral("Archive some messages and they will be listed here for you to read at any time.")},
    };
    for (const EmptyState::Layout layout : {EmptyState::Layout::centred, EmptyState::Layout::compact}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EmptyState state(layout);
            state.setSymbol(QStringLiteral("tray"));
            state.setTitle(QStringLiteral("没有找到匹配的邮件，换一个关键词再试试看"));
            state.setText(c.text);
            // Narrow enough that the title and each text need more than one line.
            state.resize(240, 600);
            state.show();
            // Delivers the pending layout requests now, so the label geometries read below are
            // final.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            for (QLabel* label : {state.titleLabel(), state.textLabel()}) {
                // Inside the place, tall enough for every line it needs.
                const QRect shown = label->geometry();
                EXPECT_GE(shown.left(), 0);
                EXPECT_LE(shown.right(), state.width());
                // A wrapped label is cut off at the bottom if its layout gives it less height than
                // its text needs at the width it got.
                EXPECT_GE(shown.height(), label->heightForWidth(shown.width()));
                // Proves that the text really wrapped: it needs more than the height of a single
                // line with two pixels to spare. Without this the height check could pass on an
                // unwrapped line.
                EXPECT_GT(label->heightForWidth(shown.width()), label->fontMetrics().height() + 2);
            }
        }
    }
}

TEST(Components, AClampedLabelShowsAtMostItsLinesEachWithinTheWidthAndEndsInAnEllipsisWhenTextIsLeft)
{
    struct Case {
        const char* name;
        QString text;
        int lines;
        // True when text is left over after the allowed lines, in which case the result must end
        // in an ellipsis. A text that fits must not get one.
        bool cut;
    };
    const QString chinese = QStringLiteral("关于二〇二四年第三季度华东区域销售数据汇总与下一阶段市场推广预算调整方案的最终确认通知，请各位同事在周五之前回复");
    const QString oneWord = QStringLiteral("averyveryverylongsubjectofonewordwithoutanyspaceinitthatgoesonandonandonforever");
    const QList<Case> cases{
        {"short", QStringLiteral("季度计划"), 2, false},
        {"chinese", chinese, 2, true},
        {"one long word", oneWord, 2, true},
        {"english", QStringLiteral("Re: Fwd: Quarterly planning meeting notes and the follow-up actions for every team lead"), 2, true},
        {"one line", chinese, 1, true},
        {"line breaks inside", QStringLiteral("第一行\n第二行"), 2, false},
    };
    QFont font;
    font.setPixelSize(20);
    const QFontMetrics metrics(font);
    const int width = 220;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clamped text comes back as one string with its lines parted by newline characters,
        // so it can be split and each line measured by itself.
        const QString shown = Widgets::lineClamped(c.text, font, width, c.lines);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), c.lines);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width);
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut);
        if (!c.cut) {
            QString flat = c.text;
            // Wrapping may put a break where a space was, so both are removed from each side and
            // only the remaining characters are compared. Copies are used because QString::remove
            // changes the string it is called on.
            EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                      flat.remove(QLatin1Char('\n')).remove(QLatin1Char(' ')));
        }
    }
    // The label keeps the whole text and clamps it again at a new width.
    QLabel label(chinese);
    label.setWordWrap(true);
    label.setFont(font);
    label.resize(width, 200);
    // Shown first because a hidden widget gets its resize event only once it is shown, and the new
    // clamping below has to follow the resize at once.
    label.show();
    Widgets::setLineClamped(&label, 2);
    EXPECT_EQ(label.text(), Widgets::lineClamped(chinese, font, width, 2));
    // Three times 220 is 660 pixels. At roughly 20 pixels a character the 56 characters need about
    // 1120: two lines of 220 can't hold them, but two of 660 can, so the ellipsis must vanish.
    // That works only if the label kept the full text and not its shortened form.
    label.resize(width * 3, 200);
    EXPECT_EQ(label.text(), Widgets::lineClamped(chinese, font, width * 3, 2));
    EXPECT_FALSE(label.text().endsWith(QChar(0x2026)));
}

TEST(Components, CardsAndTilesTakeTheirLookFromTheirRole)
{
    struct Case {
        Card::Look look;
        const char* role;
    };
    for (const Case& c : {Case {Card::Look::raised, "card"}, Case {Card::Look::quiet, "statusCard"},
                          Case {Card::Look::tinted, "scanIndicator"}, Case {Card::Look::dashed, "placeholder"}}) {
        Card card(c.look);
        EXPECT_EQ(card.property("twRole").toString(), QString::fromLatin1(c.role));
        QHBoxLayout* row = card.row();
        // Asking again must return the same layout, not put a second one on the card.
        EXPECT_EQ(card.row(), row);
        EXPECT_EQ(row->contentsMargins().left() % 4, 0);
        EXPECT_EQ(row->spacing() % 4, 0);
    }
    MetricTile tile(QStringLiteral("3"), QStringLiteral("已归档邮件"), QStringLiteral("archivebox.fill"));
    tile.setValue(QStringLiteral("10,120"));
    EXPECT_EQ(tile.valueLabel()->text(), QStringLiteral("10,120"));
    EXPECT_EQ(tile.valueLabel()->property("twText").toString(), QStringLiteral("title3"));
    MetricTile hero(QStringLiteral("85 封"), QStringLiteral("当前范围"), {}, {}, MetricTile::Size::hero);
    EXPECT_EQ(hero.valueLabel()->property("twText").toString(), QStringLiteral("hero"));
    // A hero tile sets no role at all, so the property is missing and not merely empty.
    EXPECT_FALSE(hero.property("twRole").isValid());
}

TEST(Components, CheckBoxesFillWithTheAccentWhenTicked)
{
    // The style has to be on the application before the boxes are made and grabbed, since the
    // accent fill is the kit's drawing.
    Style::install(*qApp);
    const auto shot = [](Qt::CheckState state) {
        QCheckBox box(QStringLiteral("全选"));
        // Allows the partly ticked state, which a plain two-state box isn't meant to show.
        box.setTristate(true);
        box.setCheckState(state);
        // The box is never shown, so no layout gives it a size; it is set by hand before the grab.
        box.resize(box.sizeHint());
        return box.grab().toImage();
    };
    const QImage off = shot(Qt::Unchecked);
    const QImage on = shot(Qt::Checked);
    const QImage partly = shot(Qt::PartiallyChecked);
    // An empty box must hold no accent at all, which makes the counts for the ticked ones
    // meaningful.
    EXPECT_EQ(pixelsNear(off, Style::accent()), 0);
    EXPECT_GT(pixelsNear(on, Style::accent()), 40);
    EXPECT_GT(pixelsNear(partly, Style::accent()), 40);
    // Both are filled with the accent, so the mark inside has to tell them apart.
    EXPECT_NE(on, partly);

    // The same box in an item view's check column.
    QStandardItemModel model;
    auto* row = new QStandardItem(QStringLiteral("2025 年"));
    row->setCheckable(true);
    row->setCheckState(Qt::Checked);
    model.appendRow(row);
    QTreeView view;
    view.setModel(&model);
    view.resize(200, 80);
    // The row isn't selected, so accent pixels here are expected from the check box in the item.
    EXPECT_GT(pixelsNear(view.grab().toImage(), Style::accent()), 40);
}

TEST(Components, ABadgeIsTintedFaintlyBehindItsSymbol)
{
    SymbolBadge badge(QStringLiteral("icloud"), Style::accent(), 30);
    const QImage image = badge.grab().toImage();
    // The image is measured in device pixels, so a badge of 30 gives 60 by 60 on a screen with a
    // ratio of 2.
    EXPECT_EQ(image.size(), QSize(30, 30) * image.devicePixelRatio());
    // The faint disc shows at the rim, the symbol in full colour inside.
    EXPECT_NE(QColor(image.pixel(15, 2)).rgb(), QColor(Qt::transparent).rgb());
    EXPECT_GT(pixelsNear(image, Style::accent()), 10);
}

} // namespace

// A greyed menu item reads as greyed: its text is drawn lighter than a live
// item's, on the kit's light palette.
TEST(Components, DisabledMenuItemsAreDrawnLighterThanEnabledOnes)
{
    Style::install(*qApp);
    QMenu menu;
    QAction* live = menu.addAction(QStringLiteral("在文件管理器中显示归档文件"));
    QAction* greyed = menu.addAction(QStringLiteral("在 Mail 中打开原件"));
    greyed->setEnabled(false);
    // A menu that hasn't popped up needs its size set before it is grabbed and before the rows are
    // looked up.
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    // The darkest pixel of a row: its text.
    const auto darkest = [&](QAction* action) {
        // Starts at the lightest value, so any darker pixel lowers it.
        int lightness = 255;
        // Cut to the image so that pixelColor is never asked for a point outside it. The loops run
        // up to and including bottom and right, because those are the last pixels inside a QRect.
        const QRect row = menu.actionGeometry(action) & image.rect();
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x)
                lightness = std::min(lightness, image.pixelColor(x, y).lightness());
        return lightness;
    };
    EXPECT_LT(darkest(live), 80);
    // The gap is relative to the live item: if its text reaches a lightness of 30, the darkest
    // greyed pixel must lie above 90.
    EXPECT_GT(darkest(greyed), darkest(live) + 60);
}
