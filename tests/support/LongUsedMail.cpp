/*
 * Fills the builder's current account with awkward mail: subjectless, undated, server-only, partly
 * downloaded and junk messages. addLongUsedMail() queues messages rather than writing them; files
 * and index rows appear when the builder's build() runs. The result maps the explicit row ids to
 * their messages, and the two download functions hand these to downloadMessage() once the store is
 * built.
 */
#include "support/LongUsedMail.h"

namespace Fixtures {
namespace {

QDateTime dayOf(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(10, 20), Qt::UTC);
}

} // namespace

LongUsedMail addLongUsedMail(MailStoreBuilder& builder, const LongUsedMailPlan& plan)
{
    LongUsedMail mail;
    const KitAddress me {QString(), plan.address};
    builder.mailbox(plan.mailbox);
    for (const int year : plan.years) {
        KitMessage subjectless;
        subjectless.subject.clear();
        subjectless.to = {me};
        subjectless.date = dayOf(year, 4, 12);
        subjectless.body = QStringLiteral("（没有主题）照片发你了，记得查收。");
        builder.message(subjectless);
    }
    if (plan.undatedRows) {
        // Files on this machine whose index rows carry no usable date.
        KitMessage nullDate {.subject = QStringLiteral("索引里没有日期"),
                             .to = {me},
                             .displayDate = kNullDate,
                             .dateReceived = kNullDate,
                             .dateSent = kNullDate};
        KitMessage negative {.subject = QStringLiteral("Negative date"),
                             .to = {me},
                             .displayDate = -86400,
                             .dateReceived = -86400,
                             .dateSent = -86400};
        // The text replaces all three date columns in the index; the message file still gets the
        // date of the message itself.
        KitMessage text {
            .subject = QStringLiteral("Text date"), .to = {me}, .dateColumnsText = QStringLiteral("unknown")};
        builder.message(nullDate).message(negative).message(text);
    }
    // Written last: rows made after them take ids above theirs.
    qint64 rowId = plan.firstServerOnlyRowId;
    // Ids run on across the years: with two such years of three rows, 900000 to 900002, then
    // 900003 to 900005. A server-only year that is not in plan.years gets no rows.
    for (const int year : plan.years) {
        if (!plan.serverOnlyYears.contains(year))
            continue;
        for (int i = 0; i < plan.serverOnlyPerYear; ++i) {
            KitMessage remote;
            remote.rowId = rowId;
            remote.subject = QStringLiteral("服务器上的邮件 %1-%2").arg(year).arg(i + 1);
            remote.to = {me};
            // Stays within days 1 to 28, which exist in each month: i = 27 gives 28, i = 28 gives
            // 1 again.
            remote.date = dayOf(year, 9, 1 + i % 28);
            remote.body = QStringLiteral("这封邮件还没有下载到这台电脑。");
            remote.file = KitFileForm::none;
            builder.message(remote);
            mail.serverOnly.insert(rowId, remote);
            ++mail.serverOnlyByYear[year];
            ++rowId;
        }
    }
    rowId = plan.firstPartialRowId;
    for (const int year : plan.years) {
        if (!plan.partialYears.contains(year))
            continue;
        for (int i = 0; i < plan.partialPerYear; ++i) {
            KitMessage part;
            part.rowId = rowId;
            part.subject = QStringLiteral("附件还在服务器上 %1-%2").arg(year).arg(i + 1);
            part.to = {me};
            part.date = dayOf(year, 10, 1 + i % 28);
            part.body = QStringLiteral("附件没有下载，只下载了正文。");
            // The attachment is what the partial form leaves out: rfc822Message() writes headers
            // for it but no content.
            part.attachments = {KitAttachment {}};
            part.file = KitFileForm::partial;
            builder.message(part);
            mail.partial.insert(rowId, part);
            ++mail.partialByYear[year];
            ++rowId;
        }
    }
    builder.mailbox(QStringLiteral("Junk"));
    // Junk has no explicit ids, so it is numbered on from the highest id used so far. A year in
    // both lists gets two junk messages.
    for (const int year : plan.years + plan.junkOnlyYears) {
        KitMessage junk;
        junk.subject = QStringLiteral("恭喜您中奖了！！！");
        junk.from = {QStringLiteral("大奖中心"), QStringLiteral("prize@spam.example.net")};
        junk.to = {me};
        junk.date = dayOf(year, 7, 7);
        junk.body = QStringLiteral("点击链接领取奖品。");
        builder.message(junk);
    }
    return mail;
}

void downloadServerOnlyMail(const BuiltMailStore& store, const LongUsedMail& mail)
{
    // The hash's order does not matter, since each message is written to its own path.
    for (auto it = mail.serverOnly.cbegin(); it != mail.serverOnly.cend(); ++it)
        downloadMessage(store, it.key(), it.value());
}

void downloadPartialMail(const BuiltMailStore& store, const LongUsedMail& mail)
{
    for (auto it = mail.partial.cbegin(); it != mail.partial.cend(); ++it)
        downloadMessage(store, it.key(), it.value());
}

} // namespace Fixtures
