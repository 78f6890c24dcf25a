// tw-bench accounts <home> [--list]: account detection plus folder lists over
// the store in <home>/Library/Mail; with --list the one JSON line also holds
// each account found ("accountList").
// tw-bench presence <home> [--targets N]: the identifier and the content
// presence checks for N (10000) messages taken from a scan of that store, so
// that both checks have targets whether or not its index records Message-IDs.
// Both compare against one plain run of the SQLite shell over the same index
// (the cost every query of these checks pays at least once).
#include "mailstore/AccountDetection.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/PresenceChecks.h"
#include "platform/Paths.h"
#include "tools/bench/Bench.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

QString mailRootOf(const QString& home)
{
    return home + QStringLiteral("/Library/Mail");
}

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// One shell run of the statement with its output thrown away, the index opened
// as the application opens it (see the scan bench's baseline).
double baselineSeconds(const QString& indexPath, const QString& sql, bool json)
{
    QProcess process;
    process.setProgram(MailDataScanner::IndexShell::shellPath());
    QStringList arguments{QStringLiteral("-readonly")};
    if (json)
        arguments << QStringLiteral("-json");
    process.setArguments(arguments << MailDataScanner::mailClientDatabaseArgument(indexPath) << sql);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    // A shell that never ends must not hold the bench for ever either.
    if (!process.waitForFinished(static_cast<int>(MailDataScanner::IndexShell::pipedDeadline().count()))) {
        process.kill();
        process.waitForFinished();
    }
    return seconds(timer);
}

bool checkStore(const QString& home, QString& indexPath)
{
    indexPath = MailDataScanner::envelopeIndexPath(mailRootOf(home));
    if (QFileInfo::exists(indexPath))
        return true;
    std::fprintf(stderr, "no mail store at %s (build one with tw-sample-store)\n", qPrintable(mailRootOf(home)));
    return false;
}

nlohmann::ordered_json describeAccount(const MailDataScanner::MailAccount& account,
    const QList<MailDataScanner::FolderInfo>& folders)
{
    nlohmann::ordered_json line;
    line["prefix"] = account.urlPrefix.toStdString();
    line["address"] = account.emailAddress.toStdString();
    line["scheme"] = account.scheme.toStdString();
    line["localStore"] = account.isLocalStore;
    if (account.linkedAccountEmail)
        line["linkedAccountEmail"] = account.linkedAccountEmail->toStdString();
    if (account.duplicationNote)
        line["duplicationNote"] = account.duplicationNote->toStdString();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MailDataScanner::FolderInfo& folder : folders)
        list.push_back({{"name", folder.name.toStdString()}, {"count", folder.count}});
    line["folders"] = std::move(list);
    return line;
}

int runAccountsBench(const QStringList& arguments)
{
    QStringList rest = arguments;
    const bool list = rest.removeAll(QStringLiteral("--list")) > 0;
    if (rest.size() != 1) {
        std::fprintf(stderr, "usage: tw-bench accounts <home> [--list]\n");
        return 2;
    }
    const QString home = rest.first();
    QString indexPath;
    if (!checkStore(home, indexPath))
        return 1;
    // The accounts database is looked up in the real home: point it at the store's.
    Platform::setHomeDirectoryOverride(home);
    const double baseline = baselineSeconds(indexPath, QStringLiteral("SELECT count(*) FROM messages;"), false);

    QElapsedTimer timer;
    QList<MailDataScanner::MailAccount> accounts;
    QHash<QString, QList<MailDataScanner::FolderInfo>> folders;
    double detection = 0;
    double folderSeconds = 0;
    {
        MutedStdout muted;
        timer.start();
        accounts = MailDataScanner::queryAccounts(mailRootOf(home));
        detection = seconds(timer);
        timer.restart();
        folders = MailDataScanner::queryFoldersByAccount(mailRootOf(home));
        folderSeconds = seconds(timer);
    }
    nlohmann::ordered_json line;
    line["command"] = "accounts";
    line["accounts"] = accounts.size();
    line["accountsWithFolders"] = folders.size();
    line["queryAccountsSeconds"] = detection;
    line["folderSeconds"] = folderSeconds;
    line["baselineShellSeconds"] = baseline;
    line["ratio"] = baseline > 0 ? (detection + folderSeconds) / baseline : 0;
    if (list) {
        nlohmann::ordered_json described = nlohmann::ordered_json::array();
        for (const MailDataScanner::MailAccount& account : accounts)
            described.push_back(describeAccount(account, folders.value(account.uuid(), account.folders)));
        line["accountList"] = std::move(described);
    }
    QTextStream(stdout) << QString::fromStdString(line.dump()) << '\n';
    return 0;
}

