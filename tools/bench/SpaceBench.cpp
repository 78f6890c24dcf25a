// tw-bench space [--messages N]: the space figures of N generated scanned
// messages (default 100,000; six accounts, a few thousand senders, one in
// five messages left on the server). Figures: the figures alone as the
// availability pass works them out on a pool thread (best of three), the same
// with every message counted as downloaded (before the pass), and the whole
// way through the state object: from a new message list until its space
// figures are published, the files' availability checked on the pool. The
// baseline is one pass that puts every message id into one set.
#include "Bench.h"

#include "platform/Preferences.h"
#include "state/CorvaneViewModel.h"
#include "state/ScanStatistics.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace {

double secondsOf(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

QList<MailMessageRecord> generated(int count, const QString& root)
{
    static const char* mailboxes[] = {"INBOX", "Sent Messages", "Archive", "Projects", "Receipts",
                                      "Lists", "Family", "Travel", "Junk", "Deleted Messages"};
    QList<MailMessageRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        MailMessageRecord r;
        r.id = QStringLiteral("%1/V10/%2/INBOX.mbox/Data/Messages/%3.emlx").arg(root).arg(i % 6).arg(100000 + i);
        r.fileURL = r.id;
        r.mailbox = QString::fromLatin1(mailboxes[(i / 7) % 10]);
        r.accountIdentifier = QStringLiteral("imap://%1").arg(i % 6);
        r.accountName = QStringLiteral("account%1@example.cn").arg(i % 6);
        const int sender = (i * 7919) % 4000;
        r.sender = sender % 3 == 0 ? QStringLiteral("sender%1@example.com").arg(sender)
                                   : QStringLiteral("发件人 %1 <Sender%1@Example.com>").arg(sender);
        if (i % 11 != 0)
            r.messageIdentifier = QStringLiteral("<%1@example.com>").arg(i);
        r.messageSize = 2000 + (i * 104729) % 3000000;
        records.append(r);
    }
    return records;
}

int runSpaceBench(const QStringList& arguments)
{
    const std::optional<int> option = messagesOption(arguments, 100000, "space [--messages N]");
    if (!option)
        return 2;
    const int count = *option;
    QTemporaryDir home;
    QTemporaryDir appSupport;
    if (!home.isValid() || !appSupport.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QList<MailMessageRecord> messages = generated(std::max(count, 1), home.path() + QStringLiteral("/Library/Mail"));
    const QList<MailDataScanner::MailAccount> accounts = generatedAccounts(6);
    QSet<QString> local;
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (i % 5 != 0)
            local.insert(messages.at(i).id);

    qsizetype baselineSize = 0;
    const double baseline = bestOf(3, [&] {
        QSet<QString> ids;
        for (const MailMessageRecord& r : messages)
            ids.insert(r.id);
        baselineSize = ids.size();
    });
    const ScanStatistics::Refs all = ScanStatistics::refsOf(messages);
    QList<SpaceAccountUsage> usage;
    const double figures = bestOf(3, [&] { usage = ScanStatistics::spaceUsage(all, local, accounts); });
    const double beforePass = bestOf(3, [&] { usage = ScanStatistics::spaceUsage(all, std::nullopt, accounts); });
    usage = ScanStatistics::spaceUsage(all, local, accounts);
    qsizetype senders = 0;
    for (const SpaceAccountUsage& row : usage)
        senders += row.topSenders.size();

    // Through the state: a new list until its figures are published.
    double throughState = -1;
    {
        MutedStdout muted;
        Platform::InMemoryPreferences preferences;
        CorvaneEnvironment environment;
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        CorvaneViewModel model(environment);
        if (!waitFor([&] { return model.runningJobCount() == 0; }))
            return 1;
        QElapsedTimer timer;
        timer.start();
        model.setMessages(messages);
        if (!waitFor([&] {
                return model.scanAvailabilityStore().availabilityKnown()
                    && !model.scanStore().space().usage().isEmpty();
            }))
            return 1;
        throughState = secondsOf(timer);
        waitFor([&] { return model.runningJobCount() == 0; });
    }

    nlohmann::ordered_json line;
    line["command"] = "space";
    line["messages"] = messages.size();
    line["accounts"] = usage.size();
    line["sendersListed"] = senders;
    line["baselineSeconds"] = baseline;
    line["baselineIDs"] = baselineSize;
    line["figuresSeconds"] = figures;
    line["figuresAllDownloadedSeconds"] = beforePass;
    line["throughStateSeconds"] = throughState;
    line["ratio"] = baseline > 0 ? figures / baseline : 0;
    std::printf("%s\n", line.dump().c_str());
    return 0;
}

const BenchCommand spaceCommand{"space", "space [--messages N]", runSpaceBench};

} // namespace
