#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running application per user and application folder. The first start
// listens on a local socket; a later start hands its request (its links, or
// just "come to the front") to the first one and ends.
//
// The socket lives in a folder only this user can enter ($XDG_RUNTIME_DIR, or
// a private folder of the user's own under the temporary folder), and both
// ends check that the other end runs as the same user: another local user can
// neither take the name first nor hand requests in.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket path for this user and application folder; empty when no
    // private folder for it can be found or made.
    static QString defaultServerName();

    // $XDG_RUNTIME_DIR when it is a real folder of this user that nobody else
    // may enter, otherwise "tarnwick-<uid>" in the temporary folder, made with
    // mode 0700 and accepted only when it is a real folder of this user with
    // that mode. Empty when neither will do.
    static QString privateSocketFolder();

    explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running instance (or runs alone
    // because no socket could be set up). False when another instance took
    // the request, in which case this process should end.
    bool start(const QStringList& requests);

    bool isPrimary() const { return m_server != nullptr; }

    // Hands requests to a running instance; false when none answered, or the
    // one that answered runs as another user.
    static bool sendToRunningInstance(const QString& serverName, const QStringList& requests, int timeoutMs = 1500);

    // The user id of the process at the other end of a connected local
    // socket, or -1 when it cannot be told.
    static long long peerUserId(int socketDescriptor);

    // The request that only brings the window to the front.
    static QString activateRequest() { return QStringLiteral("activate"); }

signals:
    // A request from a later start: a link of the application's scheme, or
    // activateRequest().
    void requestReceived(const QString& request);

private:
    void acceptConnections();

    QString m_serverName;
    QLocalServer* m_server = nullptr;
};
