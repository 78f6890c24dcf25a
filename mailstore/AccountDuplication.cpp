#include "mailstore/AccountDuplication.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/AccountDetection.h"
#include "platform/Localization.h"

#include <QFileInfo>

#include <cmath>

namespace MailDataScanner {
namespace {

// One localized key with two arguments; the number goes in first so an
// address that happens to contain "%lld" is never touched.
QString noteText(const QString& otherAddress, long long percent)
{
    QString text = L("与「%@」高度重复（%lld%），很可能是冗余副本");
    const qsizetype numberAt = text.indexOf(QLatin1String("%lld"));
    if (numberAt >= 0)
        text.replace(numberAt, 4, QString::number(percent));
    const qsizetype addressAt = text.indexOf(QLatin1String("%@"));
    if (addressAt >= 0)
        text.replace(addressAt, 2, otherAddress);
    return text;
}

} // namespace

QHash<QString, QString> duplicationNotes(const QList<MailAccount>& accounts,
                                         const QHash<QString, QSet<qint64>>& messageIdsByUUID)
{
    QHash<QString, QString> notes;
    for (const MailAccount& a : accounts) {
        const QString keyA = a.uuid();
        const QSet<qint64> idsA = messageIdsByUUID.value(keyA);
        if (idsA.isEmpty())
            continue;
        const MailAccount* best = nullptr;
        double bestRatio = 0;
        for (const MailAccount& b : accounts) {
            const QString keyB = b.uuid();
            if (keyB == keyA)
                continue;
            const QSet<qint64> idsB = messageIdsByUUID.value(keyB);
            if (idsB.size() < idsA.size())
                continue;
            qsizetype shared = 0;
            for (qint64 id : idsA)
                shared += idsB.contains(id) ? 1 : 0;
            const double ratio = double(shared) / double(idsA.size());
            // The first of equally good candidates keeps its place.
            if (ratio >= 0.7 && (!best || ratio > bestRatio)) {
                best = &b;
                bestRatio = ratio;
            }
        }
        if (!best)
            continue;
        const long long percent = std::llround(bestRatio * 100.0);
        const QString note = noteText(best->emailAddress, percent);
        notes.insert(keyA, note);
        printLine(QStringLiteral("[Accounts] 重复检测: ") + a.emailAddress + QStringLiteral(" → ") + note);
    }
    return notes;
}

QHash<QString, QString> analyzeDuplication(const QList<MailAccount>& accounts, const QString& rootPath)
{
    const QString indexPath = envelopeIndexPath(rootPath);
    if (!QFileInfo::exists(indexPath) || accounts.size() < 2)
        return {};
    QHash<QString, QSet<qint64>> idSets;
    QStringList asked;
    QStringList statements;
    for (const MailAccount& account : accounts) {
        const QString key = account.uuid();
        // Accounts may come back from the cache file; only a real UUID goes
        // into the statement unescaped.
        if (!isUUID(key)) {
            idSets.insert(key, {});
            continue;
        }
        asked << key;
        // The account's mailboxes first, then their messages through the
        // mailbox index: as a join, SQLite walks every message of the index
        // in message-id order and looks its mailbox up, once per account.
        // An id met twice is kept once by the set it goes into here, not by
        // a sorted copy of every id in the shell. Only integer ids are
        // printed: a text one holding line breaks would add ids of its own.
        statements << QStringLiteral("SELECT m.message_id FROM messages m\n"
                                     "WHERE m.mailbox IN (SELECT mb.ROWID FROM mailboxes mb WHERE mb.url LIKE '%")
                + key + QStringLiteral("%') AND typeof(m.message_id) = 'integer' AND m.message_id != 0;");
    }
    // Without a stop request the answer is never "stopped".
    std::vector<QSet<qint64>> sets = *runIntSetQueries(statements, indexPath, Tasks::Control{});
    for (qsizetype i = 0; i < asked.size(); ++i)
        idSets.insert(asked.at(i), std::move(sets[static_cast<size_t>(i)]));
    return duplicationNotes(accounts, idSets);
}

} // namespace MailDataScanner
