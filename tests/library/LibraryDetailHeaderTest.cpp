/*
 * Drives the detail header as real widgets: facts go in through its setters, and the tests read
 * back labels, buttons, menu entries and signals. The input comes from facts(), which runs a
 * record through LibraryDetailRules::headerFacts and then replaces the recipient lists, so texts
 * such as the size are the rules' own. Child widgets are found by object name, which makes those
 * names part of what is tested. Where fitted text is measured, the header must have its size, be
 * shown and have its posted layout requests delivered before anything is read.
 */
#include "ui/library/LibraryDetailHeader.h"

#include "records/CorvaneModels.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// The lists are set after headerFacts has run, so a test chooses the To and Cc rows directly and
// does not depend on how recipients are parsed. No location is given, and the record has no
// attachments.
LibraryDetailRules::HeaderFacts facts(QStringList to, QStringList cc)
{
    ArchivedEmailRecord record;
    record.subject = QStringLiteral("季度计划");
    record.sender = QStringLiteral("Ann <ann@x.com>");
    record.mailbox = QStringLiteral("INBOX");
    record.sizeBytes = 2000;
    LibraryDetailRules::HeaderFacts result = LibraryDetailRules::headerFacts(record, std::nullopt, true, false, std::nullopt);
    result.to = std::move(to);
    result.cc = std::move(cc);
    return result;
}

} // namespace

TEST(LibraryDetailHeader, ShowsRowsOnlyForRecipientsThatAreThere)
{
    LibraryDetailHeader header;
    header.setFacts(facts({QStringLiteral("a@x.com")}, {}), QStringLiteral("id1"));
    header.show();
    auto* to = header.findChild<RecipientSummary*>(QStringLiteral("detailTo"));
    auto* cc = header.findChild<RecipientSummary*>(QStringLiteral("detailCc"));
    ASSERT_NE(to, nullptr);
    ASSERT_NE(cc, nullptr);
    // isVisibleTo asks whether the child would show whenever the header does, so the answer does
    // not depend on the state of the window system.
    EXPECT_TRUE(to->isVisibleTo(&header));
    EXPECT_FALSE(cc->isVisibleTo(&header));
    EXPECT_EQ(header.findChild<QLabel*>(QStringLiteral("detailSubject"))->text(), QStringLiteral("季度计划"));
    // Sizes count in thousands: 2000 bytes are exactly 2 KB, where units of 1024 would give a
    // fraction.
    EXPECT_EQ(header.findChild<QLabel*>(QStringLiteral("detailSize"))->text(), QStringLiteral("2 KB"));
    // Facts that hold no value hide their labels; facts() leaves both the attachments and the
    // location unset.
    EXPECT_FALSE(header.findChild<QLabel*>(QStringLiteral("detailAttachments"))->isVisibleTo(&header));
    EXPECT_FALSE(header.findChild<QLabel*>(QStringLiteral("detailLocation"))->isVisibleTo(&header));
}

TEST(LibraryDetailHeader, RecipientSummaryFoldsAndStartsFoldedForAnotherMessage)
{
    RecipientSummary summary;
    // An empty list still has a text, a dash, so the summary never shows as a blank line.
    summary.setRecipients({}, QStringLiteral("a"));
    EXPECT_EQ(summary.summaryText(), QStringLiteral("—"));
    const QStringList three {QStringLiteral("a@x.com"), QStringLiteral("b@x.com"), QStringLiteral("c@x.com")};
    summary.setRecipients(three, QStringLiteral("a"));
    // The count leaves out the address already shown: three recipients give the first one and 3 -
    // 1 = 2 others.
    EXPECT_EQ(summary.summaryText(), QStringLiteral("a@x.com  及其他 2 个"));
    EXPECT_EQ(summary.toggleButton()->text(), QStringLiteral("详细信息"));
    summary.toggleButton()->click();
    EXPECT_TRUE(summary.isExpanded());
    EXPECT_EQ(summary.toggleButton()->text(), QStringLiteral("收起"));
    // The second argument is the key of the message. The same key keeps the fold as the user left
    // it, so refreshing the facts of the message on show does not close it.
    summary.setRecipients(three, QStringLiteral("a"));
    EXPECT_TRUE(summary.isExpanded());
    // The recipients are the same three, so only the changed key can have folded the summary.
    summary.setRecipients(three, QStringLiteral("b"));
    EXPECT_FALSE(summary.isExpanded());
}

TEST(LibraryDetailHeader, OpenButtonAndMenuFollowTheirFacts)
{
    LibraryDetailHeader header;
    QSignalSpy open(&header, &LibraryDetailHeader::openRequested);
    QSignalSpy remove(&header, &LibraryDetailHeader::removeRequested);
    header.setOpenButton(LibraryDetailRules::openButton(std::nullopt, false, false));
    EXPECT_FALSE(header.openButton()->isEnabled());
    EXPECT_EQ(header.openButton()->toolTip(), QStringLiteral("归档位置当前不可访问，连接后才能打开归档邮件"));
    header.setOpenButton(LibraryDetailRules::openButton(std::nullopt, true, false));
    // click() does nothing on a disabled button, so the one signal also proves that the second
    // setOpenButton enabled it.
    header.openButton()->click();
    EXPECT_EQ(open.count(), 1);
    // The first two flags switch the first two entries off, the third is for the removal, and the
    // text is the reason shown on the first entry.
    header.setMenu({false, false, true, QStringLiteral("没有 Apple Mail")});
    const QList<QAction*> actions = header.moreMenu()->actions();
    // The separator is an action too: three entries and one separator make four, and the removal
    // sits at index 3.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("在 Mail 中打开原件"));
    EXPECT_FALSE(actions.at(0)->isEnabled());
    EXPECT_EQ(actions.at(0)->toolTip(), QStringLiteral("没有 Apple Mail"));
    // A QMenu does not show the tooltips of its actions unless told to; without this the reason
    // for the disabled entry would be set but stay unseen.
    EXPECT_TRUE(header.moreMenu()->toolTipsVisible());
    EXPECT_FALSE(actions.at(1)->isEnabled());
    EXPECT_TRUE(actions.at(2)->isSeparator());
    EXPECT_EQ(actions.at(3)->text(), QStringLiteral("从归档库移除"));
    actions.at(3)->trigger();
    EXPECT_EQ(remove.count(), 1);
}

