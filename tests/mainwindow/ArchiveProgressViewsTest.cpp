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
    const Case cases[] = {
        {"nothing yet", {.completed = 0, .total = 0, .statusText = QStringLiteral("准备中")}, QStringLiteral("0 / 0"), 0, false},
        {"half", {.completed = 5, .total = 10, .currentSubject = QStringLiteral("合同草案"), .statusText = QStringLiteral("写入")}, QStringLiteral("5 / 10"), 500, true},
        {"done", {.completed = 10, .total = 10, .statusText = QStringLiteral("完成")}, QStringLiteral("10 / 10"), 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmailArchiveProgressView view;
        view.setProgress(c.progress);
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
    for (int i = 1; i <= 7; ++i)
        result.variantWarnings << QStringLiteral("主题 %1").arg(i);
    int dismissed = 0;
    ArchiveResultView sheet(result, [&dismissed] { ++dismissed; });
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("resultTitle"))->text(), QStringLiteral("归档已取消"));
    QStringList values;
    for (auto* value : sheet.findChildren<QLabel*>(QStringLiteral("metricValue")))
        values << value->text();
    EXPECT_TRUE(values.contains(QStringLiteral("1234"))); // no grouping
    EXPECT_TRUE(values.contains(QStringLiteral("0 KB")));
    EXPECT_EQ(sheet.findChildren<QLabel*>(QStringLiteral("variantWarning")).size(), 5);
    sheet.findChild<QPushButton*>(QStringLiteral("resultDoneButton"))->click();
    EXPECT_EQ(dismissed, 1);

    EmailArchiveRunResult clean;
    ArchiveResultView finished(clean, {});
    EXPECT_EQ(finished.findChild<QLabel*>(QStringLiteral("resultTitle"))->text(), QStringLiteral("归档完成"));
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

} // namespace
