// Which session bus the program may use, and that it keeps libraries from
// starting one where none runs.
#include "platform/SessionBus.h"

#include "support/FixtureKit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Sets a variable (or unsets it, for none) for its lifetime, and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : m_name(name)
        , m_previous(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(m_name, value);
    }
    ~ScopedVariable() { set(m_name, m_previous); }

private:
    static void set(const char* name, const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    const char* m_name;
    std::optional<QByteArray> m_previous;
};

// A socket at the path, as a login session's bus leaves one; true when made.
bool makeSocket(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(encoded.cbegin(), encoded.cend(), address.sun_path);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound;
}

} // namespace

// A bus is one the variable names, or the login session's socket in the
// runtime folder; anything else is none, and only then is the variable set
// to the address that names none, which the program and what it starts
// inherit instead of starting a bus of their own.
#ifndef Q_OS_MACOS
TEST(SessionBus, WhereNoBusRunsTheVariableNamesNoneAndNothingElseIsChanged)
{
    enum class AtRuntime { nothing, socket, file };
    struct Case {
        const char* name;
        std::optional<QByteArray> variable;
        const char* runtimeName; // the runtime folder, within the test's folder
        AtRuntime bus; // what is at "<runtime>/bus"
        QString address; // "<folder>" stands for the test's folder
        std::optional<QByteArray> afterwards; // the variable once the program kept from starting a bus
    };
    const Case cases[] = {
        {"an address is set", QByteArray("unix:path=/run/user/1000/bus"), "run", AtRuntime::nothing,
         QStringLiteral("unix:path=/run/user/1000/bus"), QByteArray("unix:path=/run/user/1000/bus")},
        {"an address is set beside a user bus", QByteArray("unix:abstract=/tmp/dbus-x"), "run", AtRuntime::socket,
         QStringLiteral("unix:abstract=/tmp/dbus-x"), QByteArray("unix:abstract=/tmp/dbus-x")},
        {"the login session's bus", std::nullopt, "run", AtRuntime::socket,
         QStringLiteral("unix:path=<folder>/run/bus"), std::nullopt},
        {"the login session's bus, the variable empty", QByteArray(), "run", AtRuntime::socket,
         QStringLiteral("unix:path=<folder>/run/bus"), QByteArray()},
        {"the login session's bus in a folder whose name needs escaping", std::nullopt, "run,1;a=b 目录",
         AtRuntime::socket, QStringLiteral("unix:path=<folder>/run%2c1%3ba%3db%20%e7%9b%ae%e5%bd%95/bus"),
         std::nullopt},
        {"no bus", std::nullopt, "run", AtRuntime::nothing, QString(), QByteArray("disabled:")},
        {"no bus, the variable empty", QByteArray(), "run", AtRuntime::nothing, QString(), QByteArray("disabled:")},
        {"a file where the socket would be", std::nullopt, "run", AtRuntime::file, QString(), QByteArray("disabled:")},
        {"the variable names none", QByteArray("disabled:"), "run", AtRuntime::socket, QString(),
         QByteArray("disabled:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString runtime = folder.path() + u'/' + QString::fromUtf8(c.runtimeName);
        ASSERT_TRUE(QDir().mkpath(runtime));
        if (c.bus == AtRuntime::socket)
            ASSERT_TRUE(makeSocket(runtime + QStringLiteral("/bus")));
        else if (c.bus == AtRuntime::file)
            Fixtures::writeFile(runtime + QStringLiteral("/bus"), "");
        const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.variable);
        // The test's folder needs no escaping: letters, digits and "/-_.".
        const QString expected = QString(c.address).replace(QStringLiteral("<folder>"), folder.path());

        EXPECT_EQ(Platform::sessionBusAddress(), expected);
        Platform::keepFromStartingASessionBus();
        EXPECT_EQ(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), c.afterwards.has_value());
        if (c.afterwards) {
            EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), *c.afterwards);
        }
        EXPECT_EQ(Platform::sessionBusAddress(), expected);
    }
}
#endif
