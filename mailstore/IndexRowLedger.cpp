/*
 * Matches messages to index rows, at most one row each, and records new claims in the ledger so
 * that earlier ones hold.
 */
#include "mailstore/IndexRowLedger.h"

namespace MailDataScanner {

SharedRows shareRows(IndexRowLedger& ledger, const QStringList& messages, const std::vector<qint64>& rows)
{
    SharedRows shared;
    std::vector<qint64> unclaimed;
    for (const qint64 row : rows) {
        const QString* owner = ledger.owner(row);
        if (!owner)
            unclaimed.push_back(row);
        else if (messages.contains(*owner) && !shared.rowOf.contains(*owner))
            shared.rowOf.insert(*owner, row);
    }
    QStringList waiting;
    for (const QString& message : messages) {
        if (!shared.rowOf.contains(message))
            waiting << message;
    }
    if (waiting.isEmpty() || unclaimed.empty())
        return shared;
    // With rows {7} for two waiting messages, neither gets 7; it is claimed for
    // undecidedRowOwner() instead.
    if (qsizetype(unclaimed.size()) < waiting.size()) {
        for (const qint64 row : unclaimed)
            ledger.claim(row, undecidedRowOwner());
        shared.undecided = true;
        return shared;
    }
    // Pairs by position, so the order of both lists decides; rows {7, 8, 9} for two messages leave
    // 9 unclaimed.
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        ledger.claim(unclaimed[size_t(i)], waiting.at(i));
        shared.rowOf.insert(waiting.at(i), unclaimed[size_t(i)]);
    }
    return shared;
}

} // namespace MailDataScanner