TEST(LibraryDetailHeader, ALongSubjectTakesTwoLinesAtMostAndKeepsTheWholeSubjectInItsTooltip)
{
    const QString subject = QStringLiteral("关于二〇二四年第三季度华东区域销售数据汇总与下一阶段市场推广预算调整方案的最终确认通知，"
                                           "请各位同事在周五之前回复并抄送给部门负责人以及财务部的对接同事");
    LibraryDetailRules::HeaderFacts longFacts = facts({QStringLiteral("a@x.com")}, {});
    longFacts.subject = subject;
    longFacts.subjectTooltip = subject;
    LibraryDetailHeader header;
    header.resize(420, 300);
    header.show();
    header.setFacts(longFacts, QStringLiteral("id1"));
    // Layouts are redone through posted events, and no event loop runs here. Without this call the
    // label could still have its old width, and the text would be fitted to that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* label = header.findChild<QLabel*>(QStringLiteral("detailSubject"));
    ASSERT_NE(label, nullptr);
    // One line break at most means two lines at most, but the label could still wrap a line that
    // is too wide. The height check below catches that, with 4 pixels to spare for rounding and
    // margins.
    EXPECT_LE(label->text().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing() * 2 + 4);
    EXPECT_EQ(label->toolTip(), subject);
    // The next message's short subject is shown whole.
    header.setFacts(facts({QStringLiteral("a@x.com")}, {}), QStringLiteral("id2"));
    // The shortened text must not outlive its message: the new subject has neither a line break
    // nor an ellipsis.
    EXPECT_EQ(label->text(), QStringLiteral("季度计划"));
}

// A sender or recipient line wider than the pane is never cut off unseen,
// nor cut in its middle, which would keep neither the name nor the address:
// folded, it keeps its start (the name) and ends in "…", and the whole text is
// in the tooltip; unfolded, a long address wraps instead.
TEST(LibraryDetailHeader, ALineWiderThanThePaneKeepsTheNameAndEndsInAnEllipsis)
{
    const QString name = QStringLiteral("Mr Wang");
    const QString wide
        = name + QStringLiteral(" <procurement.department.shared.mailbox@subsidiary-company.example.com>");
    struct Case {
        const char* name;
        QStringList cc;
    };
    // With one address there is nothing to unfold; with two, the summary also carries the count of
    // the others, and the folded line must still end in an ellipsis.
    const Case cases[] = {
        {"one address", {wide}},
        {"the first of several", {wide, QStringLiteral("b@x.com")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryDetailHeader header;
        header.resize(360, 300);
        LibraryDetailRules::HeaderFacts shown = facts({QStringLiteral("a@x.com")}, c.cc);
        shown.sender = wide;
        shown.senderRaw = wide;
        // Here the facts arrive before the header is shown, so the text has to be fitted again
        // once the real width is known.
        header.setFacts(shown, QStringLiteral("id1"));
        header.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* sender = header.findChild<QLabel*>(QStringLiteral("detailSender"));
        ASSERT_NE(sender, nullptr);
        auto* cc = header.findChild<RecipientSummary*>(QStringLiteral("detailCc"));
        ASSERT_NE(cc, nullptr);
        auto* text = cc->findChild<QLabel*>(QStringLiteral("recipientText"));
        ASSERT_NE(text, nullptr);
        const QLabel* const lines[] = {sender, text};
        for (const QLabel* line : lines) {
            SCOPED_TRACE(qPrintable(line->objectName()));
            ASSERT_GT(line->width(), 0);
            EXPECT_TRUE(line->text().startsWith(name)) << qPrintable(line->text());
            EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << qPrintable(line->text());
            // Measured in the label's own font, the shortened text has to fit the label, so the
            // ellipsis seen is the one in the text and nothing is clipped after it.
            EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
        }
        EXPECT_EQ(sender->toolTip(), wide);
        EXPECT_EQ(text->toolTip(), cc->summaryText());
        if (c.cc.size() > 1) {
            cc->toggleButton()->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Unfolded, the text may use more lines, so it breaks instead of being shortened.
            EXPECT_FALSE(text->text().contains(QChar(0x2026))) << qPrintable(text->text());
            EXPECT_TRUE(text->text().contains(QLatin1Char('\n'))) << qPrintable(text->text());
            // Every character is there; only the blanks where a line broke are not.
            const auto bare = [](QString shown) { return shown.remove(QLatin1Char('\n')).remove(QLatin1Char(' ')); };
            EXPECT_EQ(bare(text->text()), bare(cc->summaryText()));
        }
        // Wide enough, the text is shown whole and needs no tooltip.
        header.resize(2400, 300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The second case is still unfolded from the step above; folding it again lets both cases
        // compare the same folded line.
        if (cc->isExpanded())
            cc->toggleButton()->click();
        EXPECT_EQ(text->text(), cc->summaryText());
        // The tooltip has to be cleared once the text fits, or it would only repeat what is on
        // show.
        EXPECT_TRUE(text->toolTip().isEmpty());
    }
}
