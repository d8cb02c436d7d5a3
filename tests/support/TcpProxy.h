#pragma once

// A TCP proxy on 127.0.0.1 between the client and a server: it can hold back every answer of the
// server for a while, or cut the connection once after a number of the server's bytes.

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class TcpProxy : public QObject {
public:
    quint16 targetPort = 0;
    int delayMs = 0;
    // Cut the next connection once this many bytes came from the server (0 = never).
    qint64 cutAfterServerBytes = 0;
    int connections = 0;
    // Everything the clients sent, in order.
    QByteArray fromClients;
    // Bytes the server sent through the proxy so far, over all connections.
    qint64 serverBytes = 0;

    explicit TcpProxy(quint16 target) : targetPort(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            ++connections;
            auto* server = new QTcpSocket(client);
            auto fromServer = std::make_shared<qint64>(0);
            const qint64 cut = cutAfterServerBytes;
            QPointer<QTcpSocket> c(client), s(server);
            QObject::connect(client, &QTcpSocket::readyRead, server, [this, c, s] {
                if (!c || !s)
                    return;
                const QByteArray data = c->readAll();
                fromClients += data;
                s->write(data);
            });
            QObject::connect(server, &QTcpSocket::readyRead, client, [this, c, s, fromServer, cut] {
                if (!c || !s)
                    return;
                QByteArray data = s->readAll();
                serverBytes += data.size();
                if (cut > 0 && *fromServer + data.size() >= cut) {
                    c->write(data.left(cut - *fromServer));
                    c->flush();
                    cutAfterServerBytes = 0;
                    c->abort();
                    return;
                }
                *fromServer += data.size();
                if (delayMs <= 0) {
                    c->write(data);
                    return;
                }
                QTimer::singleShot(delayMs, c, [c, data] {
                    if (c)
                        c->write(data);
                });
            });
            QObject::connect(server, &QTcpSocket::disconnected, client, [c] {
                if (c)
                    c->disconnectFromHost();
            });
            // also emitted from the socket's own destructor, where a QPointer<QTcpSocket> must not be read
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            server->connectToHost(QHostAddress::LocalHost, targetPort);
        }
    }

    QTcpServer m_server;
};
