/*
 * Checks what the progress view and the result sheet of an archiving run display, without running
 * one. Each test fills a plain progress or result struct by hand, passes it to the widget, then
 * finds labels, bars and buttons by object name and compares their text or state. Those object
 * names and the exact Chinese wording are therefore part of what the tests pin down. The widgets
 * are standalone here, so no store, window or worker thread takes part.
 */
#include "ui/mainwindow/ArchiveProgressViews.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

TEST(EmailArchiveProgressView, ShowsCountBarAndOnlyAPresentSubject)
{
    struct Case {
        const char* name;
        EmailArchiveProgress progress;
        QString count;
        int bar;
        bool subject;
    };
    // The bar value is in thousandths of the total, rounded to a whole number: 5 of 10 gives 500,
    // and 1232 of 1787 is 0.6894, so 689. A total of 0 must give 0 and not divide.
    const Case cases[] = {
        {"nothing yet", {.completed = 0, .total = 0, .statusText = QStringLiteral("准备中")}, QStringLiteral("0 / 0"), 0, false},
        {"half", {.completed = 5, .total = 10, .currentSubject = QStringLiteral("合同草案"), .statusText = QStringLiteral("写入")}, QStringLiteral("5 / 10"), 500, true},
        {"thousands", {.completed = 1232, .total = 1787, .statusText = QStringLiteral("写入")}, QStringLiteral("1,232 / 1,787"), 689, false},
        {"done", {.completed = 10, .total = 10, .statusText = QStringLiteral("完成")}, QStringLiteral("10 / 10"), 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmailArchiveProgressView view;
        view.setProgress(c.progress);
        // A child's isVisible() is false until its top-level widget is shown, so without this the
        // case that expects a subject would fail.
        view.show();
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("progressCount"))->text(), c.count);
        EXPECT_EQ(view.findChild<QProgressBar*>(QStringLiteral("progressBar"))->value(), c.bar);
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("progressSubject"))->isVisible(), c.subject);
    }
}

TEST(ArchiveResultView, TitleTilesAndAtMostFiveWarnings)
{
    EmailArchiveRunResult result;
    result.archivedCount = 1234;
    result.failedCount = 2;
    result.wasCancelled = true;
    // Seven warnings, two more than the sheet lists, so the limit of five checked below is really
    // reached.
    for (int i = 1; i <= 7; ++i)
        result.variantWarnings << QStringLiteral("主题 %1").arg(i);
    int dismissed = 0;
    ArchiveResultView sheet(result, [&dismissed] { ++dismissed; });
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("resultTitle"))->text(), QStringLiteral("归档已取消"));
    QStringList values;
    for (auto* value : sheet.findChildren<QLabel*>(QStringLiteral("metricValue")))
        values << value->text();
    EXPECT_TRUE(values.contains(QStringLiteral("1,234"))) << values.join(u' ').toStdString(); // grouped like every count
    // No size is set on the result, and the size tile still has to show a figure.
    EXPECT_TRUE(values.contains(QStringLiteral("0 KB")));
    EXPECT_EQ(sheet.findChildren<QLabel*>(QStringLiteral("variantWarning")).size(), 5);
    sheet.findChild<QPushButton*>(QStringLiteral("resultDoneButton"))->click();
    EXPECT_EQ(dismissed, 1);

    EmailArchiveRunResult clean;
    ArchiveResultView finished(clean, {});
    EXPECT_EQ(finished.findChild<QLabel*>(QStringLiteral("resultTitle"))->text(), QStringLiteral("归档完成"));
    // A null lookup means the section was not created at all, which is stricter than finding it
    // hidden.
    EXPECT_EQ(finished.findChild<QWidget*>(QStringLiteral("variantWarnings")), nullptr);
    EXPECT_EQ(finished.findChild<QWidget*>(QStringLiteral("indexSaveFailure")), nullptr);
}

TEST(ArchiveResultView, AnIndexThatCouldNotBeSavedIsStatedBesideTheCounts)
{
    EmailArchiveRunResult result;
    result.archivedCount = 3;
    result.indexSaveFailure = QStringLiteral("归档索引未能保存：磁盘已满。");
    ArchiveResultView sheet(result, {});
    auto* text = sheet.findChild<QLabel*>(QStringLiteral("indexSaveFailureText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), *result.indexSaveFailure);
    QStringList values;
    for (auto* value : sheet.findChildren<QLabel*>(QStringLiteral("metricValue")))
        values << value->text();
    EXPECT_TRUE(values.contains(QStringLiteral("3")));
}

// A run's figures are read together: what it was asked, what it archived,
// and why the two differ, next to the tiles and above the list of messages
// whose copies differ.
TEST(ArchiveResultView, SaysWhatWasAskedWhatWasArchivedAndWhy)
{
    EmailArchiveRunResult result;
    result.requestedCount = 1158;
    result.archivedCount = 1159;
    result.extraVariantCopies = 1;
    result.variantMessageCount = 1;
    // Eight warnings in two wordings: the first belongs to the one message counted in
    // variantMessageCount, the other seven to messages saved as a separate copy. The headline must
    // split them as 1 and 7, not report 8 of one kind.
    result.variantWarnings = {QStringLiteral("报告（2 个内容不一致的副本，已全部保留）")};
    for (int i = 1; i <= 7; ++i)
        result.variantWarnings << QStringLiteral("周报（与另一封已归档邮件的日期、发件人和主题相同但内容不同，已另存一份）");
    ArchiveResultView sheet(result, {});
    auto* figures = sheet.findChild<QLabel*>(QStringLiteral("resultFigures"));
    ASSERT_NE(figures, nullptr);
    EXPECT_EQ(figures->text(), QStringLiteral("本次要归档 1,158 封，已归档 1,159 封：1 封在 Mail 里有内容不一致的多个副本，"
                                              "每份都已保留（多出 1 封）。"));
    auto* headline = sheet.findChild<QLabel*>(QStringLiteral("variantWarningsHeadline"));
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), QStringLiteral("1 封邮件存在内容不一致的多个副本，已全部保留；"
                                               "7 封与另一封邮件的日期、发件人和主题相同但内容不同，已另存一份："));
}

} // namespace
