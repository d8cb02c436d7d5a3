// sorvikd as a real process on a pseudo-terminal: the shim gives the pty a UART's modem lines and writes
// every line change and byte to a file, which drives the box model here. systemd's side channel is a
// real datagram socket named in NOTIFY_SOCKET.
#include "BoxSimulator.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "PrivateHome.h"
#include "ProcessResult.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "WireBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

struct Notification {
    qint64 atMs;
    QString text;
};

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_clock.start();
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    // Every datagram so far, with the time it was read.
    const QList<Notification>& read()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
            m_got.append({m_clock.elapsed(), QString::fromUtf8(buffer, int(n))});
        return m_got;
    }
    // Waits for a datagram that holds the line.
    bool waitFor(const QString& line, int timeoutMs = 15000)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (const Notification& n : read())
                if (n.text.split('\n').contains(line))
                    return true;
            if (waited.elapsed() >= timeoutMs)
                return false;
            QTest::qWait(10);
        }
    }
    // Reads as they come for a while, so that each datagram gets the time it arrived.
    void listen(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            read();
            QTest::qWait(5);
        }
    }
    QStringList lines(const QString& prefix)
    {
        QStringList found;
        for (const Notification& n : read())
            for (const QString& l : n.text.split('\n'))
                if (l.startsWith(prefix))
                    found << l;
        return found;
    }

private:
    QString m_path;
    int m_fd = -1;
    QElapsedTimer m_clock;
    QList<Notification> m_got;
};

using Result = ProcessResult;

// One sorvikd in a home of its own: its store names the pty as Com1 and the other ports as missing.
struct DaemonHome {
    QTemporaryDir root;
    PseudoTerminal pty;
    BoxSimulator box;
    qint64 wireRead = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess daemon;
    std::unique_ptr<NotifySocket> notify;

    DaemonHome()
    {
        makePrivateHome(root, env, {"run", "config", "data", "state"});
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_PRELOAD", SORVIK_PTYLINES);
        env.insert("SORVIK_PTYLINES_WIRE", path("wire"));
        env.remove("NOTIFY_SOCKET");
        env.remove("WATCHDOG_USEC");
        env.remove("WATCHDOG_PID");
        env.remove("RUNTIME_DIRECTORY");
        env.remove("CREDENTIALS_DIRECTORY");
        env.insert("SORVIK_SYSTEM_RUNTIME_DIR", path("no-system-service"));
        box.setLinesAtOpen(BoxSimulator::LinesAtOpen::Untouched); // the wire holds the OS's raise itself
        box.setPortNumber(1);
        mapPorts();
    }
    ~DaemonHome() { kill(); }

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString storePath() const { return path("state/Sorvik.conf"); }

    // Nothing of the program's own but the ports: its first run. The pty is port boxPort.
    void mapPorts(int boxPort = 1)
    {
        QSettings store(storePath(), QSettings::IniFormat);
        for (int n = 1; n <= 4; ++n)
            store.setValue(QStringLiteral("Pordid/Com%1").arg(n),
                           n == boxPort ? pty.slavePath() : path(QStringLiteral("no-port-%1").arg(n)));
    }
    void store(const QString& key, const QString& value)
    {
        QSettings(storePath(), QSettings::IniFormat).setValue(key, value);
    }
    // What it wrote on stderr so far.
    QString err()
    {
        m_err += QString::fromUtf8(daemon.readAllStandardError());
        return m_err;
    }
    QString m_err;
    QString stored(const QString& key) const
    {
        return QSettings(storePath(), QSettings::IniFormat).value(key).toString();
    }

    void useNotifySocket(qint64 watchdogUsec = 0)
    {
        notify = std::make_unique<NotifySocket>(path("notify"));
        env.insert("NOTIFY_SOCKET", path("notify"));
        if (watchdogUsec > 0)
            env.insert("WATCHDOG_USEC", QString::number(watchdogUsec));
    }

    // sorvikd on the store of this home, or another program.
    bool start() { return start(SORVIKD_EXE, {"--store", storePath()}); }
    bool start(const QString& program, const QStringList& arguments)
    {
        daemon.setProcessEnvironment(env);
        daemon.setProgram(program);
        daemon.setArguments(arguments);
        daemon.start();
        if (!daemon.waitForStarted())
            return false;
        for (int i = 0; i < 600; ++i) {
            if (daemon.state() != QProcess::Running)
                return false;
            if (request({"--status"}).exitCode == 0)
                return true;
            QTest::qWait(25);
        }
        return false;
    }
    void kill()
    {
        if (daemon.state() == QProcess::NotRunning)
            return;
        daemon.kill();
        daemon.waitForFinished();
    }

