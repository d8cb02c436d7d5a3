#pragma once

// An IMAP server on 127.0.0.1 that plays a script: the greeting on connect, then one answer for each
// command line, whatever the command. "$" in an answer stands for the tag of the command it answers.
// After the last answer it closes the connection, or holds it open and silent.

#include <QByteArrayList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class ScriptedImapServer : public QObject {
public:
    // answers[0] is the greeting; an empty script closes at once without a word.
    QByteArrayList answers;
    bool holdAtEnd = false;
    // The commands the script answered or held for, as "LOGIN" or "UID FETCH".
    QStringList commands;

    ScriptedImapServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto step = std::make_shared<int>(0);
            QPointer<QTcpSocket> s(socket);
            if (!answers.isEmpty())
                socket->write(answers[0]);
            if (answers.size() <= 1 && !holdAtEnd) {
                socket->disconnectFromHost();
                continue;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, s, step] {
                while (s && s->state() == QAbstractSocket::ConnectedState && s->canReadLine()) {
                    const QByteArray line = s->readLine().trimmed();
                    const QList<QByteArray> words = line.split(' ');
                    const QByteArray tag = words.value(0);
                    QByteArray verb = words.value(1).toUpper();
                    if (verb == "UID")
                        verb += ' ' + words.value(2).toUpper();
                    ++*step;
                    if (*step >= answers.size()) {
                        if (holdAtEnd)
                            commands << QString::fromLatin1(verb);
                        else
                            s->disconnectFromHost();
                        continue;
                    }
                    commands << QString::fromLatin1(verb);
                    QByteArray answer = answers[*step];
                    s->write(answer.replace('$', tag));
                    if (*step == answers.size() - 1 && !holdAtEnd)
                        s->disconnectFromHost();
                }
            });
        }
    }

    QTcpServer m_server;
};
