#include "platform/SessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// The bus of a login session (systemd's or elogind's user bus), which libdbus
// and GLib find there without the variable: a socket of this user's.
QByteArray userBusSocket()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.startsWith('/'))
        return {};
    const QByteArray socket = runtime + "/bus";
    struct stat info {};
    if (::stat(socket.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return {};
    return socket;
}

// A value in a bus address: bytes outside the few that may stand as they are
// go as %XX, so a comma or a semicolon in the path cannot end it.
QString addressValue(const QByteArray& bytes)
{
    static const QByteArray plain = "-_/.\\*";
    QString value;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || plain.contains(byte))
            value += QLatin1Char(byte);
        else
            value += QLatin1Char('%') + QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return value;
}

} // namespace

QString sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address == QLatin1String(noSessionBusAddress))
        return {};
    if (!address.isEmpty())
        return address;
    const QByteArray socket = userBusSocket();
    return socket.isEmpty() ? QString() : QStringLiteral("unix:path=") + addressValue(socket);
}

void keepFromStartingASessionBus()
{
#ifndef Q_OS_MACOS
    if (sessionBusAddress().isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", noSessionBusAddress);
#endif
}

} // namespace Platform
