/*
 * Checks two small kit views by showing them, feeding them text and reading their child widgets
 * back by object name. The recipient view is tried in two ways: its parser on raw strings, and its
 * folding on one widget that goes from no recipients to thirteen and back to one, so each step
 * starts in the state the last one left. The header is checked for a subtitle shortened on screen
 * but kept whole in its getter and tool tip.
 */
#include "ui/kit/DetailViews.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The layout gives the labels their new widths.
void laidOut()
{
    // Handling the first batch can post further layout events, which the second call picks up.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(MailRecipientSummaryView, ParseSplitsAtEverySeparatorAndDropsOnlyEmptyPieces)
{
    struct Case {
        const char* name;
        const char* text;
        QStringList recipients;
    };
    // Blanks around a piece are trimmed and the full-width ； and ， separate too, so the second
    // text leaves no piece at all. Quotes protect nothing: the comma inside "Li, Lei" still
    // splits.
    const Case cases[] = {
        {"empty", "", {}},
        {"separators and blanks", " ;, ；，  ; ", {}},
        {"white space only", " \n\t ", {}},
        {"three with blanks", " a@example.com ; 王五 <w@example.cn>，b@example.com ",
         {"a@example.com", "王五 <w@example.cn>", "b@example.com"}},
        {"a display name with a comma is split", "\"Li, Lei\" <li@example.cn>", {"\"Li", "Lei\" <li@example.cn>"}},
        {"repeats stay", "a@x.cn;a@x.cn,a@x.cn", {"a@x.cn", "a@x.cn", "a@x.cn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailRecipientSummaryView::parse(QString::fromUtf8(c.text)), c.recipients);
    }
}

TEST(MailRecipientSummaryView, FoldsToTheFirstRecipientAndUnfoldsInPlace)
{
    MailRecipientSummaryView view;
    view.resize(400, 300);
    // A child of a hidden window reports isVisible() as false whatever its own state, so the view
    // must be on screen for the checks below to mean anything.
    view.show();
    auto* first = view.findChild<QLabel*>(QStringLiteral("recipientFirst"));
    auto* others = view.findChild<QLabel*>(QStringLiteral("recipientOthers"));
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("recipientScroll"));
    ASSERT_TRUE(first && others && scroll);

    view.setRecipients({});
    laidOut();
    EXPECT_EQ(first->text(), QStringLiteral("—"));
    EXPECT_FALSE(view.moreButton()->isVisible());

    view.setRecipients({QStringLiteral("a@example.com")});
    laidOut();
    EXPECT_EQ(first->text(), QStringLiteral("a@example.com"));
    EXPECT_FALSE(view.moreButton()->isVisible());
    EXPECT_FALSE(others->isVisible());

    view.setRecipients({QStringLiteral("a@example.com"), QStringLiteral("b@example.com"), QStringLiteral("c@example.com")});
    laidOut();
    EXPECT_EQ(first->text(), QStringLiteral("a@example.com"));
    // Three recipients less the one in the first label make the 2.
    EXPECT_EQ(others->text(), QStringLiteral("  及其他 2 个"));
    ASSERT_TRUE(view.moreButton()->isVisible());
    QTest::mouseClick(view.moreButton(), Qt::LeftButton);
    EXPECT_TRUE(view.isExpanded());
    EXPECT_TRUE(scroll->isVisible());
    EXPECT_NE(scroll->height(), 220) << "twelve or fewer do not scroll";
    QTest::mouseClick(view.lessButton(), Qt::LeftButton);
    EXPECT_FALSE(view.isExpanded());

    // Thirteen scroll in 220 points.
    QStringList many;
    for (int i = 0; i < 13; ++i)
        many << QStringLiteral("r%1@example.com").arg(i);
    view.setRecipients(many);
    view.setExpanded(true);
    // Read without another laidOut(), so the height must be in place when setExpanded() returns.
    EXPECT_EQ(scroll->height(), 220);
    // A list that shrank to one while unfolded stays unfolded.
    view.setRecipients({QStringLiteral("a@example.com")});
    EXPECT_TRUE(view.isExpanded());
    EXPECT_TRUE(view.lessButton()->isVisible());
}

TEST(ModeHeader, KeepsTheSubtitleOnOneLine)
{
    ModeHeader header;
    header.resize(260, 60);
    header.show();
    const QString longText = QStringLiteral("来自 Apple Mail 本地扫描 · 123456 封 · 2.5 GB · 这是一段很长很长的说明文字");
    header.setContent(QStringLiteral("扫描结果"), longText, QStringLiteral("magnifyingglass"), Qt::blue);
    auto* subtitle = header.findChild<QLabel*>(QStringLiteral("modeHeaderSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(header.subtitle(), longText);
    // U+2026 is the one-character ellipsis; the getter and the tool tip still give the uncut text.
    EXPECT_TRUE(subtitle->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(subtitle->toolTip(), longText);
    EXPECT_EQ(header.symbol(), QStringLiteral("magnifyingglass"));
}
