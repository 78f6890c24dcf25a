#include "Bench.h"

#include "state/CorvaneViewModel.h"
#include "state/ScanStatistics.h"
#include "state/overview/OverviewStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSet>
#include <QTextStream>

#include <algorithm>

// tw-bench overview [--entries N] [--messages N]: the archived overview over N
// generated archived entries (default 100,000) of six accounts and a scan of
// N generated messages (default 100,000): the groups, the folder statuses
// and the clean-up figures as the overview store works them out on the
// utility pool (the whole computation, and the figures alone after new
// presence results), and the store's own round trip from new inputs to the
// published overview. The baseline is one pass that puts every entry id into
// one set, the least any grouping must do.
namespace {

double secondsOf(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

template <typename F>
double bestOf(int runs, F&& step)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        best = std::min(best, secondsOf(timer));
    }
    return best;
}

QDateTime dateOf(int i)
{
    return QDateTime(QDate(2008 + (i * 7919) % 18, 1 + i % 12, 1 + i % 28), QTime(12, 0), Qt::UTC);
}

QList<ArchivedEntry> generatedEntries(int count)
{
    static const char* mailboxes[] = {"INBOX", "Sent Messages", "Archive", "Drafts", "Projects",
                                      "Receipts", "Travel", "Lists", "Family", "Deleted Messages"};
    QList<ArchivedEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        ArchivedEntry e;
        e.record.id = QStringLiteral("mid:%1@example.cn").arg(i);
        e.record.subject = QStringLiteral("Subject %1").arg(i % 5000);
        e.record.sender = QStringLiteral("Sender %1 <s%1@example.cn>").arg(i % 800);
        e.record.recipients = QStringLiteral("account%1@example.cn").arg(i % 6);
        e.record.mailbox = QString::fromLatin1(mailboxes[(i / 7) % 10]);
        if (i % 97 != 0)
            e.record.date = dateOf(i);
        e.record.accountIdentifier = QStringLiteral("imap://%1").arg(i % 6);
        e.record.accountName = QStringLiteral("account%1@example.cn").arg(i % 6);
        e.record.sizeBytes = 2000 + (i * 104729) % 3000000;
        e.locationRootPath = i % 10 == 0 ? QStringLiteral("/Volumes/USB/Archive") : QStringLiteral("/Users/me/Archive");
        entries.append(e);
    }
    return entries;
}

QList<MailMessageRecord> generatedMessages(int count)
{
    QList<MailMessageRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        MailMessageRecord r;
        r.id = QStringLiteral("/Users/me/Library/Mail/V10/%1/INBOX.mbox/Data/Messages/%2.emlx").arg(i % 6).arg(i);
        r.mailbox = QStringLiteral("INBOX");
        if (i % 97 != 0)
            r.date = dateOf(i);
        r.accountIdentifier = QStringLiteral("imap://%1").arg(i % 6);
        r.accountName = QStringLiteral("account%1@example.cn").arg(i % 6);
        r.messageSize = 2000 + (i * 104729) % 3000000;
        records.append(r);
    }
    return records;
}

