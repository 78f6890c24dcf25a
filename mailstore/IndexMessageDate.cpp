#include "mailstore/IndexMessageDate.h"

namespace MailDataScanner {

QString indexDateSQL(const QString& table)
{
    return QStringLiteral("COALESCE(NULLIF(%1.display_date,0), NULLIF(%1.date_received,0), NULLIF(%1.date_sent,0), 0)")
        .arg(table);
}

QString indexDateSecondsSQL(const QString& table)
{
    // A text or blob compares above every number, so the type is tested too.
    return QStringLiteral("CASE WHEN typeof(%1) IN ('integer','real') AND %1 >= 1 AND %1 < %2 THEN CAST(%1 AS INTEGER) "
                          "ELSE 0 END")
        .arg(indexDateSQL(table))
        .arg(lastIndexDateSecond + 1);
}

} // namespace MailDataScanner
