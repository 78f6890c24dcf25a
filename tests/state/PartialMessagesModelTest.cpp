// The listing of messages downloaded only in part, as its sheet shows it.
#include "state/overview/PartialMessagesModel.h"

#include <QAbstractItemModelTester>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Empty strings and a null date stand for what the index doesn't know; the model has to put words
// in their place.
MailDataScanner::PartialMessage message(const char* subject, const char* name, const char* address,
                                        std::optional<QDateTime> date, const char* mailboxURL)
{
    return {S(subject), S(name), S(address), date, S(mailboxURL)};
}

} // namespace

// Each row names what finds the message in the mail client: its subject, its
// sender and mailbox, and its date; what is missing says so.
TEST(PartialMessagesModel, EachRowNamesSubjectSenderMailboxAndDate)
{
    PartialMessagesModel model;
    // Watches the model through each setListing call and aborts on the first signal or index that
    // breaks the rules for item models.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    PartialMessageListing listing;
    // The message is already in the listing while the state says reading, so the zero rows below
    // come from the state and not from an empty list.
    listing.state = PartialMessageListing::State::reading;
    listing.messages = {message("季度报告", "张三", "zhang@example.cn",
                                QDateTime(QDate(2002, 3, 1), QTime(9, 0), Qt::UTC), "imap://A/INBOX")};
    model.setListing(listing);
    EXPECT_EQ(model.rowCount(), 0) << "nothing is listed before it is read";

    listing.state = PartialMessageListing::State::read;
    // Only the mailbox is known, which makes each of the other texts fall back.
    listing.messages.append(message("", "", "", std::nullopt, "imap://A/Work"));
    model.setListing(listing);
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(first.data().toString(), S("季度报告"));
    EXPECT_EQ(first.data(PartialMessagesModel::SubtitleRole).toString(), S("张三 <zhang@example.cn> · 收件箱"));
    // The wording of a known date is left open; a missing one has a fixed text, checked below.
    EXPECT_FALSE(first.data(PartialMessagesModel::DateRole).toString().isEmpty());
    const QModelIndex second = model.index(1, 0);
    EXPECT_EQ(second.data().toString(), S("无主题"));
    EXPECT_EQ(second.data(PartialMessagesModel::SubtitleRole).toString(), S("发件人未知 · Work"));
    EXPECT_EQ(second.data(PartialMessagesModel::DateRole).toString(), S("日期未知"));
}

// The state decides before the number does: reading, failed and read each come with an empty list
// here and must give different texts, so a failure never looks like having no messages left.
TEST(PartialMessagesModel, TheSheetSaysWhereTheListingStandsAndWhatToDo)
{
    // Holds the default locale of the moment. The default belongs to the whole process, so it is
    // put back after the loop; the EXPECT checks between don't return early.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using State = PartialMessageListing::State;
    PartialMessageListing many;
    many.state = State::read;
    // Blank messages are enough, as the status only needs their number; the US locale writes it as
    // 1,234.
    many.messages = QList<MailDataScanner::PartialMessage>(1234);
    const struct {
        const char* name;
        PartialMessageListing listing;
        const char* status;
    } cases[] = {
        {"reading", {{}, 2002, State::reading, {}}, "正在读取 Mail 的索引…"},
        {"failed", {{}, 2002, State::failed, {}}, "没能读取 Mail 的索引，列不出这些邮件；稍后再打开这里试试。"},
        {"none left",
         {{}, 2002, State::read, {}},
         "Mail 的索引里现在没有只下载了一部分的邮件了；重新扫描后，这一年的状态会随之更新。"},
        {"many", many, "1,234 封只下载了一部分，附件还在服务器上："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PartialMessagesTexts::status(c.listing), S(c.status));
    }
    QLocale::setDefault(saved);
    EXPECT_EQ(PartialMessagesTexts::title(2002), S("只下载了一部分的邮件 · 2002 年"));
    // Year 0 stands for messages whose year isn't known.
    EXPECT_EQ(PartialMessagesTexts::title(0), S("只下载了一部分的邮件 · 未知年份"));
    // Here the mail client downloads them; off the Mac the one on the Mac
    // does, and a new copy of its store brings them here.
    EXPECT_TRUE(PartialMessagesTexts::wayOut(true).contains(S("完整下载到这台电脑")));
    const QString offTheMac = PartialMessagesTexts::wayOut(false);
    EXPECT_TRUE(offTheMac.contains(S("在 Mac 上的 Mail 里打开这些邮件"))) << offTheMac.toStdString();
    EXPECT_TRUE(offTheMac.contains(S("再把 Mac 上的 Mail 数据目录重新复制到这里"))) << offTheMac.toStdString();
    // Only the phrase followed by the semicolon is ruled out, so the text may still mention this
    // computer elsewhere.
    EXPECT_FALSE(offTheMac.contains(S("这台电脑；"))) << offTheMac.toStdString();
}