struct Sample {
    QStringList identifiers;
    QList<MailDataScanner::ContentPresenceTarget> targets;
};

// "Name <address>" as the scan formats a sender -> "address".
QString bareAddress(const QString& sender)
{
    const qsizetype open = sender.lastIndexOf(u'<');
    if (open >= 0 && sender.endsWith(u'>'))
        return sender.mid(open + 1, sender.size() - open - 2).trimmed();
    return sender.trimmed();
}

// N messages as the application knows them after a scan: the identifier
// check gets those with a Message-ID, the content check every one.
Sample sampleMessages(const QString& mailRoot, int count)
{
    Sample sample;
    QList<MailMessageRecord> records;
    {
        MutedStdout muted;
        records = scannedMessages(mailRoot);
    }
    if (records.size() > count)
        records.resize(count);
    for (const MailMessageRecord& record : records) {
        if (record.messageIdentifier && !record.messageIdentifier->isEmpty())
            sample.identifiers << *record.messageIdentifier;
        sample.targets << MailDataScanner::ContentPresenceTarget {record.id, bareAddress(record.sender), record.subject,
                                                                  record.date.value_or(QDateTime()),
                                                                  record.messageSize};
    }
    return sample;
}

int runPresenceBench(const QStringList& arguments)
{
    int count = 10000;
    QStringList rest = arguments;
    const qsizetype flag = rest.indexOf(QStringLiteral("--targets"));
    if (flag >= 0 && flag + 1 < rest.size()) {
        count = rest.at(flag + 1).toInt();
        rest.remove(flag, 2);
    }
    if (rest.size() != 1 || count <= 0) {
        std::fprintf(stderr, "usage: tw-bench presence <home> [--targets N]\n");
        return 2;
    }
    const QString home = rest.first();
    QString indexPath;
    if (!checkStore(home, indexPath))
        return 1;
    const Sample sample = sampleMessages(mailRootOf(home), count);
    // An index without the Message-ID column would make the first statement
    // fail at once and flatter both checks.
    const double baseline = baselineSeconds(indexPath,
        MailDataScanner::messageIdHeaderColumnExists(indexPath, Tasks::Control{})
            ? QStringLiteral("SELECT DISTINCT g.message_id_header AS messageId FROM messages m "
                             "LEFT JOIN message_global_data g ON g.message_id = m.message_id "
                             "WHERE g.message_id_header IS NOT NULL AND g.message_id_header != '';")
            : QStringLiteral("SELECT m.ROWID, m.sender, m.subject, m.date_received FROM messages m;"),
        true);

    QElapsedTimer timer;
    timer.start();
    const auto byIdentifier = MailDataScanner::liveMessageIdentifierPresence(mailRootOf(home), sample.identifiers);
    const double identifierSeconds = seconds(timer);
    timer.restart();
    const auto byContent = MailDataScanner::liveMessagePresenceByContent(mailRootOf(home), sample.targets);
    const double contentSeconds = seconds(timer);

    QTextStream(stdout) << "{\"command\":\"presence\",\"targets\":" << sample.targets.size()
                        << ",\"identifierTargets\":" << sample.identifiers.size()
                        << ",\"identifierPresent\":" << (byIdentifier ? byIdentifier->size() : -1)
                        << ",\"identifierSeconds\":" << identifierSeconds
                        << ",\"contentPresent\":" << (byContent ? byContent->size() : -1)
                        << ",\"contentSeconds\":" << contentSeconds << ",\"baselineShellSeconds\":" << baseline
                        << ",\"identifierRatio\":" << (baseline > 0 ? identifierSeconds / baseline : 0)
                        << ",\"contentRatio\":" << (baseline > 0 ? contentSeconds / baseline : 0) << "}\n";
    return 0;
}

const BenchCommand accountsCommand{"accounts", "accounts <home> [--list]", runAccountsBench};
const BenchCommand presenceCommand{"presence", "presence <home> [--targets N]", runPresenceBench};

} // namespace
