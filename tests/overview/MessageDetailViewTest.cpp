// The scan results' detail of an archived message: its archived-copy buttons
// hand the copy to the desktop, whose helper programs are stand-ins on a PATH
// of their own that fail as xdg-open does where no program takes the file.
#include "ui/overview/MessageDetailView.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "mainwindow/PageStores.h"
#include "platform/Workspace.h"
#include "state/library/LibraryOpenAction.h"
#include "platform/CloudFiles.h"
#include "support/FixtureKit.h"
#include "support/HungFolder.h"
#include "support/JobWaits.h"
#include "ui/kit/AlertSheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

#ifndef Q_OS_MACOS
// While it lives, PATH holds only a folder of programs that each exit with
// an error: the desktop's opener finds no program. No file manager answers on
// the test's session bus.
class FailingDesktop {
public:
    FailingDesktop()
        : m_previous(qgetenv("PATH"))
    {
        for (const QString& name : {QStringLiteral("xdg-open")}) {
            const QString script = m_bin.path() + u'/' + name;
            Fixtures::writeFile(script,
                                "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_bin.path()));
        Platform::setWorkspace(nullptr);
    }
    ~FailingDesktop()
    {
        qputenv("PATH", m_previous);
        Platform::setWorkspace(nullptr);
    }

private:
    QTemporaryDir m_bin;
    QByteArray m_previous;
};
#endif

// The system's workspace comes back when the test ends, also on a failure.
struct SystemWorkspaceAfterwards {
    ~SystemWorkspaceAfterwards() { Platform::setWorkspace(nullptr); }
};

// A scanned message archived as `relative` under a location of its own (at
// `rootBelow` in a folder of the test's), selected in the scan results.
struct ArchivedMessageShown {
    PageTests::PageStores stores;
    QTemporaryDir copies;
    QString root;
    QString copyPath;
    std::unique_ptr<MessageDetailView> view;

    explicit ArchivedMessageShown(const QString& relative, const QString& rootBelow = {})
        : root(copies.path() + rootBelow)
    {
        const MailMessageRecord message = StateTests::record(stores.home.path() + QStringLiteral("/m/1.emlx"),
                                                             QStringLiteral("补丁"), StateTests::utc(2002, 7, 25));
        stores.scan.run().publishList({message}, std::nullopt);
        ArchivedEntry entry;
        entry.record.id = MailEmailArchiver::stableID(message);
        entry.record.subject = message.subject;
        entry.record.emlRelativePath = relative;
        entry.locationRootPath = root;
        copyPath = root + u'/' + relative;
        QDir().mkpath(QFileInfo(copyPath).absolutePath());
        Fixtures::writeFile(copyPath, "Subject: x\r\n\r\nbody\r\n");
        stores.library.setArchivedEntries({entry});
        stores.join.setLibrary(LibrarySnapshots::make({{entry}}), QSet<QString> {message.id});
        stores.scan.list().setSelectedMessageID(message.id);
        view = std::make_unique<MessageDetailView>(MessageDetailView::Stores {stores.scan, stores.join, stores.library,
                                                                              stores.destinations, stores.operations});
        view->resize(600, 900);
        view->show();
        view->flushUpdates();
    }

    QPushButton* button(const char* name) const { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }

    // The alert of that name, once the desktop's answer came in.
    AlertSheet* alertOnceAnswered(const char* name) const
    {
        AlertSheet* alert = nullptr;
        StateTests::settleUntil([&] {
            alert = view->findChild<AlertSheet*>(QString::fromLatin1(name));
            return alert != nullptr;
        });
        return alert;
    }
};

} // namespace

#ifndef Q_OS_MACOS
// "打开归档邮件" and "在文件管理器中显示" where the desktop has no program for
// the copy and no file manager: each says so in the window, with the
// library's titles and texts, and names where the file is.
TEST(MessageDetailView, AnArchivedCopyTheDesktopCannotOpenOrShowSaysWhereItIs)
{
    FailingDesktop desktop;
    ArchivedMessageShown shown(QStringLiteral("2002/补丁 a.eml"));
    ASSERT_TRUE(shown.copies.isValid());

    struct Case {
        const char* button;
        const char* alert;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"openArchivedButton", "openArchiveErrorAlert", LibraryOpenAction::openErrorTitle(),
         LibraryOpenAction::openErrorText(LibraryOpenAction::OpenFailure::desktopFailed, std::nullopt, shown.copyPath)},
        {"revealArchivedButton", "revealArchiveErrorAlert", LibraryOpenAction::revealErrorTitle(),
         LibraryOpenAction::revealErrorText(shown.copyPath)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QPushButton* button = shown.button(c.button);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        AlertSheet* alert = shown.alertOnceAnswered(c.alert);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), c.title);
        EXPECT_EQ(alert->informativeText(), c.text);
        EXPECT_TRUE(alert->informativeText().endsWith(shown.copyPath)) << alert->informativeText().toStdString();
        ASSERT_EQ(alert->buttons().size(), 1);
        alert->buttons().front()->click();
        QCoreApplication::processEvents();
    }
}
#endif

