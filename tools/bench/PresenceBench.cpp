// tw-bench accounts <home>: account detection plus folder lists over the store
// in <home>/Library/Mail.
// tw-bench presence <home> [--targets N]: the identifier and the content
// presence checks for N (10000) messages taken from that store's index.
// Both compare against one plain run of the SQLite shell over the same index
// (the cost every query of these checks pays at least once).
#include "mailstore/AccountDetection.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/PresenceChecks.h"
#include "platform/Paths.h"
#include "tools/bench/Bench.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

namespace {

QString mailRootOf(const QString& home)
{
    return home + QStringLiteral("/Library/Mail");
}

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// One shell run of the statement with its output thrown away.
double baselineSeconds(const QString& indexPath, const QString& sql, bool json)
{
    QProcess process;
    process.setProgram(MailDataScanner::IndexShell::shellPath());
    QStringList arguments{QStringLiteral("-readonly")};
    if (json)
        arguments << QStringLiteral("-json");
    process.setArguments(arguments << indexPath << sql);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    process.waitForFinished(-1);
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

int runAccountsBench(const QStringList& arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: tw-bench accounts <home>\n");
        return 2;
    }
    const QString home = arguments.first();
    QString indexPath;
    if (!checkStore(home, indexPath))
        return 1;
    // The accounts database is looked up in the real home: point it at the store's.
    Platform::setHomeDirectoryOverride(home);
    const double baseline = baselineSeconds(indexPath, QStringLiteral("SELECT count(*) FROM messages;"), false);

    // Detection prints its "[Accounts]" lines; keep the figures line alone on stdout.
    std::fflush(stdout);
    const int savedStdout = dup(fileno(stdout));
    std::freopen("/dev/null", "w", stdout);
    QElapsedTimer timer;
    timer.start();
    const QList<MailDataScanner::MailAccount> accounts = MailDataScanner::queryAccounts(mailRootOf(home));
    const double detection = seconds(timer);
    timer.restart();
    const auto folders = MailDataScanner::queryFoldersByAccount(mailRootOf(home));
    const double folderSeconds = seconds(timer);
    std::fflush(stdout);
    dup2(savedStdout, fileno(stdout));
    close(savedStdout);

    QTextStream(stdout) << "{\"command\":\"accounts\",\"accounts\":" << accounts.size()
                        << ",\"accountsWithFolders\":" << folders.size() << ",\"queryAccountsSeconds\":" << detection
                        << ",\"folderSeconds\":" << folderSeconds << ",\"baselineShellSeconds\":" << baseline
                        << ",\"ratio\":" << (baseline > 0 ? (detection + folderSeconds) / baseline : 0) << "}\n";
    return 0;
}

struct Sample {
    QStringList identifiers;
    QList<MailDataScanner::ContentPresenceTarget> targets;
};

// N messages of the index with their Message-ID header, sender, subject and date.
Sample sampleMessages(const QString& indexPath, int count)
{
    Sample sample;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(indexPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return sample;
    }
    const char* sql =
        "SELECT g.message_id_header, a.address, COALESCE(m.subject_prefix,'') || COALESCE(s.subject,''), "
        "COALESCE(NULLIF(m.display_date,0), NULLIF(m.date_received,0), NULLIF(m.date_sent,0), 0) "
        "FROM messages m LEFT JOIN message_global_data g ON g.message_id = m.message_id "
        "LEFT JOIN addresses a ON a.ROWID = m.sender LEFT JOIN subjects s ON s.ROWID = m.subject "
        "ORDER BY m.ROWID LIMIT ?;";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_int(statement, 1, count);
        int row = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto text = [&](int column) {
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
            };
            sample.identifiers << text(0);
            sample.targets << MailDataScanner::ContentPresenceTarget{QString::number(row++), text(1), text(2),
                QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(statement, 3), Qt::UTC)};
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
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
    const Sample sample = sampleMessages(indexPath, count);
    const double baseline = baselineSeconds(indexPath,
        QStringLiteral("SELECT DISTINCT g.message_id_header AS messageId FROM messages m "
                       "LEFT JOIN message_global_data g ON g.message_id = m.message_id "
                       "WHERE g.message_id_header IS NOT NULL AND g.message_id_header != '';"),
        true);

    QElapsedTimer timer;
    timer.start();
    const auto byIdentifier = MailDataScanner::liveMessageIdentifierPresence(mailRootOf(home), sample.identifiers);
    const double identifierSeconds = seconds(timer);
    timer.restart();
    const auto byContent = MailDataScanner::liveMessagePresenceByContent(mailRootOf(home), sample.targets);
    const double contentSeconds = seconds(timer);

    QTextStream(stdout) << "{\"command\":\"presence\",\"targets\":" << sample.targets.size()
                        << ",\"identifierPresent\":" << (byIdentifier ? byIdentifier->size() : -1)
                        << ",\"identifierSeconds\":" << identifierSeconds
                        << ",\"contentPresent\":" << (byContent ? byContent->size() : -1)
                        << ",\"contentSeconds\":" << contentSeconds << ",\"baselineShellSeconds\":" << baseline
                        << ",\"identifierRatio\":" << (baseline > 0 ? identifierSeconds / baseline : 0)
                        << ",\"contentRatio\":" << (baseline > 0 ? contentSeconds / baseline : 0) << "}\n";
    return 0;
}

const BenchCommand accountsCommand{"accounts", "accounts <home>", runAccountsBench};
const BenchCommand presenceCommand{"presence", "presence <home> [--targets N]", runPresenceBench};

} // namespace
