#include "ui/library/RecipientRules.h"

#include "state/CorvaneViewModel.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace RecipientRules {

QStringList parse(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[;,；，]"));
    QStringList entries;
    for (const QString& part : text.split(separators)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            entries << trimmed;
    }
    return entries;
}

std::optional<QString> emailAddress(const QString& entry)
{
    const QString address = CorvaneViewModel::extractEmailAddress(entry);
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

Split splitRecipients(const QString& recipients, const std::optional<QString>& cc)
{
    const QStringList entries = parse(recipients);
    if (!cc || cc->isEmpty())
        return {entries, {}};
    const QStringList ccEntries = parse(*cc);
    QSet<QString> ccAddresses;
    for (const QString& entry : ccEntries) {
        if (const auto address = emailAddress(entry))
            ccAddresses.insert(*address);
    }
    if (ccAddresses.isEmpty())
        return {entries, {}};
    Split split;
    for (const QString& entry : entries) {
        const auto address = emailAddress(entry);
        (address && ccAddresses.contains(*address) ? split.cc : split.to) << entry;
    }
    if (split.cc.isEmpty())
        return {entries, ccEntries};
    return split;
}

bool ccNamesOwnAddress(const QString& ccText, const QStringList& ownAddresses)
{
    QSet<QString> own;
    for (const QString& address : ownAddresses) {
        if (address.contains(QLatin1Char('@')))
            own.insert(address.trimmed().toLower());
    }
    if (own.isEmpty())
        return false;
    for (const QString& entry : parse(ccText)) {
        if (const auto address = emailAddress(entry); address && own.contains(*address))
            return true;
    }
    return false;
}

QStringList displayableAttachmentNames(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names) {
        if (QFileInfo(name).suffix().toLower() != QLatin1String("eml"))
            shown << name;
    }
    return shown;
}

} // namespace RecipientRules
