// tw-bench accounts <home> [--list]: account detection plus folder lists over
// the store in <home>/Library/Mail; with --list the one JSON line also holds
// each account found ("accountList").
// tw-bench presence <home> [--targets N] [--shared-seconds N]: the identifier, the index-row
// and the content presence checks for N (10000) messages taken from a scan of
// that store, so that both checks have targets whether or not its index
// records Message-IDs; each target reads its message file as its archived
// copy when the content check asks. Both compare against one plain run of the
// SQLite shell over the same index (the cost every query of these checks pays
// at least once). With --shared-seconds N and no store in <home>, it first
// builds one of N messages whose rows often share a second and a size with
// differing subjects (notices of one template, a few of them raw GBK that the
// index keeps as replacement characters); a store already there is measured
// as it stands. Every run also measures, in a store of its own that it
// removes, 20 targets whose sender's local part is beyond ASCII against an
// index of 1,000 other senders of the same domain, and how soon that check
// answers a stop request.
#include "mailstore/AccountDetection.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexIdentityPresence.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/MessageFile.h"
#include "mailstore/PresenceChecks.h"
#include "mailstore/TextDecoding.h"
#include "platform/Paths.h"
#include "platform/RegularFileRead.h"
#include "support/MailStoreBuilder.h"
#include "tools/bench/Bench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stop_token>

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
    // The same messages by the index rows the scan kept for them.
    QList<MailDataScanner::IndexIdentityTarget> rows;
};

// "Name <address>" as the scan formats a sender -> "address".
QString bareAddress(const QString& sender)
{
    const qsizetype open = sender.lastIndexOf(u'<');
    if (open >= 0 && sender.endsWith(u'>'))
        return sender.mid(open + 1, sender.size() - open - 2).trimmed();
    return sender.trimmed();
}

// The message file's message, as an archive run copies it.
std::function<std::optional<MailDataScanner::CopyEvidence>()> messageFileAsCopy(const QString& path)
{
    return [path]() -> std::optional<MailDataScanner::CopyEvidence> {
        const RegularFileRead::Result read
            = RegularFileRead::read(path, qint64(512) << 20, RegularFileRead::Beyond::fail);
        if (!read.ok())
            return std::nullopt;
        const MailDataScanner::EmlxLayout layout = MailDataScanner::emlxLayout(read.bytes, read.fileSize);
        if (!layout.readable())
            return MailDataScanner::copyEvidenceOf(read.bytes);
        return MailDataScanner::copyEvidenceOf(read.bytes.mid(layout.messageStart, layout.byteCount));
    };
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
        if (record.indexIdentity)
            sample.rows << MailDataScanner::IndexIdentityTarget {record.id, *record.indexIdentity};
        sample.targets << MailDataScanner::ContentPresenceTarget {record.id,          bareAddress(record.sender),
                                                                  record.subject,     record.date.value_or(QDateTime()),
                                                                  record.messageSize, messageFileAsCopy(record.id)};
    }
    return sample;
}

const QString kBenchAccount = QStringLiteral("B3B3B3B3-0000-4000-8000-00000000B3B3");

// A store whose rows often share a second and a size: notices of one template
// that one sender sends in one second, two to four at a time, their subjects
// differing in a number or a word of the same length; one batch in forty is
// old mail with raw GBK headers, which the index keeps as replacement
// characters (in a store of real mail, fewer than one message in a hundred).
void buildSharedSecondStore(const QString& home, int count)
{
    static const char* const words[] = {"订单", "账单", "快递", "会议", "通知", "报告"};
    const QDateTime start(QDate(2022, 1, 3), QTime(8, 0), Qt::UTC);
    Fixtures::MailStoreBuilder builder(home);
    builder.withoutMessageIdHeaderColumn().account(kBenchAccount).mailbox(QStringLiteral("INBOX"));
    builder.messages(count, [&](int i) {
        int batch = 0;
        int left = i;
        // Batches of 2, 3, 4, 2, 3, 4, ...: batch b holds 2 + b % 3 messages.
        while (left >= 2 + batch % 3) {
            left -= 2 + batch % 3;
            ++batch;
        }
        Fixtures::KitMessage m;
        m.messageIdHeader = QStringLiteral("<n%1@bench.example>").arg(i, 7, 10, QLatin1Char('0'));
        m.from = {QString(),
                  QStringLiteral("notice%1@shop%2.example").arg(batch % 400, 3, 10, QLatin1Char('0')).arg(batch % 7)};
        m.date = start.addSecs(qint64(batch) * 613);
        m.subject = QString::fromUtf8(words[(batch + left) % 6])
            + QStringLiteral(" %1 已处理").arg(10000 + left * 7 + batch % 100);
        m.body = QStringLiteral("您的%1已处理，编号 %2。")
                     .arg(QString::fromUtf8(words[batch % 6]))
                     .arg(batch, 8, 10, QLatin1Char('0'));
        if (batch % 40 == 0) {
            m.rawHeaders = true;
            m.headerCharset = QStringLiteral("gb2312");
        }
        return m;
    });
    builder.build();
}

