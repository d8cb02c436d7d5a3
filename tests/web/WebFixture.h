#pragma once

#include "PasswordHash.h"
#include "ProgramFixture.h"
#include "StoreKeys.h"
#include "WebClient.h"
#include "WebServer.h"

#include <QTcpServer>
#include <QTemporaryDir>

// A real program on the box model with its web server on a free loopback port, and the password
// "salasõna" set.
struct WebFixture {
    static const QString& passwordHash()
    {
        static const QString hash = PasswordHash::make(QByteArrayLiteral("salas\xc3\xb5na"));
        return hash;
    }
    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    ProgramFixture f;
    QTemporaryDir dir;
    QString logPath = dir.filePath(QStringLiteral("sorvik.log"));
    WebServer server{f.program, f.store, f.clock, logPath};
    int port = freePort();
    WebClient client{port};

    explicit WebFixture(bool start = true)
    {
        f.prepareCompleteStore();
        f.store.set(Sections::Web, WebKeys::Enabled, QStringLiteral("1"));
        f.store.set(Sections::Web, WebKeys::Port, QString::number(port));
        f.store.set(Sections::Web, WebKeys::PasswordHash, passwordHash());
        if (start) {
            f.start();
            server.reload();
        }
    }

    static httplib::Headers basic(const std::string& password)
    {
        return {{"Authorization", "Basic " + QByteArray::fromStdString("kes:" + password).toBase64().toStdString()}};
    }
    // A session cookie from a good login.
    httplib::Headers cookie() const
    {
        const WebAnswer a = client.post("/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}");
        const std::string set = a.header("Set-Cookie");
        return {{"Cookie", set.substr(0, set.find(';'))}};
    }
};

// The store key of entry (1..21) of output n in a switching-time section.
inline QString switchingKey(const QString& prefix, int output, int entry)
{
    return numberedKey(prefix, switchingKeyNumber(output, entry));
}
