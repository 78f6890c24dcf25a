#include "ui/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <thread>
#include <gtest/gtest.h>

namespace {

QString uniqueName()
{
    return QStringLiteral("tw-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(SingleInstance, ALaterStartHandsItsLinkToTheFirstAndEnds)
{
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.start({}));
    ASSERT_TRUE(first.isPrimary());
    QSignalSpy received(&first, &SingleInstance::requestReceived);

    // The second start runs on another thread, as a second process would,
    // so the first one's event loop can answer it.
    bool secondBecamePrimary = true;
    std::thread second([&] {
        SingleInstance later(name);
        secondBecamePrimary = !SingleInstance::sendToRunningInstance(
            name, {QStringLiteral("brisklet://open?path=%2Ftmp"), QStringLiteral("activate")});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 5000));
    second.join();

    EXPECT_FALSE(secondBecamePrimary);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0][0].toString(), QStringLiteral("brisklet://open?path=%2Ftmp"));
    EXPECT_EQ(received[1][0].toString(), QStringLiteral("activate"));
}

TEST(SingleInstance, WithNoInstanceRunningTheStartBecomesTheFirst)
{
    const QString name = uniqueName();
    {
        SingleInstance crashed(name);
        ASSERT_TRUE(crashed.start({}));
    }
    SingleInstance next(name);
    EXPECT_TRUE(next.start({QStringLiteral("activate")}));
    EXPECT_TRUE(next.isPrimary());
}

} // namespace
