#pragma once

// A TCP proxy on 127.0.0.1 that holds back the server's answer to one chosen request of the client: the
// n-th request that holds a marker goes to the server, and its answer, once complete, is kept from the
// client and reported instead. The server has done what was asked; the client never learns it, as when
// the client dies while it waits.

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

class HoldingProxy : public QObject {
public:
    // How the answer to a request ends: IMAP with the request's tagged line, SMTP with a last reply line
    // ("250 OK", not "250-…").
    enum class Protocol { Imap, Smtp };

    HoldingProxy(quint16 target, Protocol protocol) : m_target(target), m_protocol(protocol)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    quint16 port() const { return m_server.serverPort(); }

    // The answer to the n-th request (from 1, over all connections) that holds marker is held, and held()
    // runs once it has come whole. n = 0 holds nothing.
    void holdAnswer(const QByteArray& marker, int n, std::function<void()> held)
    {
        m_marker = marker;
        m_holdAt = n;
        m_seen = 0;
        m_held = std::move(held);
    }
    // Requests with the marker seen since holdAnswer.
    int seen() const { return m_seen; }

private:
    struct Connection {
        QByteArray fromClient; // what the client sent that is not yet known to hold no marker
        bool holding = false;
        QByteArray tag;    // IMAP: the held request's tag
        QByteArray answer; // the server's bytes kept back
        bool reported = false;
    };

    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            auto* server = new QTcpSocket(client);
            auto state = std::make_shared<Connection>();
            QPointer<QTcpSocket> c(client), s(server);
            QObject::connect(client, &QTcpSocket::readyRead, server, [this, c, s, state] {
                if (!c || !s)
                    return;
                const QByteArray data = c->readAll();
                s->write(data);
                watchRequests(*state, data);
            });
            QObject::connect(server, &QTcpSocket::readyRead, client, [this, c, s, state] {
                if (!c || !s)
                    return;
                const QByteArray data = s->readAll();
                if (!state->holding) {
                    c->write(data);
                    return;
                }
                state->answer += data;
                if (!state->reported && answerComplete(*state)) {
                    state->reported = true;
                    if (m_held)
                        m_held();
                }
            });
            QObject::connect(server, &QTcpSocket::disconnected, client, [c, state] {
                if (c && !state->holding)
                    c->disconnectFromHost();
            });
            // also emitted from the socket's own destructor, where a QPointer<QTcpSocket> must not be read
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            server->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    // Requests are whole lines for IMAP; for SMTP the marker is the end of the message data, which may
    // come split over several reads.
    void watchRequests(Connection& state, const QByteArray& data)
    {
        if (m_holdAt <= 0 || state.holding)
            return;
        state.fromClient += data;
        for (;;) {
            const qsizetype at = state.fromClient.indexOf(m_marker);
            if (at < 0) {
                // keep only what a marker split by the read could begin with, and the line it is on
                const qsizetype lineStart = state.fromClient.lastIndexOf("\r\n");
                const qsizetype keepFrom = std::min(lineStart < 0 ? 0 : lineStart,
                                                    std::max<qsizetype>(0, state.fromClient.size() - m_marker.size()));
                state.fromClient.remove(0, keepFrom);
                return;
            }
            const qsizetype lineStart = state.fromClient.lastIndexOf("\r\n", at);
            const QByteArray line = state.fromClient.mid(lineStart < 0 ? 0 : lineStart + 2);
            state.fromClient.remove(0, at + m_marker.size());
            if (++m_seen != m_holdAt)
                continue;
            state.holding = true;
            state.tag = line.left(line.indexOf(' ')) + ' ';
            return;
        }
    }

    bool answerComplete(const Connection& state) const
    {
        for (qsizetype start = 0; start < state.answer.size();) {
            const qsizetype end = state.answer.indexOf("\r\n", start);
            if (end < 0)
                return false;
            const QByteArray line = state.answer.mid(start, end - start);
            if (m_protocol == Protocol::Imap ? line.startsWith(state.tag) : line.size() >= 4 && line.at(3) == ' ')
                return true;
            start = end + 2;
        }
        return false;
    }

    QTcpServer m_server;
    quint16 m_target;
    Protocol m_protocol;
    QByteArray m_marker;
    int m_holdAt = 0;
    int m_seen = 0;
    std::function<void()> m_held;
};
