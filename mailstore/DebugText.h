#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// How the "[Accounts]" lines print lists and mappings.
namespace MailDataScanner {

// Debug text forms of printed lists and mappings: ["a", "b"] and ["k": v].
QString debugList(const QStringList& items);
QString debugMap(const QHash<QString, QString>& map);
QString debugMap(const QHash<QString, qint64>& map);

} // namespace MailDataScanner
