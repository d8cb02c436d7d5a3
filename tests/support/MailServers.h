#pragma once

// Real mail servers for the tests, on 127.0.0.1 only, on free ports, in temporary folders:
// dovecot from a generated configuration and an SMTP sink (aiosmtpd) that keeps what it receives.

#include "ProcessResult.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <signal.h>
#include <unistd.h>

inline quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

inline bool waitForPort(quint16 port, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

inline bool run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// A test CA and a server certificate for 127.0.0.1 signed by it; also one it signed for another name.
struct TestCertificates {
    QString dir, ca, cert, key, otherCa, otherNameCert, otherNameKey;
    bool make(const QString& folder)
    {
        dir = folder;
        QFile ext(dir + "/ext.cnf");
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ext.close();
        QFile otherExt(dir + "/other-ext.cnf");
        if (!otherExt.open(QIODevice::WriteOnly))
            return false;
        otherExt.write("subjectAltName=DNS:mail.example.net\n");
        otherExt.close();
        const QString o = QStringLiteral("openssl");
        ca = dir + "/ca.crt";
        cert = dir + "/server.crt";
        key = dir + "/server.key";
        otherCa = dir + "/other-ca.crt";
        otherNameCert = dir + "/other-name.crt";
        otherNameKey = dir + "/other-name.key";
        return run(o,
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days",
                    "2", "-subj", "/CN=Sorvik test CA"},
                   dir) &&
               run(o,
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out", "other-ca.crt",
                    "-days", "2", "-subj", "/CN=Someone else"},
                   dir) &&
               run(o,
                   {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                    "/CN=127.0.0.1"},
                   dir) &&
               run(o,
                   {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.crt", "-days", "2", "-extfile", "ext.cnf"},
                   dir) &&
               run(o,
                   {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-name.key", "-out", "other-name.csr",
                    "-subj", "/CN=mail.example.net"},
                   dir) &&
               run(o,
                   {"x509", "-req", "-in", "other-name.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", "other-name.crt", "-days", "2", "-extfile", "other-ext.cnf"},
                   dir);
    }
};

class Dovecot {
public:
    QString user = QStringLiteral("sorvik");
    QString password = QStringLiteral("salasona");
    quint16 imapPort = 0;
    quint16 imapsPort = 0;
    // Lines added to the generated configuration (before start).
    QString extraConfig;

