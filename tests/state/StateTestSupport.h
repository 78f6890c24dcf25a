#pragma once

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "state/CorvaneViewModel.h"
#include "state/scan/ScanStore.h"
#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace StateTests {

// A home, application folder, preferences and clock of the test's own. The
// home holds no mail store unless the test builds one there.
struct TestHome {
    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    QDateTime clock = QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);

    QString mailRoot() const { return home.path() + QStringLiteral("/Library/Mail"); }
};

// A state object on a home of the test's own.
struct StateFixture : TestHome {
    CorvaneEnvironment environment()
    {
        CorvaneEnvironment environment;
        environment.homeDirectory = home.path();
        environment.applicationSupportDirectory = appSupport.path();
        environment.preferences = &preferences;
        environment.clock = [this]() { return clock; };
        return environment;
    }

    std::unique_ptr<CorvaneViewModel> make() { return std::make_unique<CorvaneViewModel>(environment()); }
};

// The stores of the scan side on a home of the test's own, without the rest
// of the state, wired inside the scan side as the state object wires them.
struct ScanSideFixture : TestHome {
    // The setup the state object gives the scan side on this home.
    ScanStore::Setup setup()
    {
        return ScanStore::Setup {mailRoot(), [this]() { return clock; }, &preferences};
    }

    std::unique_ptr<ScanStore> make() { return make(setup()); }
    std::unique_ptr<ScanStore> make(ScanStore::Setup setup)
    {
        auto store = std::make_unique<ScanStore>(std::move(setup));
        store->connectHandOffs();
        return store;
    }

    // The scan side as the state object starts it: the accounts chosen last
    // time, the accounts (cached at once, else read from the mail index) and
    // whether the mail folder can be read.
    std::unique_ptr<ScanStore> start(ScanStore::Setup setup)
    {
        std::unique_ptr<ScanStore> store = make(std::move(setup));
        store->run().restoreSelectedAccountPrefixes();
        store->run().loadAccounts(false);
        store->run().refreshFullDiskAccess();
        return store;
    }
    std::unique_ptr<ScanStore> start() { return start(setup()); }

    // A scan or a cache write still under way would outlive the home and the
    // application folder the test made for it.
    ~ScanSideFixture()
    {
        Tasks::userPool().waitForDone();
        Tasks::utilityPool().waitForDone();
    }
};

// The library store on a home of the test's own as the state object makes
// it, with the join its jobs report to; nothing else hears of it.
struct LibrarySide {
    ArchivedJoin join;
    LibraryStore store;

    explicit LibrarySide(TestHome& home)
        : store(LibraryStore::Setup {home.home.path(), home.mailRoot(), &home.preferences,
                                     [&home]() { return home.clock; }, &join})
    {
    }
    // As the state object starts it: the account merge rules read back, then
    // the library's snapshot when there is one.
    void start()
    {
        store.loadArchiveAccountMergeRules();
        store.loadCachedArchiveLibraryIfNeeded();
    }
};

// Every store the operations object spans, made on a home of the test's own
// as the state object makes them but not wired to one another, and the
// operations object over them: for its rules that need no store to hear of
// another.
struct OperationsFixture : ScanSideFixture {
    std::unique_ptr<ScanStore> scan = make();
    DestinationsStore destinations {DestinationsStore::Setup {home.path(), &preferences}};
    LibrarySide library {*this};
    RunsStore runs;
    CrossStoreOperations operations {
        CrossStoreOperations::Stores {*scan, destinations, library.store, library.join, runs, mailRoot()},
        [this]() { return clock; }};
};

// A scanned record whose message file is `path` (made when `onDisk`).
inline MailMessageRecord record(const QString& path, const QString& subject, std::optional<QDateTime> date,
                                bool onDisk = true)
{
    MailMessageRecord r;
    r.id = path;
    r.fileURL = path;
    r.subject = subject;
    r.sender = QStringLiteral("Anna <anna@example.com>");
    r.recipients = QStringLiteral("me@example.com");
    r.date = date;
    r.mailbox = QStringLiteral("INBOX");
    r.messageSize = 1000;
    r.preview = QStringLiteral("正在加载正文预览...");
    if (onDisk) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    }
    return r;
}

inline QDateTime utc(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

inline QStringList ids(const QList<MailMessageRecord>& records)
{
    QStringList list;
    for (const MailMessageRecord& r : records)
        list.append(r.id);
    return list;
}

inline QStringList ids(const VisibleMessages& records)
{
    return ids(records.toList());
}

// Runs the event loop until the object's jobs and follow-ups are done. The
// limit only keeps a broken test from hanging; nothing is timed.
inline bool settle(CorvaneViewModel& model, int limitMs = Fixtures::jobsAnswerWithinMs)
{
    QDeadlineTimer deadline(limitMs);
    int quietRounds = 0;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        if (model.runningJobCount() == 0) {
            if (++quietRounds >= 3)
                return true;
        } else {
            quietRounds = 0;
            QThread::msleep(1);
        }
    }
    return false;
}

// Runs the event loop until a store's own jobs are done.
template <typename Store>
bool settleStore(const Store& store, int limitMs = Fixtures::jobsAnswerWithinMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        if (store.runningJobCount() == 0)
            return true;
        QThread::msleep(1);
    }
    return false;
}

// The scan side settles as one store does.
inline bool settle(const ScanStore& scan, int limitMs = Fixtures::jobsAnswerWithinMs)
{
    return settleStore(scan, limitMs);
}

// One write to a store's value and the change signal that must announce it.
// `check`, when given, runs after each of the two writes (once the store's
// jobs are done).
template <typename Store>
struct SignalledWrite {
    const char* name;
    std::function<void()> write;
    void (Store::*signal)();
    std::function<void()> check = {};
};

// The write made twice: the first is signalled exactly once, the same write
// again signals nothing and starts no job. The store's jobs are settled after
// each write, so a signal a job sends late is counted too.
template <typename Store>
void expectSignalledOnce(Store& store, const SignalledWrite<Store>& row)
{
    expectSignalledOnce(store, store, row);
}

// The same for one store of several that work together (`whole`): the signal
// is the part's, the jobs settled and counted are those of the whole.
template <typename Whole, typename Part>
void expectSignalledOnce(Whole& whole, Part& part, const SignalledWrite<Part>& row)
{
    Whole& store = whole;
    SCOPED_TRACE(row.name);
    QSignalSpy spy(&part, row.signal);
    row.write();
    ASSERT_TRUE(settleStore(store));
    EXPECT_EQ(spy.count(), 1) << "the first write is announced once";
    if (row.check)
        row.check();

    row.write();
    EXPECT_EQ(store.runningJobCount(), 0) << "the same write again starts nothing";
    ASSERT_TRUE(settleStore(store));
    EXPECT_EQ(spy.count(), 1) << "the same write again is no change";
    if (row.check)
        row.check();
}

// Every row of the table in turn, each on the store as the rows before left it.
template <typename Store, typename Rows>
void expectEachWriteSignalledOnce(Store& store, const Rows& rows)
{
    for (const SignalledWrite<Store>& row : rows)
        expectSignalledOnce(store, row);
}

template <typename Whole, typename Part, typename Rows>
void expectEachWriteSignalledOnce(Whole& whole, Part& part, const Rows& rows)
{
    for (const SignalledWrite<Part>& row : rows)
        expectSignalledOnce(whole, part, row);
}

// Runs the event loop until the condition holds.
inline bool settleUntil(const std::function<bool()>& condition, int limitMs = Fixtures::jobsAnswerWithinMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (condition())
            return true;
        QThread::msleep(1);
    }
    return false;
}

} // namespace StateTests
