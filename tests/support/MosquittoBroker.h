#pragma once

// Debian's mosquitto for the tests and benchmarks, on 127.0.0.1 only, on free ports, from a configuration
// of its own in a temporary folder: a password file made with mosquitto_passwd, a plain listener and two
// TLS listeners signed by the test CA, one with a certificate for 127.0.0.1 and localhost, one for
// another host name (mail.example.net), so that a host-name check has something to refuse.

#include "MailServers.h"
#include "ProcessResult.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

class MosquittoBroker {
public:
    QString user = QStringLiteral("sorvik");
    QString password = QStringLiteral("mqtt-salasõna");
    quint16 port = 0;
    quint16 tlsPort = 0;
    quint16 otherNameTlsPort = 0;
    // Retained messages survive a restart only when the broker keeps them on disk.
    bool persistent = false;

    // certs: the TLS listeners' certificates; without them only the plain listener runs. A first start
    // whose free port another process took meanwhile tries again on others; a restart keeps its ports,
    // as a real broker does.
    bool start(const TestCertificates* certs = nullptr)
    {
        const bool first = port == 0;
        for (int attempt = 0; attempt < (first ? 5 : 1); ++attempt) {
            if (first)
                port = freePort();
            if (certs && (first || tlsPort == 0)) {
                tlsPort = freePort();
                otherNameTlsPort = freePort();
            }
            if (launch(certs))
                return true;
            stop();
        }
        return false;
    }

    // Ends the broker; its clients see their connections cut.
    void stop() { endProcess(m_process); }

    // A broker restart as clients see it: every connection is cut, then it listens on the same ports.
    bool restart()
    {
        stop();
        return start(m_certs);
    }

    bool running() const { return m_process.state() == QProcess::Running; }

    // What the broker wrote to its log (connections, refusals, subscriptions).
    QString log() const
    {
        QFile file(m_dir.path() + "/mosquitto.log");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    ~MosquittoBroker() { stop(); }

private:
    bool launch(const TestCertificates* certs)
    {
        const QString d = m_dir.path();
        m_certs = certs;
        if (!QFile::exists(d + "/passwd")) {
            QProcess p;
            p.start("mosquitto_passwd", {"-c", "-b", d + "/passwd", user, password});
            if (!p.waitForFinished(10000) || p.exitCode() != 0)
                return false;
        }
        const QString self = QString::fromLocal8Bit(qgetenv("USER"));
        QString conf = QStringLiteral("per_listener_settings false\n"
                                      "allow_anonymous false\n"
                                      "password_file %1/passwd\n"
                                      "persistence %2\n"
                                      "persistence_location %1/\n"
                                      "log_dest file %1/mosquitto.log\n"
                                      "log_type all\n"
                                      "user %3\n"
                                      "listener %4 127.0.0.1\n")
                           .arg(d, persistent ? "true" : "false", ::geteuid() == 0 ? "root" : self)
                           .arg(port);
        if (certs) {
            conf += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                        .arg(tlsPort)
                        .arg(certs->ca, certs->cert, certs->key);
            conf += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                        .arg(otherNameTlsPort)
                        .arg(certs->ca, certs->otherNameCert, certs->otherNameKey);
        }
        QFile file(d + "/mosquitto.conf");
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0)
            return false;
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // a test ended by CTest's time limit runs no destructor: the broker goes with it all the same
        const pid_t parent = ::getpid();
        m_process.setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        });
        m_process.start("mosquitto", {"-c", d + "/mosquitto.conf"});
        if (!m_process.waitForStarted())
            return false;
        // a port someone else took meanwhile would answer too: the broker must still be running
        return waitForPort(port) && (!certs || (waitForPort(tlsPort) && waitForPort(otherNameTlsPort))) &&
               !m_process.waitForFinished(50);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    const TestCertificates* m_certs = nullptr;
};