    // tls: "no", "yes" (STARTTLS offered) or "required"
    bool start(const QString& tls = QStringLiteral("no"), const TestCertificates* certs = nullptr)
    {
        const QString d = m_dir.path();
        QDir().mkpath(d + "/run");
        QDir().mkpath(d + "/state");
        QDir().mkpath(maildir() + "/new");
        QDir().mkpath(maildir() + "/cur");
        QDir().mkpath(maildir() + "/tmp");
        // a restart keeps the ports, as a real server does
        imapPort = imapPort ? imapPort : freePort();
        imapsPort = certs ? (imapsPort ? imapsPort : freePort()) : 0;
        m_tls = tls;
        m_certs = certs;
        const bool root = ::geteuid() == 0;
        const QString self = QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "nobody" : qgetenv("USER"));
        const QString internal = root ? QStringLiteral("dovecot") : self;
        const QString login = root ? QStringLiteral("dovenull") : self;
        const uint uid = root ? 65534 : ::getuid();
        const uint gid = root ? 65534 : ::getgid();
        QString conf = QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
log_path = %1/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = %2
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:%1/mail
default_internal_user = %3
default_internal_group = %3
default_login_user = %4
first_valid_uid = 1
first_valid_gid = 1
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/users
}
userdb {
  driver = passwd-file
  args = username_format=%u %1/users
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = %5
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = %6
  }
}
)")
                           .arg(d, tls, internal, login)
                           .arg(imapPort)
                           .arg(imapsPort);
        if (certs)
            conf += QStringLiteral("ssl_cert = <%1\nssl_key = <%2\n").arg(certs->cert, certs->key);
        conf += extraConfig + QLatin1Char('\n');
        writeFile(d + "/dovecot.conf", conf.toUtf8());
        writeFile(d + "/users",
                  QStringLiteral("%1:{PLAIN}%2:%3:%4::%5::\n").arg(user, password).arg(uid).arg(gid).arg(d).toUtf8());
        if (root) {
            QProcess::execute("chown", {"-R", QStringLiteral("%1:%2").arg(uid).arg(gid), d + "/mail"});
            QFile::setPermissions(d, QFile::permissions(d) | QFile::ExeOther | QFile::ReadOther);
        }
        m_process.start("dovecot", {"-F", "-c", d + "/dovecot.conf"});
        if (!m_process.waitForStarted())
            return false;
        return waitForPort(imapPort) && (!certs || waitForPort(imapsPort));
    }

    void stop() { endProcess(m_process); }

    ~Dovecot() { stop(); }

    // A server restart as clients see it: every connection is cut, then the server listens again on the
    // same ports. Dovecot's own imap processes outlive their master by seconds, so they are ended here.
    bool restart()
    {
        const QList<qint64> children = childProcesses(m_process.processId());
        stop();
        for (qint64 pid : children)
            ::kill(pid_t(pid), SIGKILL);
        return start(m_tls, m_certs);
    }

    // Logged-in sessions of the test user, as dovecot counts them.
    int sessions() const
    {
        QProcess p;
        p.start("doveadm", {"-c", m_dir.path() + "/dovecot.conf", "who", "-1"});
        if (!p.waitForFinished(10000))
            return -1;
        int n = 0;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
            if (line.startsWith(user.toUtf8() + ' '))
                ++n;
        return n;
    }

    // Puts a message into the inbox; returns its file name.
    QString deliver(const QByteArray& raw, bool seen = false)
    {
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString path = seen ? maildir() + "/cur/" + name + ":2,S" : maildir() + "/new/" + name;
        // written in tmp/ and renamed, as a delivery agent does: a server that watches new/ never sees
        // half a message
        const QString scratch = maildir() + "/tmp/" + name;
        writeFile(scratch, raw);
        if (::geteuid() == 0)
            QProcess::execute("chown", {"65534:65534", scratch});
        QFile::rename(scratch, path);
        return name;
    }

    // Empties the inbox behind the server's back, as another client's deletions would.
    void clear()
    {
        for (const char* sub : {"/new", "/cur", "/tmp"})
            for (const QString& f : QDir(maildir() + sub).entryList(QDir::Files))
                QFile::remove(maildir() + sub + QLatin1Char('/') + f);
    }

    // Messages still in the inbox (file names without flags), and those marked seen.
    QStringList remaining() const
    {
        QStringList names;
        for (const char* sub : {"/new", "/cur"})
            for (const QString& f : QDir(maildir() + sub).entryList(QDir::Files))
                names << f.section(':', 0, 0);
        names.sort();
        return names;
    }

private:
    QString maildir() const { return m_dir.path() + "/mail"; }
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }

    static QList<qint64> childProcesses(qint64 parent)
    {
        QList<qint64> pids;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid ...: the name may hold blanks, so count from its closing parenthesis
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parent)
                pids << entry.toLongLong();
        }
        return pids;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_tls = QStringLiteral("no");
    const TestCertificates* m_certs = nullptr;
};

class SmtpSink {
public:
    quint16 port = 0;

    // options: more of smtp_sink.py's, such as "--refuse-rcpt" and an address
    bool start(const TestCertificates* certs = nullptr, const QStringList& options = {})
    {
        port = freePort();
        QStringList args{QStringLiteral(SMTP_SINK), "--port", QString::number(port), "--dir", m_dir.path()};
        if (certs)
            args << "--cert" << certs->cert << "--key" << certs->key;
        args << options;
        m_process.start("/usr/bin/python3", args);
        return m_process.waitForStarted() && waitForPort(port);
    }
    ~SmtpSink()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    struct Received {
        QStringList recipients;
        QByteArray raw;
    };
    // Forgets what it has taken so far.
    void clear()
    {
        for (const QString& f : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(f));
    }

    // Messages the sink has taken; each one is on disk before its "250" reaches the client.
    int receivedCount() const { return int(QDir(m_dir.path()).entryList({"*.eml"}, QDir::Files).size()); }
    QList<Received> received() const
    {
        QList<Received> out;
        for (const QString& f : QDir(m_dir.path()).entryList({"*.eml"}, QDir::Files, QDir::Name)) {
            QFile mail(m_dir.filePath(f));
            QFile rcpt(m_dir.filePath(f + ".rcpt"));
            if (!mail.open(QIODevice::ReadOnly) || !rcpt.open(QIODevice::ReadOnly))
                continue;
            QStringList lines = QString::fromUtf8(rcpt.readAll()).split('\n', Qt::SkipEmptyParts);
            lines.removeFirst();
            out.append({lines, mail.readAll()});
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
