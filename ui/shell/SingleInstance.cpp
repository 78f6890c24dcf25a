#include "ui/shell/SingleInstance.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace {

// Requests travel as UTF-8 lines; a line longer than this is not a request.
constexpr qint64 maximumRequestBytes = 64 * 1024;

} // namespace

QString SingleInstance::defaultServerName()
{
    // The application folder tells instances on different homes apart (the
    // sample store, tests, the screenshot tool) for the same user.
    const QByteArray folder = Platform::applicationSupportDirectory(false).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("tarnwick-%1-%2").arg(Platform::loginName(), QString::fromLatin1(digest));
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
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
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