    Result runProgram(const QString& program, const QStringList& arguments, QProcessEnvironment environment) const
    {
        QProcess p;
        environment.remove("LD_PRELOAD");
        p.setProcessEnvironment(environment);
        p.start(program, arguments);
        return finishProcess(p, 30000);
    }
    // The shell's request, through sorvikd's own client (on a machine without the window program).
    Result request(const QStringList& arguments) const { return runProgram(SORVIKD_EXE, arguments, env); }

    // Plays what reached the wire since the last call into the box.
    void replayWire()
    {
        pty.read(0); // the latch characters, so that the pty never fills
        if (const auto events = readWireEvents(path("wire"), wireRead))
            for (const PtyLineEvent& e : *events)
                playOnBox(box, e);
    }
    // Waits until the box has latched later frames and shows the relays.
    bool relaysBecome(std::uint8_t relays, int timeoutMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            replayWire();
            if (box.latches > 0 && box.relays() == relays)
                return true;
            QTest::qWait(20);
        } while (waited.elapsed() < timeoutMs);
        return false;
    }
};

} // namespace

class TestSorvikd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstRunAsksNothingAndSendsFrames();
    void shellRequestsReachTheBox();
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
    void watchdogAtThePromisedRate_data();
    void watchdogAtThePromisedRate();
    void oneOwnerOfTheBox_data();
    void oneOwnerOfTheBox();
    void systemServiceSocketIsItsGroups();
    void portProblemsAreLogged();
    void stopDoesNotWaitForMail();
    void mqttCommandsReachTheBox_data();
    void mqttCommandsReachTheBox();
};

void TestSorvikd::firstRunAsksNothingAndSendsFrames()
{
    DaemonHome h;
    h.useNotifySocket();
    QVERIFY(h.notify->isValid());
    QVERIFY(!QFile::exists(h.path("state/sorvik.log")));
    QVERIFY(h.start());
    QVERIFY(h.notify->waitFor("READY=1"));
    // READY comes after the first frame: the box has latched by then
    h.replayWire();
    QVERIFY(h.box.latches >= 1);
    QCOMPARE(h.box.relays(), 0);
    QCOMPARE(h.notify->lines("STATUS=").value(0),
             QStringLiteral("STATUS=8 väljundit, port %1, post väljas").arg(h.pty.slavePath()));
    // the store completed with its defaults, the mapping kept
    QCOMPARE(h.stored(QString::fromUtf8("Seaded/Järjestikport")), "1");
    QCOMPARE(h.stored(QString::fromUtf8("KlahviNimi/KlahviNimi 1")).trimmed(), "Väljund 1");
    QCOMPARE(h.stored("Pordid/Com1"), h.pty.slavePath());
    QVERIFY(QFileInfo(h.path("config/Sorvik")).exists() == false); // --store: nothing in the user's store
    QVERIFY(h.relaysBecome(0));
    QCOMPARE(h.daemon.state(), QProcess::Running);
    h.daemon.terminate();
    QVERIFY(h.daemon.waitForFinished(5000));
    const QString err = h.err();
    // the window program's message box is a notice line for the journal
    QVERIFY2(err.contains(QString::fromUtf8("<6>Sorviku info: Sorvik täiendas programmi seadeid")), qPrintable(err));
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(QRegularExpression("^<[0-7]>").match(line).hasMatch(), qPrintable(line));
}