// A copy gone from its location is not handed to the desktop, and the
// window says so instead of doing nothing.
TEST(MessageDetailView, AnArchivedCopyNoLongerThereIsSaidNotHandedOver)
{
    auto* workspace = new Platform::RecordingWorkspace;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    const SystemWorkspaceAfterwards restore;
    ArchivedMessageShown shown(QStringLiteral("2002/gone.eml"));
    ASSERT_TRUE(QFile::remove(shown.copyPath));

    QTest::mouseClick(shown.button("openArchivedButton"), Qt::LeftButton);
    AlertSheet* open = shown.alertOnceAnswered("openArchiveErrorAlert");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->informativeText(), QStringLiteral("归档文件已不存在"));
    shown.view->flushUpdates();
    QTest::mouseClick(shown.button("revealArchivedButton"), Qt::LeftButton);
    AlertSheet* reveal = shown.alertOnceAnswered("revealArchiveErrorAlert");
    ASSERT_NE(reveal, nullptr);
    EXPECT_TRUE(reveal->informativeText().endsWith(shown.copyPath));
    EXPECT_TRUE(workspace->opened.isEmpty());
    EXPECT_TRUE(workspace->revealed.isEmpty());
}

// A copy on a drive that answers late (waking up, a slow share): the click
// returns at once, the window's thread asks the drive nothing, and the
// buttons wait for the answer, so a second click opens nothing twice.
TEST(MessageDetailView, AnArchivedCopyOnADriveThatAnswersLateIsOpenedOnceWithoutHoldingTheWindow)
{
    auto* workspace = new Platform::RecordingWorkspace;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    const SystemWorkspaceAfterwards restore;
    ArchivedMessageShown shown(QStringLiteral("2002/slow.eml"));
    {
        HungFolder drive(shown.root);
        QTest::mouseClick(shown.button("openArchivedButton"), Qt::LeftButton);
        ASSERT_TRUE(drive.waitUntilHeld()) << "the drive was asked on the window's thread";
        shown.view->flushUpdates();
        EXPECT_FALSE(shown.button("openArchivedButton")->isEnabled());
        EXPECT_FALSE(shown.button("revealArchivedButton")->isEnabled());
        QTest::mouseClick(shown.button("openArchivedButton"), Qt::LeftButton);
        EXPECT_TRUE(workspace->opened.isEmpty());

        drive.release();
        ASSERT_TRUE(StateTests::settleUntil([&] {
            shown.view->flushUpdates();
            return !workspace->opened.isEmpty() && shown.button("openArchivedButton")->isEnabled();
        }));
        EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
    }
    EXPECT_EQ(workspace->opened, QStringList {QFileInfo(shown.copyPath).canonicalFilePath()});
    EXPECT_TRUE(shown.button("revealArchivedButton")->isEnabled());
}