struct RawSenderFigures {
    int targets = 0;
    int otherSenders = 0;
    qint64 present = -1;
    double seconds = 0;
    bool stopped = false;
    double stoppedSeconds = 0;
};

// 20 archived messages whose sender's local part is beyond ASCII, against an
// index of 1,000 other senders of the same domain, each with a row of the
// targets' second, size and subject: every one of those rows asks for the
// address read two ways. Ten of the targets are still there, their address
// kept as the UTF-8 reading of its raw GBK bytes; ten were deleted.
std::optional<RawSenderFigures> measureRawSenders()
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    static const char* const names[] = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊", "赵敏", "黄勇", "周杰", "吴霞",
                                        "徐强", "孙丽", "马超", "朱红", "胡军", "郭峰", "何平", "高岚", "林涛", "罗斌"};
    const QDateTime second(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC);
    const QString domain = QStringLiteral("@mx.example.cn");
    constexpr int otherSenders = 1000;
    constexpr qint64 size = 4096;
    Fixtures::MailStoreBuilder builder(home.path());
    builder.withoutMessageIdHeaderColumn().account(kBenchAccount).mailbox(QStringLiteral("INBOX"));
    const auto row = [&](const QString& address, const QDateTime& date) {
        Fixtures::KitMessage m;
        m.from = {QString(), address};
        m.subject = QStringLiteral("Monthly statement");
        m.date = date;
        m.size = size;
        return m;
    };
    builder.messages(otherSenders * 3, [&](int i) {
        return row(QStringLiteral("user%1").arg(i / 3) + domain, second.addSecs(i % 3 == 0 ? 0 : 3600 * (i % 3)));
    });
    for (int i = 0; i < 10; ++i)
        builder.message(row(QStringLiteral("kept%1").arg(i) + domain, second));
    TextDecoding::IconvConverters gbk;
    Fixtures::BuiltMailStore store;
    try {
        store = builder.build();
        // What the index keeps for a raw GBK local part: its UTF-8 reading.
        for (int i = 0; i < 10; ++i) {
            const QByteArray local = gbk.encoded(QString::fromUtf8(names[i]), "GB18030").value_or(QByteArray());
            Fixtures::changeIndex(
                store.envelopeIndex,
                QStringLiteral("UPDATE addresses SET address = CAST(X'%1' AS TEXT) WHERE address = '%2';")
                    .arg(QString::fromLatin1((local + domain.toLatin1()).toHex()),
                         QStringLiteral("kept%1").arg(i) + domain));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QList<MailDataScanner::ContentPresenceTarget> targets;
    for (int i = 0; i < 20; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        const QByteArray copy = "From: " + gbk.encoded(name, "GB18030").value_or(QByteArray()) + domain.toLatin1()
            + "\nSubject: Monthly statement\nDate: Thu, 01 Jun 2023 09:00:00 +0000\n\nStatement.\n";
        targets << MailDataScanner::ContentPresenceTarget {
            QStringLiteral("raw-%1").arg(i), name + domain, QStringLiteral("Monthly statement"), second, size, [copy] {
                return std::optional(MailDataScanner::copyEvidenceOf(copy));
            }};
    }
    RawSenderFigures figures;
    figures.targets = int(targets.size());
    figures.otherSenders = otherSenders;
    QElapsedTimer timer;
    timer.start();
    const auto present = MailDataScanner::liveMessagePresenceByContent(store.mailRoot, targets);
    figures.seconds = seconds(timer);
    figures.present = present ? present->size() : -1;
    // A stop asked for while the rows are compared: how soon it is answered.
    std::stop_source stop;
    QElapsedTimer sinceStop;
    QList<MailDataScanner::ContentPresenceTarget> stopping = targets;
    stopping.first().copyEvidence = [&stop, &sinceStop, evidence = targets.first().copyEvidence] {
        stop.request_stop();
        sinceStop.start();
        return evidence();
    };
    const auto answer = MailDataScanner::liveMessagePresenceByContent(store.mailRoot, stopping,
                                                                      Tasks::Control {stop.get_token(), {}});
    figures.stoppedSeconds = sinceStop.isValid() ? seconds(sinceStop) : -1;
    figures.stopped = answer.wasStopped();
    return figures;
}

int runPresenceBench(const QStringList& arguments)
{
    int count = 10000;
    int sharedSeconds = 0; // no store is built
    bool valid = true;
    QStringList rest = arguments;
    for (const auto& [option, value] : {std::pair {QStringLiteral("--targets"), &count},
                                        std::pair {QStringLiteral("--shared-seconds"), &sharedSeconds}}) {
        const qsizetype flag = rest.indexOf(option);
        if (flag >= 0 && flag + 1 < rest.size()) {
            *value = rest.at(flag + 1).toInt();
            valid = valid && *value > 0;
            rest.remove(flag, 2);
        }
    }
    if (rest.size() != 1 || !valid) {
        std::fprintf(stderr, "usage: tw-bench presence <home> [--targets N] [--shared-seconds N]\n");
        return 2;
    }
    const QString home = rest.first();
    QString indexPath;
    bool generated = false;
    if (sharedSeconds > 0 && !QFileInfo::exists(MailDataScanner::envelopeIndexPath(mailRootOf(home)))) {
        // A folder with anything in it is someone's: only an empty or new one
        // gets a store.
        if (QFileInfo::exists(home) && !QDir(home).isEmpty()) {
            std::fprintf(stderr, "%s is not empty and holds no mail store\n", qPrintable(home));
            return 1;
        }
        try {
            buildSharedSecondStore(home, sharedSeconds);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cannot build a store in %s: %s\n", qPrintable(home), error.what());
            return 1;
        }
        generated = true;
    }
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
    timer.restart();
    const auto byRow
        = MailDataScanner::liveMessagePresenceByIndexIdentity(mailRootOf(home), sample.rows, Tasks::Control {});
    const double rowSeconds = seconds(timer);
    const std::optional<RawSenderFigures> raw = measureRawSenders();

    QTextStream(stdout) << "{\"command\":\"presence\",\"store\":\"" << (generated ? "generated" : "existing")
                        << "\",\"targets\":" << sample.targets.size()
                        << ",\"identifierTargets\":" << sample.identifiers.size()
                        << ",\"identifierPresent\":" << (byIdentifier ? byIdentifier->size() : -1)
                        << ",\"identifierSeconds\":" << identifierSeconds
                        << ",\"contentPresent\":" << (byContent ? byContent->size() : -1)
                        << ",\"contentSeconds\":" << contentSeconds << ",\"indexRowTargets\":" << sample.rows.size()
                        << ",\"indexRowPresent\":" << (byRow && *byRow ? (*byRow)->size() : -1)
                        << ",\"indexRowSeconds\":" << rowSeconds << ",\"baselineShellSeconds\":" << baseline
                        << ",\"identifierRatio\":" << (baseline > 0 ? identifierSeconds / baseline : 0)
                        << ",\"contentRatio\":" << (baseline > 0 ? contentSeconds / baseline : 0)
                        << ",\"rawSenderTargets\":" << (raw ? raw->targets : 0)
                        << ",\"rawSenderOtherSenders\":" << (raw ? raw->otherSenders : 0)
                        << ",\"rawSenderPresent\":" << (raw ? raw->present : -1)
                        << ",\"rawSenderSeconds\":" << (raw ? raw->seconds : -1)
                        << ",\"rawSenderStopped\":" << (raw && raw->stopped ? "true" : "false")
                        << ",\"rawSenderStopAnsweredSeconds\":" << (raw ? raw->stoppedSeconds : -1) << "}\n";
    return 0;
}

const BenchCommand accountsCommand{"accounts", "accounts <home> [--list]", runAccountsBench};
const BenchCommand presenceCommand {"presence", "presence <home> [--targets N] [--shared-seconds N]", runPresenceBench};

} // namespace
