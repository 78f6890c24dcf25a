#pragma once

#include <QString>
#include <QStringList>

// Whether the user was copied on an archived message. The recipient entries
// and their addresses come from SearchHighlight. Pure.
namespace RecipientRules {

// Whether one of the own addresses is, as a whole address, among the entries
// of the Cc text ("ann@x.com" is not in "joann@x.com").
bool ccNamesOwnAddress(const QString& ccText, const QStringList& ownAddresses);

} // namespace RecipientRules
