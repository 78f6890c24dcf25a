#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running application per user and application folder. The first start
// listens on a local socket; a later start hands its request (its links, or
// just "come to the front") to the first one and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket name for this user and application folder.
    static QString defaultServerName();

    explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running instance. False when another
    // instance took the request (or none could be reached and none could be
    // started either), in which case this process should end.
    bool start(const QStringList& requests);

    bool isPrimary() const { return m_server != nullptr; }
    QString serverName() const { return m_serverName; }

    // Hands requests to a running instance; false when none answered.
    static bool sendToRunningInstance(const QString& serverName, const QStringList& requests, int timeoutMs = 1500);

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