void TestSorvikd::shellRequestsReachTheBox()
{
    DaemonHome h;
    QVERIFY(h.start());
    QVERIFY(h.relaysBecome(0));

    QCOMPARE(h.request({"--on", "3"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b0000'0100));
    QCOMPARE(h.request({"--on", "5", "--on", "8"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b1001'0100));
    const Result status = h.request({"--status"});
    QCOMPARE(status.exitCode, 0);
    const QStringList lines = status.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[2].startsWith(QString::fromUtf8("3\tsees\tkäsitsi")));
    QVERIFY(lines[3].startsWith(QString::fromUtf8("4\tväljas")));
    QCOMPARE(h.request({"--off", "3"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b1001'0000));
    QCOMPARE(h.request({"--all-off"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0));

    const Result show = h.request({"--show"});
    QCOMPARE(show.exitCode, 1);
    QVERIFY2(show.err.contains("sorvikd"), qPrintable(show.err));
#ifdef SORVIK_EXE
    // the window program's binary reaches it just the same
    QCOMPARE(h.runProgram(SORVIK_EXE, {"--on", "2"}, h.env).exitCode, 0);
    QVERIFY(h.relaysBecome(0b0000'0010));
#endif
}

void TestSorvikd::endsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestSorvikd::endsCleanlyOnSignal()
{
    QFETCH(int, signal);
    DaemonHome h;
    h.useNotifySocket(5'000'000);
    QVERIFY(h.start());
    QCOMPARE(h.request({"--on", "2"}).exitCode, 0);
    QCOMPARE(h.request({"--on", "7"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b0100'0010));
    // at once, before a tick could save the last switch
    QCOMPARE(h.request({"--off", "7"}).exitCode, 0);
    ::kill(pid_t(h.daemon.processId()), signal);
    QElapsedTimer ending;
    ending.start();
    QVERIFY(h.daemon.waitForFinished(10000));
    const qint64 tookMs = ending.elapsed();
    QCOMPARE(h.daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(h.daemon.exitCode(), 0);
    QVERIFY2(tookMs < 2000, qPrintable(QString::number(tookMs)));
    QVERIFY(h.notify->waitFor("STOPPING=1", 0));
    QCOMPARE(h.stored(QString::fromUtf8("Väljundid/Väljundid 2")), "1");
    QCOMPARE(h.stored(QString::fromUtf8("Väljundid/Väljundid 7")), "0");
    // the port was closed: the wire's last event
    h.replayWire();
    QCOMPARE(h.box.relays(), 0b0000'0010);
    QVERIFY(!h.box.isOpen());
    const QString err = h.err();
    QVERIFY2(err.contains(QStringLiteral("<6>sorvikd: %1: lõpetan").arg(signal == SIGINT ? "SIGINT" : "SIGTERM")),
             qPrintable(err));
    // the socket is gone with it
    QCOMPARE(h.request({"--status"}).exitCode, 1);
}

void TestSorvikd::watchdogAtThePromisedRate_data()
{
    QTest::addColumn<bool>("ours");
    QTest::newRow("asked of sorvikd") << true;
    QTest::newRow("asked of another process") << false;
}

void TestSorvikd::watchdogAtThePromisedRate()
{
    QFETCH(bool, ours);
    constexpr qint64 watchdogUsec = 1'500'000;
    DaemonHome h;
    h.useNotifySocket(watchdogUsec);
    if (!ours)
        h.env.insert("WATCHDOG_PID", QString::number(::getpid()));
    QVERIFY(h.start());
    QVERIFY(h.notify->waitFor("READY=1"));
    h.notify->listen(4500);
    QList<qint64> pings;
    for (const Notification& n : h.notify->read())
        if (n.text.split('\n').contains("WATCHDOG=1"))
            pings << n.atMs;
    if (!ours) {
        QVERIFY(pings.isEmpty());
        return;
    }
    // at least twice per interval: no gap between keep-alives longer than half of it
    QVERIFY2(pings.size() >= 6, qPrintable(QString::number(pings.size())));
    for (int i = 1; i < pings.size(); ++i)
        QVERIFY2(pings[i] - pings[i - 1] <= watchdogUsec / 2000,
                 qPrintable(QStringLiteral("%1 ms").arg(pings[i] - pings[i - 1])));
}

void TestSorvikd::oneOwnerOfTheBox_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("named");
    QTest::newRow("sorvikd, then sorvikd") << SORVIKD_EXE << SORVIKD_EXE << "teenus sorvikd (protsess %1)";
#ifdef SORVIK_EXE
    QTest::newRow("sorvikd, then the window program") << SORVIKD_EXE << SORVIK_EXE << "teenus sorvikd (protsess %1)";
    QTest::newRow("the window program, then sorvikd")
        << SORVIK_EXE << SORVIKD_EXE << "Sorviku aknaga programm sorvik (protsess %1)";
#endif
}

void TestSorvikd::oneOwnerOfTheBox()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, named);
    DaemonHome h;
    // both on the user's own store, where the window program keeps it; a first run of sorvikd completes
    // it, so that the window program has no first-run notice to show
    QDir().mkpath(h.path("config/Sorvik"));
    QVERIFY(QFile::rename(h.storePath(), h.path("config/Sorvik/Sorvik.conf")));
    QVERIFY(h.start(SORVIKD_EXE, {}));
    if (first != SORVIKD_EXE) {
        h.daemon.terminate();
        QVERIFY(h.daemon.waitForFinished(5000));
        QVERIFY(h.start(first, {}));
    }
    const Result refused = h.runProgram(second, {}, h.env);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(named.arg(h.daemon.processId())), qPrintable(refused.err));
    // the first one still owns the box and answers
    QCOMPARE(h.daemon.state(), QProcess::Running);
    QCOMPARE(h.request({"--on", "4"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b0000'1000));
}

// The system service's socket is open to its group: a member may ask, anyone else may not.
void TestSorvikd::systemServiceSocketIsItsGroups()
{
    if (::geteuid() != 0)
        QSKIP("needs root to ask as other users");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    DaemonHome h;
    // the service manager's RuntimeDirectory=, RuntimeDirectoryMode=0750 under a path anyone may pass
    QTemporaryDir open(QStringLiteral("/tmp/sorvik-run-XXXXXX"));
    QVERIFY(QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                   QFileDevice::ExeOther));
    const QString runtime = open.filePath("sorvik");
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    h.env.insert("RUNTIME_DIRECTORY", runtime);
    h.env.insert("SORVIK_SYSTEM_RUNTIME_DIR", runtime);
    QVERIFY(h.start());
    struct stat socket {};
    QCOMPARE(::stat(QFile::encodeName(runtime + "/sorvik.socket").constData(), &socket), 0);
    // Qt gives the socket rwx: what counts is read and write, for the owner and the group only
    QCOMPARE(socket.st_mode & 0666, mode_t(0660));

    // another user, with and without the socket's group: the client looks in its own runtime folder
    // first, finds no Sorvik there, and turns to the system service
    QTemporaryDir ownRuntime(QStringLiteral("/tmp/sorvik-own-XXXXXX"));
    QCOMPARE(::chown(QFile::encodeName(ownRuntime.path()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QProcessEnvironment asNobody = h.env;
    asNobody.insert("XDG_RUNTIME_DIR", ownRuntime.path());
    asNobody.insert("HOME", ownRuntime.path());
    const auto askAs = [&](gid_t group) {
        return h.runProgram("setpriv",
                            {QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(group),
                             "--clear-groups", SORVIKD_EXE, "--status"},
                            asNobody);
    };
    const Result member = askAs(socket.st_gid);
    QCOMPARE(member.exitCode, 0);
    QCOMPARE(member.out.split('\n', Qt::SkipEmptyParts).size(), 8);
    const Result stranger = askAs(nobody->pw_gid);
    QCOMPARE(stranger.exitCode, 1);
    QVERIFY(stranger.out.isEmpty());
}

// No window shows the port's number or its red colour: the journal says it.
void TestSorvikd::portProblemsAreLogged()
{
    DaemonHome h;
    // the box through a link of the test's own: once pulled out, another test's new pty may take the
    // freed /dev/pts number, but never this name
    const QString device = h.path("box-port");
    QVERIFY(QFile::link(h.pty.slavePath(), device));
    h.mapPorts(2);
    h.store("Pordid/Com2", device);
    h.useNotifySocket();
    QVERIFY(h.start());
    QVERIFY(h.notify->waitFor("READY=1"));
    // told once, with the reason
    const QString fallback = "<4>Sorvik: Port 1 (" + h.path("no-port-1") +
                             QString::fromUtf8(") ei avanenud: seadet ei ole. Selle käivituse ajal juhitakse releesid "
                                               "pordi 2 kaudu.");
    QTRY_VERIFY2(h.err().contains(fallback), qPrintable(h.err()));
    QCOMPARE(h.err().count("ei avanenud"), 1);
    QVERIFY2(h.relaysBecome(0), qPrintable(h.err()));
    QCOMPARE(h.request({"--on", "6"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b0010'0000));

    // the adapter pulled out: one line, and the state line says it
    QVERIFY(QFile::remove(device));
    h.pty.closeMaster();
    QTRY_VERIFY2(h.err().contains(QStringLiteral("<4>sorvikd: Releed ei saa juhtida: %1").arg(device)),
                 qPrintable(h.err()));
    QTRY_VERIFY(!h.notify->lines("STATUS=").isEmpty() &&
                h.notify->lines("STATUS=").constLast().startsWith(
                    QStringLiteral("STATUS=8 väljundit, port %1 ei tööta").arg(device)));
    // told once per change, not at each of the 100 failing frames a second
    QTest::qWait(500);
    QStringList problems;
    for (const QString& line : h.err().split('\n'))
        if (line.startsWith(QString::fromUtf8("<4>sorvikd: Releed ei saa juhtida")))
            problems << line;
    QVERIFY2(problems.size() <= 2 && problems.removeDuplicates() == 0, qPrintable(problems.join('\n')));
}

// SIGTERM while the mail watcher waits for a server that accepted and never greets: the end comes within
// 2 s all the same, with the states saved.
void TestSorvikd::stopDoesNotWaitForMail()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            held << s;
    });
    DaemonHome h;
    QFile password(h.path("password"));
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write("salajane\n");
    password.close();
    QVERIFY(password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    h.store(QString::fromUtf8("Seaded/MailEnabled"), "1");
    for (const auto& [key, value] :
         QList<std::pair<QString, QString>>{{"ImapHost", "127.0.0.1"},
                                            {"ImapPort", QString::number(silent.serverPort())},
                                            {"ImapSecurity", "2"},
                                            {"SmtpHost", "127.0.0.1"},
                                            {"SmtpPort", QString::number(silent.serverPort())},
                                            {"SmtpSecurity", "2"},
                                            {"User", "releed"},
                                            {"FromAddress", "releed@example.net"},
                                            {"Idle", "1"},
                                            {"PasswordFile", password.fileName()}})
        h.store("Postikonto/" + key, value);
    QVERIFY(h.start());
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000);
    QCOMPARE(h.request({"--on", "1"}).exitCode, 0);
    QVERIFY(h.relaysBecome(0b0000'0001));

    ::kill(pid_t(h.daemon.processId()), SIGTERM);
    QElapsedTimer ending;
    ending.start();
    QVERIFY(h.daemon.waitForFinished(10000));
    QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(h.daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(h.daemon.exitCode(), 0);
    QCOMPARE(h.stored(QString::fromUtf8("Väljundid/Väljundid 1")), "1");
    QVERIFY2(!h.err().contains("salajane"), qPrintable(h.err()));
    qDeleteAll(held);
}

void TestSorvikd::mqttCommandsReachTheBox_data()
{
    QTest::addColumn<bool>("credential"); // else a private password file named in the store
    QTest::newRow("password file") << false;
    QTest::newRow("systemd credential") << true;
}

void TestSorvikd::mqttCommandsReachTheBox()
{
    QFETCH(bool, credential);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    DaemonHome h;
    h.store("MQTT/Enabled", "1");
    h.store("MQTT/Host", "127.0.0.1");
    h.store("MQTT/Port", QString::number(broker.port));
    h.store("MQTT/User", broker.user);
    h.store("MQTT/BaseTopic", "maja/relee");
    const QString secret = credential ? h.path("credentials/sorvik-mqtt-password") : h.path("mqtt-password");
    QVERIFY(QDir().mkpath(QFileInfo(secret).absolutePath()));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(broker.password.toUtf8() + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    if (credential)
        h.env.insert("CREDENTIALS_DIRECTORY", h.path("credentials"));
    else
        h.store("MQTT/PasswordFile", secret);
    QVERIFY(h.start());
    MqttProbe ha;
    QVERIFY(ha.connect(broker.port, broker.user, broker.password));
    ha.subscribe("maja/relee/status");
    QTRY_COMPARE_WITH_TIMEOUT(ha.last("maja/relee/status"), QByteArray("online"), 10000);
    ha.publish("maja/relee/output/2/set", "ON");
    QVERIFY2(h.relaysBecome(0b0000'0010), qPrintable(h.err()));
    ha.subscribe("maja/relee/output/2/state");
    QTRY_COMPARE(ha.last("maja/relee/output/2/state"), QByteArray("ON"));
    // discovered, and unavailable once it has ended
    ha.subscribe("homeassistant/#");
    QVERIFY(ha.messages().size() >= 9);
    h.daemon.terminate();
    QVERIFY(h.daemon.waitForFinished(5000));
    QTRY_COMPARE(ha.last("maja/relee/status"), QByteArray("offline"));
    QVERIFY2(!h.err().contains("MQTT"), qPrintable(h.err()));
    // the password never went into the store
    QFile store(h.storePath());
    QVERIFY(store.open(QIODevice::ReadOnly));
    QVERIFY(!store.readAll().contains(broker.password.toUtf8()));
}

QTEST_GUILESS_MAIN(TestSorvikd)
#include "tst_sorvikd.moc"
