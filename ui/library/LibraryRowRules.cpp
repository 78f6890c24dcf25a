/*
 * Turns a record and its loaded extras into the texts and badges of one list row. rowFacts()
 * gathers them from the smaller rules, which can also be used alone. The lazy loader uses
 * needsCcLoad(), previewText() and bodySnippet() before that, and their results come back through
 * RowInputs. Nothing is kept between calls, and the current time is passed in.
 */
#include "ui/library/LibraryRowRules.h"

#include "ui/library/RecipientRules.h"

#include "state/library/AttachmentRules.h"

#include "platform/Localization.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneModels.h"

#include <QLocale>
#include <QRegularExpression>

namespace LibraryRowRules {

namespace {

bool isChinese(const QLocale& locale)
{
    return locale.language() == QLocale::Chinese;
}

QString monthDay(const QDate& day, const QLocale& locale)
{
    return locale.toString(day, isChinese(locale) ? QStringLiteral("M月d日") : QStringLiteral("MMM d"));
}

QString fullDate(const QDate& day, const QLocale& locale)
{
    return locale.toString(day, isChinese(locale) ? QStringLiteral("yyyy年M月d日") : QStringLiteral("MMM d, yyyy"));
}

QString stripMarkers(QString text)
{
    text.remove(QStringLiteral("\uF0F1QUOTE\uF0F1"));
    text.remove(QStringLiteral("\uF0F0SIG\uF0F0"));
    return text;
}

} // namespace

QString roleText(MailRole role)
{
    switch (role) {
    case MailRole::sender:
        return L("发件人");
    case MailRole::recipient:
        return L("收件人");
    case MailRole::cc:
        return L("抄送");
    }
    return {};
}

QString senderDisplayName(const QString& sender)
{
    if (sender.isEmpty())
        return L("（无发件人）");
    // A name that holds brackets or quotes is kept quoted: its own " <" is
    // no cut.
    if (sender.startsWith(u'"')) {
        QString bare;
        for (qsizetype i = 1; i < sender.size(); ++i) {
            const QChar c = sender.at(i);
            if (c == u'\\' && i + 1 < sender.size()) {
                bare += sender.at(++i);
            } else if (c == u'"') {
                if (sender.indexOf(QStringLiteral(" <"), i) == i + 1 && !bare.trimmed().isEmpty())
                    return bare.trimmed();
                break;
            } else {
                bare += c;
            }
        }
    }
    const qsizetype cut = sender.indexOf(QStringLiteral(" <"));
    if (cut < 0)
        return sender;
    const QString name = sender.left(cut).trimmed();
    return name.isEmpty() ? sender : name;
}

QString relativeDateString(const QDateTime& date, const QDateTime& now)
{
    // Every text of the window is Chinese, so are the row's dates, whatever
    // the process locale (the list dates of the detail read the same way).
    const QLocale locale(QLocale::Chinese, QLocale::China);
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    // Counts calendar days, not spans of 24 hours: a message from 23:50 seen at 00:10 is one day
    // old and reads as yesterday.
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return time;
    if (days == 1)
        return L("昨天 %@", time);
    // Stops at six days, because seven days back has the same weekday name as today. A future date
    // gives a negative count, for example -1 for tomorrow, and falls through to month and day.
    if (days >= 0 && days <= 6)
        return locale.toString(day, QStringLiteral("ddd"));
    return day.year() == today.year() ? monthDay(day, locale) : fullDate(day, locale);
}

QString dateText(const std::optional<QDateTime>& date, const QDateTime& now)
{
    if (!date || !date->isValid())
        return L("日期未知");
    return relativeDateString(*date, now);
}

QString subjectText(const QString& subject)
{
    return subject.isEmpty() ? L("（无主题）") : subject;
}

std::optional<MailRole> mailRole(const QString& mailbox, const std::optional<QString>& storedCc,
                                 const std::optional<QString>& loadedCc, const QStringList& ownAddresses)
{
    const QString name = mailbox.toLower();
    // The whole lower-cased name must match, so a mailbox called "Sent 2020" is not taken for a
    // sent one.
    if (name == QLatin1String("sent messages") || name == QLatin1String("sent items") || name == QLatin1String("sent"))
        return MailRole::sender;
    if (name == QLatin1String("drafts") || name == QLatin1String("draft messages"))
        return std::nullopt;
    // A stored Cc wins even when it is an empty text; the loaded one is used only when nothing is
    // stored.
    const std::optional<QString>& cc = storedCc ? storedCc : loadedCc;
    if (!cc)
        return MailRole::recipient;
    return RecipientRules::ccNamesOwnAddress(*cc, ownAddresses) ? MailRole::cc : MailRole::recipient;
}

bool needsCcLoad(const ArchivedEmailRecord& record)
{
    if (record.ccRecipients)
        return false;
    // Without any Cc text mailRole() gives recipient just for the mailboxes where a Cc could still
    // change the role. Sent and draft mailboxes give another result and are spared the load.
    return mailRole(record.mailbox, std::nullopt, std::nullopt, {}) == MailRole::recipient;
}

bool needsBodySnippet(const QString& query, const QString& subject, const QString& sender,
                      const QStringList& attachmentNames)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return false;
    if (subject.contains(q, Qt::CaseInsensitive) || sender.contains(q, Qt::CaseInsensitive))
        return false;
    // Only displayable names count as shown. A hit in any other name leaves the row without a
    // visible match, so the body is still searched.
    for (const QString& name : AttachmentRules::displayableNames(attachmentNames)) {
        if (name.contains(q, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

std::optional<QString> previewText(const std::optional<QString>& body)
{
    if (!body || body->isEmpty())
        return std::nullopt;
    // Cutting to 4000 characters first bounds the work on a long body. Whole markers go before
    // their single delimiters: the other way round, the words QUOTE and SIG would stay behind in
    // the preview.
    QString text = stripMarkers(body->left(4000)).trimmed();
    text.remove(QChar(0xF0F0));
    text.remove(QChar(0xF0F1));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    text.replace(spaces, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The limit applies after folding, so runs of white space do not use up the 300 characters.
    return text.left(300);
}

std::optional<SearchHighlight::Highlighted> bodySnippet(const QString& query, const ArchivedEmailRecord& record,
                                                        const std::optional<QString>& body)
{
    if (!needsBodySnippet(query, record.subject, record.sender, record.attachmentNames))
        return std::nullopt;
    return SearchHighlight::snippet(body.value_or(QString()), query, 24, 90);
}

RowFacts rowFacts(const ArchivedEmailRecord& record, const RowInputs& inputs)
{
    RowFacts facts;
    facts.sender = senderDisplayName(record.sender);
    facts.date = dateText(record.date, inputs.now);
    facts.role = mailRole(record.mailbox, record.ccRecipients, inputs.loadedCc, inputs.ownAddresses);
    facts.subject = subjectText(record.subject);
    if (const std::optional<int> variant = ArchiveKeys::bodyVariant(record))
        facts.variant = L("变体%lld", {QString::number(*variant)});
    // A thread's total, when given, replaces the size of the single message.
    facts.size = CorvaneFormatters::byteCount(inputs.threadTotalBytes.value_or(record.sizeBytes));
    facts.attachmentCount = int(AttachmentRules::displayableNames(record.attachmentNames).size());
    facts.threadCount = inputs.threadCount;
    facts.threadExpanded = inputs.threadExpanded;
    facts.bodyLine = inputs.bodyPreview.value_or(QString());
    facts.bodySnippet = inputs.bodySnippet;
    // The placeholder is filled only when there is neither a preview nor a snippet, and
    // bodyLoading decides whether it speaks of waiting or of having no text.
    if (facts.bodyLine.isEmpty() && !facts.bodySnippet)
        facts.bodyPlaceholder = inputs.bodyLoading ? L("正在载入预览…") : L("没有可预览的正文");
    return facts;
}

} // namespace LibraryRowRules