int runOverviewBench(const QStringList& arguments)
{
    int entryCount = 100000;
    int messageCount = 100000;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--entries"))
            entryCount = arguments.at(i + 1).toInt();
        if (arguments.at(i) == QLatin1String("--messages"))
            messageCount = arguments.at(i + 1).toInt();
    }
    const QList<ArchivedEntry> entries = generatedEntries(entryCount);
    const QList<MailMessageRecord> messages = generatedMessages(messageCount);
    const QList<MailDataScanner::MailAccount> accounts = generatedAccounts(6);

    ArchivedOverview::StatusInputs status;
    for (qsizetype i = 0; i < entries.size(); ++i)
        status.presenceByEntryID.insert(entries.at(i).id(), i % 11 == 0   ? ArchivedOriginalPresenceStatus::missing
                                                           : i % 13 == 0 ? ArchivedOriginalPresenceStatus::unknown
                                                                         : ArchivedOriginalPresenceStatus::present);
    status.mailAccountYearStats = ScanStatistics::accountYearStats(ScanStatistics::refsOf(messages), accounts);
    QList<MailMessageRecord> unarchived;
    // Years up to 2015 are wholly archived, so their folders are cleanable
    // and the freeable figures are worked out too.
    for (qsizetype i = 0; i < messages.size(); i += 37)
        if (!messages.at(i).date || messages.at(i).date->date().year() > 2015)
            unarchived.append(messages.at(i));
    status.unbackedAccountYearStats = ScanStatistics::accountYearStats(ScanStatistics::refsOf(unarchived), accounts);
    status.undownloadedYearCountsByAccount[QStringLiteral("imap://3")][2012] = 4;

    const OverviewStore::GroupInputs inputs {LibrarySnapshots::make({entries}), accounts, {}};
    // The store's round trip, as the window runs it: new inputs to the
    // published overview, worked out on the utility pool while this thread
    // only waits.
    OverviewStore store;
    QElapsedTimer roundTrip;
    roundTrip.start();
    store.setGroupInputs(inputs);
    store.setStatusInputs(status);
    bool published = waitFor([&] { return store.figuresCurrent(); });
    const double storeSeconds = secondsOf(roundTrip);
    const QList<ArchivedOverview::Group> groups = store.groups();
    const ArchivedOverview::Figures storeFigures = store.figures();
    qsizetype folders = 0;
    qsizetype cleanableYears = 0;
    // A digest of the whole result in its order, so two builds can be
    // compared for the same answer, not only the same speed.
    QCryptographicHash digest(QCryptographicHash::Sha1);
    const auto addText = [&](const QString& text) { digest.addData(QByteArrayView(text.toUtf8() + '\n')); };
    for (const ArchivedOverview::Group& g : groups) {
        addText(g.key + u' ' + QString::number(g.count) + u' ' + QString::number(g.bytes));
        for (const ArchivedOverview::YearGroup& y : g.years) {
            folders += y.folders.size();
            addText(y.key + u' ' + y.accountPrefix);
            for (const ArchivedOverview::FolderRow& f : y.folders) {
                addText(f.id() + u' ' + ArchivedOverview::title(storeFigures.folderStatus.value(f.id())));
                for (const ArchivedEntry& e : f.entries)
                    addText(e.id());
            }
        }
        for (int year : storeFigures.cleanableYears.value(g.key))
            addText(QString::number(year));
        cleanableYears += storeFigures.cleanableYears.value(g.key).size();
    }
    addText(QString::number(storeFigures.freeable.bytes) + u' ' + QString::number(storeFigures.removed.bytes));
    ArchivedOverview::Figures figures;
    const double figuresOnly = bestOf(3, [&] { figures = ArchivedOverview::computeFigures(groups, status); });

    // Again with the pool's threads and memory warm: the entries regrouped
    // as after a library reload, and judged anew.
    const double storeWarmSeconds = bestOf(3, [&] {
        store.setGroupInputs({LibrarySnapshots::make(*inputs.library), inputs.accounts, inputs.mergeRules});
        published = waitFor([&] { return store.figuresCurrent(); }) && published;
    });

    qsizetype ids = 0;
    const double baseline = bestOf(3, [&] {
        QSet<QString> set;
        set.reserve(entries.size());
        for (const ArchivedEntry& e : entries)
            set.insert(e.id());
        ids = set.size();
    });

    QTextStream(stdout) << "{\"command\":\"overview\",\"entries\":" << entries.size()
                        << ",\"messages\":" << messages.size() << ",\"groups\":" << groups.size()
                        << ",\"folders\":" << folders << ",\"cleanableYears\":" << cleanableYears
                        << ",\"freeableCount\":" << storeFigures.freeable.count << ",\"digest\":\""
                        << digest.result().toHex().left(16) << "\""
                        << ",\"computeSeconds\":" << storeWarmSeconds << ",\"figuresSeconds\":" << figuresOnly
                        << ",\"storeRoundTripSeconds\":" << storeSeconds
                        << ",\"storeRoundTripWarmSeconds\":" << storeWarmSeconds
                        << ",\"storePublished\":" << (published ? "true" : "false")
                        << ",\"baselineSeconds\":" << baseline << ",\"baselineIDs\":" << ids
                        << ",\"computeRatio\":" << (baseline > 0 ? storeWarmSeconds / baseline : 0) << "}\n";
    return published ? 0 : 1;
}

} // namespace

const BenchCommand command{"overview", "overview [--entries N] [--messages N]", runOverviewBench};
