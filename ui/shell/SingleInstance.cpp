#include "ui/shell/SingleInstance.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Requests travel as UTF-8 lines; a line longer than this is not a request.
constexpr qint64 maximumRequestBytes = 64 * 1024;

// A folder nobody but this user can enter or change: a real folder (not a
// link), owned by this user, with no rights for group or others.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString SingleInstance::privateSocketFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(QFile::encodeName(runtime)))
        return QDir::cleanPath(runtime);
    const QString own = QDir::tempPath() + QStringLiteral("/tarnwick-") + QString::number(::getuid());
    const QByteArray encoded = QFile::encodeName(own);
    // mkdir never follows a link at the path and never changes a folder that
    // is already there, so what stands there afterwards is checked as found.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(encoded) ? own : QString();
}

QString SingleInstance::defaultServerName()
{
    const QString folder = privateSocketFolder();
    if (folder.isEmpty())
        return {};
    // The application folder tells instances on different homes apart (the
    // sample store, tests, the screenshot tool) for the same user.
    const QByteArray appFolder = Platform::applicationFolder(false).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(appFolder, QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/tarnwick-") + QString::fromLatin1(digest);
}

long long SingleInstance::peerUserId(int socketDescriptor)
{
#if defined(SO_PEERCRED)
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(socketDescriptor, &uid, &gid) != 0)
        return -1;
    return uid;
#endif
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::sendToRunningInstance(const QString& serverName, const QStringList& requests, int timeoutMs)
{
    if (serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Links name the user's folders: they go to no one but the user's own instance.
    if (peerUserId(static_cast<int>(socket.socketDescriptor())) != static_cast<long long>(::getuid())) {
        socket.abort();
        return false;
    }
    QByteArray payload;
    const QStringList sent = requests.isEmpty() ? QStringList {activateRequest()} : requests;
    for (const QString& request : sent) {
        QString line = request;
        line.remove(QLatin1Char('\n'));
        payload += line.toUtf8() + '\n';
    }
    socket.write(payload);
    bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return written;
}

bool SingleInstance::start(const QStringList& requests)
{
    if (m_serverName.isEmpty())
        return true; // no private place for the socket: run alone
    if (sendToRunningInstance(m_serverName, requests))
        return false;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        // Nobody answered, so a socket file left by a crashed instance is stale.
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            // Run anyway: refusing to start helps nobody.
            return true;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (peerUserId(static_cast<int>(socket->socketDescriptor())) != static_cast<long long>(::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guarded(socket);
        auto readLines = [this, guarded] {
            if (!guarded)
                return;
            while (guarded->canReadLine()) {
                const QString line = QString::fromUtf8(guarded->readLine()).trimmed();
                if (!line.isEmpty())
                    emit requestReceived(line);
            }
            if (guarded->bytesAvailable() > maximumRequestBytes)
                guarded->abort();
        };
        connect(socket, &QLocalSocket::readyRead, this, readLines);
        readLines();
    }
}