namespace {

// A cloud drive that delivers a file's content when asked for it.
class DeliveringCloud final : public Platform::CloudFiles {
public:
    Status status(const QString&) override { return Status::none; }
    bool requestDownload(const QString& path) override
    {
        Fixtures::writeFile(path, "Subject: x\r\n\r\nbody\r\n");
        return true;
    }
};

} // namespace

// A copy the cloud drive keeps only in the cloud is fetched before it is
// opened, as the library fetches it, rather than given up at once.
TEST(MessageDetailView, AnArchivedCopyKeptOnlyInTheCloudIsFetchedAndOpened)
{
    auto* workspace = new Platform::RecordingWorkspace;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    const SystemWorkspaceAfterwards restore;
    Platform::setCloudFiles(std::make_unique<DeliveringCloud>());
    ArchivedMessageShown shown(QStringLiteral("2002/away.eml"),
                               QStringLiteral("/Library/CloudStorage/GoogleDrive-me/归档"));
    ASSERT_TRUE(QFile::remove(shown.copyPath));
    Fixtures::writeFile(Platform::CloudFile::placeholderPath(shown.copyPath), "");

    QTest::mouseClick(shown.button("openArchivedButton"), Qt::LeftButton);
    EXPECT_TRUE(StateTests::settleUntil([&] { return !workspace->opened.isEmpty(); }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(shown.view->findChild<AlertSheet*>(QStringLiteral("openArchiveErrorAlert")), nullptr);
    EXPECT_EQ(workspace->opened, QStringList {QFileInfo(shown.copyPath).canonicalFilePath()});
    Platform::setCloudFiles(nullptr);
}

// "在 Mail 中打开" of a message not archived, its mail folder on a drive that
// answers late: the click returns at once, the window's thread asks the drive
// nothing, and the button waits for the answer, so a second click opens
// nothing twice. The file is then handed to the desktop once.
TEST(MessageDetailView, AnOriginalOnADriveThatAnswersLateIsOpenedOnceWithoutHoldingTheWindow)
{
    auto* workspace = new Platform::RecordingWorkspace;
    workspace->mailApplication = true;
    Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace));
    const SystemWorkspaceAfterwards restore;
    PageTests::PageStores stores;
    const QString file = stores.mailRoot + QStringLiteral("/V10/box.mbox/Messages/1.emlx");
    const MailMessageRecord message = StateTests::record(file, QStringLiteral("季度报告"), StateTests::utc(2021, 3, 1));
    stores.scan.run().publishList({message}, std::nullopt);
    stores.scan.list().setSelectedMessageID(message.id);
    MessageDetailView view(
        MessageDetailView::Stores {stores.scan, stores.join, stores.library, stores.destinations, stores.operations});
    view.resize(600, 900);
    view.show();
    const auto button = [&] {
        view.flushUpdates();
        return view.findChild<QPushButton*>(QStringLiteral("openInMailButton"));
    };
    // Whether the file is there is looked for first, off the window's thread.
    ASSERT_TRUE(StateTests::settleUntil([&] { return button() && button()->isEnabled(); }));
    {
        HungFolder drive(stores.mailRoot);
        QTest::mouseClick(button(), Qt::LeftButton);
        ASSERT_TRUE(drive.waitUntilHeld()) << "the drive was asked on the window's thread";
        EXPECT_FALSE(button()->isEnabled());
        QTest::mouseClick(button(), Qt::LeftButton);
        EXPECT_TRUE(workspace->opened.isEmpty());

        drive.release();
        ASSERT_TRUE(StateTests::settleUntil([&] { return !workspace->opened.isEmpty() && button()->isEnabled(); }));
        EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
    }
    ASSERT_TRUE(stores.settle());
    EXPECT_EQ(workspace->opened, QStringList {QFileInfo(file).canonicalFilePath()});
}
