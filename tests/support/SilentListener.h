#pragma once

// A TCP listener on 127.0.0.1 that takes every connection and never says a word: a broker that hangs
// after accept, as a frozen server or a black-holing firewall looks to a client.

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

class SilentListener : public QTcpServer {
public:
    SilentListener()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                m_held << socket;
        });
    }
    quint16 port() const { return serverPort(); }
    // Connections taken so far.
    int accepted() const { return int(m_held.size()); }

private:
    QList<QTcpSocket*> m_held;
};
