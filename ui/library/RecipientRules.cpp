/*
 * Compares the addresses in a Cc text with the user's own as whole addresses.
 */
#include "ui/library/RecipientRules.h"

#include "state/library/SearchHighlight.h"

#include <QSet>

namespace RecipientRules {

bool ccNamesOwnAddress(const QString& ccText, const QStringList& ownAddresses)
{
    QSet<QString> own;
    for (const QString& address : ownAddresses) {
        // Entries without "@" cannot match and are dropped; if none remain, the Cc text is not
        // parsed at all.
        if (address.contains(QLatin1Char('@')))
            own.insert(address.trimmed().toLower());
    }
    if (own.isEmpty())
        return false;
    for (const QString& entry : SearchHighlight::parseRecipients(ccText)) {
        if (const auto address = SearchHighlight::emailAddress(entry); address && own.contains(*address))
            return true;
    }
    return false;
}

} // namespace RecipientRules
