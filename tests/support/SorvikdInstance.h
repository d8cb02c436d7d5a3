#pragma once

#include "BoxSimulator.h"
#include "PrivateHome.h"
#include "ProcessResult.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "WireBox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdint>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

// One sorvikd as a real process in a home of its own: its own store (an INI file whose "Pordid" maps Com1
// to its own pty and the other ports to missing paths, so no instance ever opens a real serial port), the
// pty shim recording its wire into a file, and a box model that plays that wire. The process dies with
// the test: it gets SIGTERM when the test's thread goes, even when the test itself is killed.
class SorvikdInstance {
public:
    SorvikdInstance(const QString& program, const QString& ptyLines) : m_program(program)
    {
        makePrivateHome(m_root, env, {"run", "config", "data", "state", "credentials"});
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_PRELOAD", ptyLines);
        env.insert("SORVIK_PTYLINES_WIRE", path("wire"));
        for (const char* name :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "RUNTIME_DIRECTORY", "CREDENTIALS_DIRECTORY"})
            env.remove(name);
        env.insert("TZ", "Europe/Tallinn");
        env.insert("SORVIK_SYSTEM_RUNTIME_DIR", path("no-system-service"));
        m_box.setLinesAtOpen(BoxSimulator::LinesAtOpen::Untouched); // the wire holds the OS's raise itself
        m_box.setPortNumber(1);
        QSettings store(storePath(), QSettings::IniFormat);
        for (int n = 1; n <= 4; ++n)
            store.setValue(QStringLiteral("Pordid/Com%1").arg(n),
                           n == 1 ? m_pty.slavePath() : path(QStringLiteral("no-port-%1").arg(n)));
    }
    ~SorvikdInstance() { kill(); }
    SorvikdInstance(const SorvikdInstance&) = delete;
    SorvikdInstance& operator=(const SorvikdInstance&) = delete;

    bool isValid() const { return m_root.isValid() && m_pty.isValid(); }
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    QString storePath() const { return path("state/Sorvik.conf"); }
    QString ptyPath() const { return m_pty.slavePath(); }

    void store(const QString& key, const QVariant& value)
    {
        QSettings(storePath(), QSettings::IniFormat).setValue(key, value);
    }
    QString stored(const QString& key) const
    {
        return QSettings(storePath(), QSettings::IniFormat).value(key).toString();
    }
    // A secret the program reads as a systemd credential.
    void credential(const QString& name, const QByteArray& secret)
    {
        QFile file(path("credentials/" + name));
        if (file.open(QIODevice::WriteOnly))
            file.write(secret);
        file.setPermissions(QFileDevice::ReadOwner);
        env.insert("CREDENTIALS_DIRECTORY", path("credentials"));
    }

    // Starts the process without waiting for its first frame.
    bool launch()
    {
        if (isRunning())
            return false;
        m_process.setProcessEnvironment(env);
        m_process.setProgram(m_program);
        m_process.setArguments({"--store", storePath()});
        m_process.setStandardOutputFile(path("stdout"), QIODevice::Append);
        m_process.setStandardErrorFile(path("stderr"), QIODevice::Append);
        const pid_t parent = ::getpid();
        m_process.setChildProcessModifier([parent] {
            // A test killed by its time limit must not leave its boxes' programs running. SIGTERM lets
            // the program end as systemd would end it, so its port's lock file goes with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
        });
        m_process.start();
        return m_process.waitForStarted();
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    // SIGTERM, as systemd stops it; SIGKILL when it has not ended in time.
    bool stop(int timeoutMs = 10000)
    {
        if (!isRunning())
            return true;
        m_process.terminate();
        const bool ended = m_process.waitForFinished(timeoutMs);
        if (!ended)
            kill();
        replayWire();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void kill()
    {
        if (!isRunning())
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

    // The shell's request through sorvikd's own client, which finds this instance by the home's runtime
    // folder: exit code, standard output.
    std::pair<int, QString> request(const QStringList& arguments) const
    {
        QProcess client;
        QProcessEnvironment clientEnv = env;
        clientEnv.remove("LD_PRELOAD");
        clientEnv.remove("SORVIK_PTYLINES_WIRE");
        client.setProcessEnvironment(clientEnv);
        client.start(m_program, arguments);
        const ProcessResult r = finishProcess(client, 30000);
        return {r.exitCode, r.out};
    }

    // Plays what reached the wire since the last call into the box; every latch whose relays differ from
    // the one before goes into the history. Returns whether the relays changed.
    bool replayWire()
    {
        m_pty.read(0); // the latch characters, so that the pty never fills
        const auto events = readWireEvents(path("wire"), m_wireRead);
        if (!events)
            return false;
        bool changed = false;
        for (const PtyLineEvent& e : *events) {
            playOnBox(m_box, e);
            if (e.what == PtyLineTx && (m_history.empty() || m_history.back() != m_box.relays())) {
                m_history.push_back(m_box.relays());
                changed = true;
            }
        }
        return changed;
    }
    const BoxSimulator& box() const { return m_box; }
    std::uint8_t relays() { return (replayWire(), m_box.relays()); }
    // How often relay k (1..8) changed since the first frame.
    int relayChanges(int k)
    {
        replayWire();
        int changes = 0;
        for (size_t i = 1; i < m_history.size(); ++i)
            changes += ((m_history[i] ^ m_history[i - 1]) >> (k - 1)) & 1;
        return changes;
    }

    // Waits until the box has latched the relays.
    bool relaysBecome(std::uint8_t relays, int timeoutMs = 5000)
    {
        return waitUntil([&] { return (replayWire(), m_box.latches > 0 && m_box.relays() == relays); }, timeoutMs);
    }

    QString err() const
    {
        QFile file(path("stderr"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Turns of the event loop until ready() holds; false when the process ended first or time ran out.
    template <class Ready> bool waitUntil(Ready ready, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            replayWire();
            if (ready())
                return true;
            if (!isRunning() || waited.elapsed() >= timeoutMs)
                return false;
            QTest::qWait(10);
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

private:
    QString m_program;
    QTemporaryDir m_root;
    PseudoTerminal m_pty;
    BoxSimulator m_box;
    QProcess m_process;
    qint64 m_wireRead = 0;
    std::vector<std::uint8_t> m_history;
};
