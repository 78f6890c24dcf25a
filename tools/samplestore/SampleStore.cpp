// tw-sample-store <home> [--messages N] [--older-layout] [--long-used-mail]
//
// Builds a mail-client store under <home>/Library/Mail with the fixture kit:
// by default a small, varied store to look at (several accounts, Chinese and
// English folders and mail over several years, attachments, partial and
// server-only messages); with --messages N a large store of N messages for
// benchmarks, written in one transaction. --long-used-mail adds to the small
// store what long-used accounts hold: mail without a subject, junk mail,
// server-only and partly downloaded mail in most years, a year of junk mail
// only and a few rows whose dates are NULL, negative or text (the run command
// and tw-shots build it so).
//
// The store is laid out as current ones are: the index keeps no Message-ID
// text, some messages are partial files and a few index rows name a file that
// is gone. --older-layout keeps the Message-ID column of older stores.
#include "support/LongUsedMail.h"
#include "support/MailStoreBuilder.h"
#include "support/OddMessages.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

using namespace Fixtures;

namespace {

// Both strings are UTF-8 literals that person() decodes. An empty name is a valid entry and yields
// a sender known by address only, as in the last row of the table.
struct Person {
    const char* name;
    const char* address;
};

// person() draws an index over std::size of this table, so rows can be added freely. Any change in
// the row count alters which people the same seed picks. The subject and sentence tables below
// behave the same way.
const Person kPeople[] = {
    {"王小明", "wang.xiaoming@example.cn"},
    {"李娜", "li.na@example.com.cn"},
    {"陈静", "chen.jing@example.net"},
    {"张伟", "zhang.wei@example.cn"},
    {"刘洋", "liu.yang@example.org"},
    {"Emily Carter", "emily.carter@example.com"},
    {"James O'Neil", "james.oneil@example.co.uk"},
    {"Sophie Martin", "sophie.martin@example.fr"},
    {"GitHub", "noreply@github.example.com"},
    {"招商银行", "service@bank.example.cn"},
    {"顺丰速运", "notice@express.example.cn"},
    {"Apple", "no_reply@email.example.com"},
    {"", "alerts@monitoring.example.io"},
};

const char* const kChineseSubjects[] = {
    "关于下周项目评审的安排",
    "2019 年度财务报表（请审阅）",
    "会议纪要：产品规划讨论",
    "您的信用卡电子账单已生成",
    "周末聚餐地点确认",
    "合同草案第二版",
    "面试安排通知",
    "快递已签收，感谢您的使用",
    "年终总结与明年计划",
    "请查收报价单",
    "旅行行程单 —— 上海至成都",
    "部门团建活动报名",
};

const char* const kEnglishSubjects[] = {
    "Quarterly report draft",
    "Invoice #4821 for March",
    "Your order has shipped",
    "Meeting notes: roadmap review",
    "Welcome to the team!",
    "Flight confirmation – Booking ref QX7P2L",
    "Pull request merged: fix date parsing",
    "Reminder: dentist appointment on Friday",
    "Photos from the weekend",
    "Password reset requested",
    "Lunch next week?",
    "Conference schedule and slides",
};

// Each sentence carries its own full-width full stop, so body() joins these without a space. The
// English ones need one.
const char* const kChineseSentences[] = {
    "各位同事好，附件是本周的进度汇总，请在周五之前反馈意见。",
    "根据上次会议的讨论，我们需要重新评估时间表，并在下周一之前确定最终方案。",
    "感谢您一直以来的支持，如有任何问题请随时与我联系。",
    "本期账单金额已更新，请于到期还款日前完成还款，以免产生滞纳金。",
    "附上合同修订版，主要修改了第三条和第七条，请重点查看。",
    "我们计划在下个月组织一次团队活动，具体时间和地点稍后通知。",
    "请注意，系统将于本周六凌晨进行维护，届时服务可能暂时不可用。",
};

const char* const kEnglishSentences[] = {
    "Thanks for the quick turnaround on this; the numbers look right to me.",
    "Please find the updated draft attached and let me know if anything is missing.",
    "We moved the review to Thursday afternoon so that everyone can join.",
    "Your package is on its way and should arrive within three business days.",
    "I have added a few comments inline; most of them are minor wording changes.",
    "Let's keep the scope small for the first release and iterate from there.",
    "The slides from yesterday's session are now available on the shared drive.",
};

// Only the name and the declared type are realistic. message() fills the content with one repeated
// letter, so a generated PDF or image cannot be opened as such.
struct AttachmentKind {
    const char* name;
    const char* contentType;
};

const AttachmentKind kAttachmentKinds[] = {
    {"报告.pdf", "application/pdf"},
    {"Quarterly Report Q3.pdf", "application/pdf"},
    {"预算表.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"photo.jpg", "image/jpeg"},
    {"合同草案 v2.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"slides.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"archive.zip", "application/zip"},
    {"notes.txt", "text/plain"},
};

// A weight is a relative share, not a count: buildSmall() halves it, while buildLarge() divides it
// by the sum of all weights.
struct AccountPlan {
    QString uuid;
    QString address;
    QString scheme;
    QList<QPair<QString, int>> mailboxes;  // path, weight
};

// All random choices come from one engine, so each value depends on every draw before it. Adding,
// dropping or moving a single draw changes all mail made after it, even with the same seed. The
// standard fixes the engine's sequence but not the distributions' results, so another standard
// library may produce other mail.
class Generator {
public:
    explicit Generator(unsigned seed)
        : random_(seed)
    {
    }

    // Gives 0 to n - 1. n must be at least 1, because the distribution requires a range that is
    // not empty.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // The draw lies in [0, 1), so a share of 0 never holds and a share of 1 always does.
    // buildSmall() relies on both ends to force or rule out attachments and missing files. A
    // number is drawn even then.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    KitAddress person()
    {
        const Person& p = kPeople[below(std::size(kPeople))];
        return {QString::fromUtf8(p.name), QString::fromUtf8(p.address)};
    }

    // targetBytes is a lower bound on the paragraphs alone; greeting and closing come on top.
    // Paragraphs are added whole until the bound is reached: with 215 bytes each and a target of
    // 1500, six give 1290, so a seventh is added and the count ends at 1505. A target of 0 leaves
    // only greeting and closing.
    QString body(bool chinese, int targetBytes)
    {
        QString text = chinese ? QStringLiteral("您好，\n\n") : QStringLiteral("Hi,\n\n");
        qsizetype bytes = 0;
        while (bytes < targetBytes) {
            QString paragraph;
            for (int i = 0; i < 3; ++i) {
                paragraph += chinese ? QString::fromUtf8(kChineseSentences[below(std::size(kChineseSentences))])
                                     : QString::fromUtf8(kEnglishSentences[below(std::size(kEnglishSentences))]);
                if (!chinese)
                    paragraph += QLatin1Char(' ');
            }
            paragraph += QStringLiteral("\n\n");
            // Chinese characters take three bytes in UTF-8.
            bytes += chinese ? paragraph.size() * 3 : paragraph.size();
            text += paragraph;
        }
        text += chinese ? QStringLiteral("此致\n敬礼") : QStringLiteral("Best regards");
        return text;
    }

    // Most mail is a few kilobytes; a long tail reaches 50 KB.
    int messageBytes()
    {
        // Cubing a uniform draw pushes most results towards the low end. A draw of 0.5 gives 2048
        // + 49152 * 0.125 = 8192 bytes, so half of all messages aim below 8 KB, while 0.9 already
        // gives 37879. The result stays under 51200.
        const double u = std::uniform_real_distribution<double>(0, 1)(random_);
        return 2048 + static_cast<int>(48 * 1024 * u * u * u);
    }

    // Both years are included, from the first midnight to 23:59:00 on the last day, in UTC so that
    // the machine's time zone has no influence. firstYear must not be after lastYear; equal years
    // keep the date within that one year.
    QDateTime dateBetween(int firstYear, int lastYear)
    {
        const qint64 from = QDateTime(QDate(firstYear, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        const qint64 to = QDateTime(QDate(lastYear, 12, 31), QTime(23, 59), Qt::UTC).toSecsSinceEpoch();
        return QDateTime::fromSecsSinceEpoch(std::uniform_int_distribution<qint64>(from, to)(random_), Qt::UTC);
    }

    // Makes one message as seen from the account's owner, who is the sender in a sent folder and
    // the recipient elsewhere. The two shares are probabilities from 0 to 1, and bytes is passed
    // to body() as its target. The file form is settled last, so callers can still override it on
    // the returned message.
    KitMessage message(const QString& accountAddress, bool sentFolder, int firstYear, int lastYear, double attachmentShare,
        double missingShare, int bytes)
    {
        KitMessage m;
        // One draw decides the language for subject, reply prefix, charset and body, so that they
        // agree within a message.
        const bool chinese = chance(0.55);
        m.subject = chinese ? QString::fromUtf8(kChineseSubjects[below(std::size(kChineseSubjects))])
                            : QString::fromUtf8(kEnglishSubjects[below(std::size(kEnglishSubjects))]);
        // The conjunction binds tighter than the conditional: English mail always gets "Re: " here
        // and draws no second number, while Chinese mail gets either prefix with equal chance.
        if (chance(0.2))
            m.subjectPrefix = chinese && chance(0.5) ? QStringLiteral("回复：") : QStringLiteral("Re: ");
        const KitAddress me{QString(), accountAddress};
        if (sentFolder) {
            m.from = me;
            m.to = {person()};
        } else {
            // Sender and copy recipient are drawn independently, so the same person can appear as
            // both.
            m.from = person();
            m.to = {me};
            if (chance(0.25))
                m.cc = {person()};
        }
        m.date = dateBetween(firstYear, lastYear);
        // Only Chinese mail can get gb2312, about three in ten of it. English mail stops at the
        // first operand, draws nothing and stays utf-8.
        m.headerCharset = chinese && chance(0.3) ? QStringLiteral("gb2312") : QStringLiteral("utf-8");
        m.body = body(chinese, bytes);
        m.html = chance(0.15);
        m.read = chance(0.9);
        if (chance(attachmentShare)) {
            // One or two attachments. The kind is drawn anew for each, so both may carry the same
            // name.
            const int count = 1 + below(2);
            for (int i = 0; i < count; ++i) {
                const AttachmentKind& kind = kAttachmentKinds[below(std::size(kAttachmentKinds))];
                KitAttachment a;
                a.name = QString::fromUtf8(kind.name);
                a.contentType = QString::fromUtf8(kind.contentType);
                // The size runs from 512 to 4607 bytes, filled with a single letter from A to Z.
                a.content = QByteArray(512 + below(4096), 'A' + static_cast<char>(below(26)));
                m.attachments << a;
            }
            // Partial messages keep their attachments in Attachments folders;
            // so do some complete ones whose attachments were opened.
            const bool partial = chance(0.3);
            // This sits inside the attachment branch, so message() by itself makes only mail with
            // attachments partial.
            if (partial)
                m.file = KitFileForm::partial;
            // Drawn for each attachment separately, so a message with two may have one on disk and
            // the other not.
            for (KitAttachment& a : m.attachments)
                a.onDisk = partial ? chance(0.7) : chance(0.2);
        }
        // Comes after the partial choice on purpose: a message picked here loses its file even if
        // it was partial. Its attachments stay in the description.
        if (chance(missingShare))
            m.file = KitFileForm::none;
        return m;
    }

private:
    std::mt19937 random_;
};

// buildSmall() addresses the first two plans by position, for its extra rows and the long-used
// mail, so their order matters. New accounts belong at the end.
QList<AccountPlan> accountPlans(bool large)
{
    QList<AccountPlan> plans{
        {QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), QStringLiteral("zhang.wei@example.cn"), QStringLiteral("imap"),
            {{QStringLiteral("INBOX"), 40}, {QStringLiteral("Sent Messages"), 12}, {QStringLiteral("工作"), 10},
                {QStringLiteral("工作/项目报告"), 6}, {QStringLiteral("账单"), 6}, {QStringLiteral("Junk"), 3},
                {QStringLiteral("Deleted Messages"), 3}}},
        {QStringLiteral("8C1D7A2B-6E5F-4B3A-9D8C-7E6F5A4B3C2D"), QStringLiteral("alex.chen@example.com"), QStringLiteral("imap"),
            {{QStringLiteral("INBOX"), 30}, {QStringLiteral("Sent Messages"), 8}, {QStringLiteral("Receipts"), 6},
                {QStringLiteral("Archive"), 10}, {QStringLiteral("Trash"), 2}}},
        {QStringLiteral("D4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70"), QStringLiteral("chen.jing@corp.example.net"), QStringLiteral("ews"),
            {{QStringLiteral("Inbox"), 20}, {QStringLiteral("Sent Items"), 5}, {QStringLiteral("Projects/2018"), 4}}},
    };
    // Appended last, so the first three plans are the same in both stores. It raises the sum of
    // weights from 165 to 187.
    if (large) {
        plans << AccountPlan{QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D"), QStringLiteral("liu.yang@example.org"),
            QStringLiteral("imap"), {{QStringLiteral("INBOX"), 15}, {QStringLiteral("Sent Messages"), 4}, {QStringLiteral("旅行"), 3}}};
    }
    return plans;
}

// Numbers the accounts from 1 in plan order. The identifier must be the same UUID that is later
// passed to builder.account(), since it is what the two have in common.
void addAccounts(MailStoreBuilder& builder, const QList<AccountPlan>& plans)
{
    qint64 pk = 1;
    for (const AccountPlan& plan : plans) {
        builder.systemAccount({.pk = pk, .identifier = plan.uuid, .username = plan.address,
            .description = plan.scheme == QLatin1String("ews") ? QStringLiteral("Exchange") : QStringLiteral("IMAP")});
        ++pk;
    }
}

// Fills the plan's mailboxes first, then adds the fixed cases that chance might not produce.
// Naming an account and mailbox again directs the following messages there, so each messages() or
// message() call depends on the account() and mailbox() calls before it.
void buildSmall(MailStoreBuilder& builder, bool longUsedMail)
{
    const QList<AccountPlan> plans = accountPlans(false);
    addAccounts(builder, plans);
    // The messages are made while build() runs, after this function returned.
    auto random = std::make_shared<Generator>(20240501);
    builder.firstRowId(61790);
    for (const AccountPlan& plan : plans) {
        builder.account(plan.uuid, {.scheme = plan.scheme, .emailAddress = plan.address});
        for (const auto& [path, weight] : plan.mailboxes) {
            builder.mailbox(path);
            // Matches both "Sent Messages" and "Sent Items"; the comparison is case-sensitive. A
            // sent folder under any other name would be filled with received mail.
            const bool sent = path.startsWith(QStringLiteral("Sent"));
            // Half the weight, rounded down, but at least one message so that no mailbox is empty:
            // 40 gives 20, 5 gives 2 and 3 gives 1. The plans come to 81 messages this way.
            const int count = std::max(1, weight / 2);
            // The captures must be copies, because plan and the local shared pointer are gone when
            // the callback runs. The copied pointer keeps the generator alive, and all callbacks
            // share it, so their order shapes the mail.
            builder.messages(count, [random, address = plan.address, sent](int) {
                return random->message(address, sent, 2016, 2025, 0.25, 0.05, 1500 + random->below(6000));
            });
        }
    }
    // A local mailbox on this Mac ("On My Mac"), kept under its own UUID.
    builder.account(QStringLiteral("6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D9E"), {.scheme = QStringLiteral("local")})
        .mailbox(QStringLiteral("归档 2015"), {.layout = KitMailbox::DataLayout::direct})
        .messages(6, [random](int) { return random->message(QStringLiteral("zhang.wei@example.cn"), false, 2013, 2015, 0.3, 0, 3000); });

    // Index rows whose file is gone, and partial files, beside the random ones.
    builder.account(plans.at(1).uuid).mailbox(QStringLiteral("Receipts"));
    // Both shares are 0 and the file form is set by hand, which guarantees exactly two such rows
    // whatever the seed.
    builder.messages(2, [random](int) {
        KitMessage m = random->message(QStringLiteral("alex.chen@example.com"), false, 2017, 2017, 0, 0, 2000);
        m.file = KitFileForm::none;
        return m;
    });
    // An attachment share of 1 gives both partial messages attachments, which the random partial
    // ones also have.
    builder.messages(2, [random](int) {
        KitMessage m = random->message(QStringLiteral("alex.chen@example.com"), false, 2018, 2018, 1, 0, 2000);
        m.file = KitFileForm::partial;
        return m;
    });

    // A few hand-made messages that exercise the reader's harder cases.
    KitMessage big5{.subject = QStringLiteral("會議通知：年度檢討"), .from = {QStringLiteral("林美玲"), QStringLiteral("lin.meiling@example.tw")},
        .date = QDateTime(QDate(2021, 3, 8), QTime(9, 30), Qt::UTC), .body = QStringLiteral("請準時出席。"),
        .headerCharset = QStringLiteral("big5")};
    // Leaves every date field without a usable value, in two different ways: a null for the
    // displayed and sent dates, a zero for the received one.
    KitMessage undated{.subject = QStringLiteral("No date in the index"), .displayDate = kNullDate, .dateReceived = 0,
        .dateSent = kNullDate};
    builder.account(plans.first().uuid).mailbox(QStringLiteral("INBOX")).message(big5).message(undated);
    // These follow into the INBOX chosen just above, as no other mailbox is named in between.
    for (const OddMessage& odd : oddRealWorldMessages())
        builder.message(odd.message);
    // Old mail's raw 8-bit subject and name, in the charset its body declares;
    // the index holds the same bytes.
    KitMessage rawGb {.subject = QStringLiteral("7000  万元大奖等你拿"),
                      .from = {QStringLiteral("王小明"), QStringLiteral("wang.xm@example.cn")},
                      .date = QDateTime(QDate(2025, 7, 25), QTime(10, 12), Qt::UTC),
                      .body = QStringLiteral("本期共七千万元奖金，详情请见附件。"),
                      .headerCharset = QStringLiteral("gb2312"),
                      .rawHeaders = true};
    // A default-constructed attachment is enough here: the body refers to one, and its name and
    // content do not matter to this case.
    rawGb.attachments = {KitAttachment {}};
    builder.account(plans.first().uuid).mailbox(QStringLiteral("INBOX")).message(rawGb);

    if (!longUsedMail)
        return;
    // What long-used accounts hold beside that: mail without a subject, junk
    // mail, in most years mail the mail client never downloaded or downloaded
    // in part, and a year of nothing but junk mail, so the overview has years
    // it must hold back and say why, and one it need not.
    const QList<int> years {2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025};
    // Selects the account that addLongUsedMail() fills, so it has to come right before that call.
    builder.account(plans.at(0).uuid);
    // The two row id starts here and the two in the next call lie 50000 apart and far above 61790,
    // where ordinary rows begin, so the groups do not run into each other. In this account 2023 is
    // the one listed year with neither server-only nor partial mail.
    addLongUsedMail(builder,
                    {.address = plans.at(0).address,
                     .years = years,
                     .serverOnlyYears = {2016, 2017, 2019, 2020, 2021, 2022, 2024, 2025},
                     .partialYears = {2018, 2021},
                     .junkOnlyYears = {2015},
                     .firstServerOnlyRowId = 900000,
                     .firstPartialRowId = 800000});
    builder.account(plans.at(1).uuid);
    // The gaps differ from the first account's: here 2021 and 2024 have neither server-only nor
    // partial mail. Designated initializers must follow the order in which the fields are
    // declared, so new ones cannot be put just anywhere.
    addLongUsedMail(builder,
                    {.address = plans.at(1).address,
                     .years = years,
                     .serverOnlyYears = {2016, 2018, 2019, 2020, 2022, 2023, 2025},
                     .serverOnlyPerYear = 2,
                     .partialYears = {2017},
                     .partialPerYear = 1,
                     .firstServerOnlyRowId = 950000,
                     .undatedRows = false,
                     .firstPartialRowId = 850000});
}

// Splits total over all mailboxes by weight, so that the counts add up to exactly total. With a
// small total some mailboxes get no messages, and 0 gives accounts and mailboxes without mail.
void buildLarge(MailStoreBuilder& builder, int total)
{
    const QList<AccountPlan> plans = accountPlans(true);
    addAccounts(builder, plans);
    int totalWeight = 0;
    for (const AccountPlan& plan : plans) {
        for (const auto& mailbox : plan.mailboxes)
            totalWeight += mailbox.second;
    }
    auto random = std::make_shared<Generator>(7);
    builder.firstRowId(100000);
    int assigned = 0;
    for (qsizetype a = 0; a < plans.size(); ++a) {
        const AccountPlan& plan = plans.at(a);
        builder.account(plan.uuid, {.scheme = plan.scheme, .emailAddress = plan.address});
        for (qsizetype b = 0; b < plan.mailboxes.size(); ++b) {
            const auto& [path, weight] = plan.mailboxes.at(b);
            // The last mailbox takes the rounding remainder, which is why these loops run by
            // index.
            const bool last = a == plans.size() - 1 && b == plan.mailboxes.size() - 1;
            // Shares are rounded down, so their sum cannot exceed total and the remainder is never
            // negative. For 1000 messages and a weight sum of 187, the first INBOX gets 40000 /
            // 187 = 213; all but the last mailbox take 977, leaving it 23 instead of its own share
            // of 16. The product needs 64 bits: 100 million messages times 40 would overflow an
            // int.
            const int count = last ? total - assigned : static_cast<int>(static_cast<qint64>(total) * weight / totalWeight);
            assigned += count;
            builder.mailbox(path);
            const bool sent = path.startsWith(QStringLiteral("Sent"));
            // As in the small store, everything is captured by copy because the plans do not
            // outlive this function.
            builder.messages(count, [random, address = plan.address, sent](int) {
                return random->message(address, sent, 2012, 2025, 0.04, 0.03, random->messageBytes());
            });
        }
    }
}

// Printed to stdout for --help and to stderr by usage(). The option names are written out again in
// main(), so both places have to change together.
const char usageText[] = "usage: tw-sample-store <home> [--messages N] [--older-layout] [--long-used-mail]\n"
                         "  Builds a sample mail store under <home>/Library/Mail (never into an existing one),\n"
                         "  laid out as current stores are: no Message-ID text in the index, some partial\n"
                         "  message files, a few index rows whose file is gone.\n"
                         "  --messages N    a large store of N messages for benchmarks\n"
                         "  --older-layout  the index keeps the Message-ID of every message, as older stores did\n"
                         "  --long-used-mail  adds mail without a subject, junk mail, mail only on the server or\n"
                         "                  downloaded in part in most years, a year of junk mail only and rows\n"
                         "                  without a usable date (the small store only)\n"
                         "  --help          this text\n";

// Returns the exit code for misused arguments, so callers can write "return usage();". Failures
// while building give 1 instead.
int usage()
{
    std::fputs(usageText, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Nothing is made until every argument is understood: "--help" is no home.
    QString home;
    // Being optional, it tells "not given" from 0: "--messages 0" still selects the large layout,
    // only without mail.
    std::optional<int> messages;
    bool olderLayout = false;
    bool longUsedMail = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Arguments are read left to right, so help is given only if nothing before it was
        // rejected; whatever follows is not looked at.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(usageText, stdout);
            return 0;
        }
        // Without a value after it this test fails, and the argument ends in the unknown-option
        // branch below.
        if (arg == QLatin1String("--messages") && i + 1 < args.size()) {
            bool ok = false;
            // Advancing i consumes the value, so "-5" is read as a number and rejected as negative
            // rather than reported as an unknown option.
            messages = args.at(++i).toInt(&ok);
            if (!ok || *messages < 0)
                return usage();
        } else if (arg == QLatin1String("--older-layout")) {
            olderLayout = true;
        } else if (arg == QLatin1String("--long-used-mail")) {
            longUsedMail = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "tw-sample-store: unknown option %s\n", qPrintable(arg));
            return usage();
        } else if (home.isEmpty()) {
            // Made absolute at once, so the paths built from it do not depend on the working
            // directory. A second plain argument ends in usage().
            home = QFileInfo(arg).absoluteFilePath();
        } else {
            return usage();
        }
    }
    if (home.isEmpty())
        return usage();
    // Never write into an existing mail store: the home may be a real one.
    if (QFileInfo::exists(home + QStringLiteral("/Library/Mail"))) {
        std::fprintf(stderr, "tw-sample-store: %s/Library/Mail already exists; choose an empty home\n", qPrintable(home));
        return 1;
    }
    try {
        // Constructed only after the check above, and inside the try block so that its errors are
        // reported like those of build().
        MailStoreBuilder builder(home);
        if (!olderLayout)
            builder.withoutMessageIdHeaderColumn();
        // Both functions only describe the store. The long-used mail flag reaches buildSmall()
        // alone and has no effect together with --messages.
        if (messages)
            buildLarge(builder, *messages);
        else
            buildSmall(builder, longUsedMail);
        // Runs the message callbacks queued above, so an exception from one of them surfaces here.
        const BuiltMailStore store = builder.build();
        // Written only once the store is complete, so a home whose build failed does not carry the
        // mark. If writing the mark fails, the tool exits with 1 and the store remains, and a
        // second run on the same home is refused.
        QFile mark(home + QLatin1Char('/') + QLatin1String(Platform::sampleHomeMarkName));
        if (!mark.open(QIODevice::WriteOnly) || mark.write("Made by tw-sample-store: sample mail, not a user's.\n") < 0)
            throw std::runtime_error("could not write " + mark.fileName().toStdString());
        std::printf("Sample mail store: %s (%lld messages)\n", qPrintable(store.mailRoot),
            static_cast<long long>(store.messageCount));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tw-sample-store: %s\n", error.what());
        return 1;
    }
    return 0;
}
