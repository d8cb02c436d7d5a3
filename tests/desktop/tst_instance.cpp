// The program itself, started as separate processes: command line, one instance per user, requests to
// the running program, and the log moved at start-up.
#include "SorvikProcess.h"

#include <csignal>

class TestInstance : public QObject {
    Q_OBJECT

private slots:
    void informationNeedsNoDisplay_data();
    void informationNeedsNoDisplay();
    void usageErrors_data();
    void usageErrors();
    void requestsWithoutRunningProgram_data();
    void requestsWithoutRunningProgram();
    void secondStartLeavesOneProgram_data();
    void secondStartLeavesOneProgram();
    void staleLockNeverBlocks();
    void lockOfAReusedProcessNumber();
    void switchingFromTheShell();
    void allOffFromTheShell();
    void signalsEndAsLoepp_data();
    void signalsEndAsLoepp();
    void logMovedAtStartUp_data();
    void logMovedAtStartUp();
};

void TestInstance::informationNeedsNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start");
    QTest::newRow("--help") << QStringList{"--help"} << "Kasutus: sorvik";
    QTest::newRow("-h") << QStringList{"-h"} << "Kasutus: sorvik";
    QTest::newRow("--version") << QStringList{"--version"} << "sorvik " SORVIK_VERSION "\n";
    QTest::newRow("-v") << QStringList{"-v"} << "sorvik " SORVIK_VERSION "\n";
    QTest::newRow("help wins") << QStringList{"--status", "--help"} << "Kasutus: sorvik";
}

void TestInstance::informationNeedsNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    SorvikHome home;
    // A window would need a display: the xcb platform without one aborts the program.
    home.env.insert("QT_QPA_PLATFORM", "xcb");
    home.env.remove("DISPLAY");
    home.env.remove("WAYLAND_DISPLAY");
    const SorvikHome::Result r = home.run(arguments);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(start), qPrintable(r.out));
    QCOMPARE(r.err, QString());
    QVERIFY(!QFile::exists(home.storePath()));
}

void TestInstance::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << QStringList{"--bogus"} << "tundmatu valik \"--bogus\"";
    QTest::newRow("output 9") << QStringList{"--on", "9"} << "väljundi number peab olema 1 kuni 8, mitte \"9\"";
    QTest::newRow("output 0") << QStringList{"--off", "0"} << "väljundi number peab olema 1 kuni 8, mitte \"0\"";
    QTest::newRow("not a number") << QStringList{"--on=kolm"} << "mitte \"kolm\"";
    QTest::newRow("no value") << QStringList{"--on"} << "valikule \"--on\" puudub väärtus";
    QTest::newRow("positional") << QStringList{"3"} << "tundmatu argument \"3\"";
    QTest::newRow("minimized and request") << QStringList{"--minimized", "--status"} << "--minimized";
}

void TestInstance::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    SorvikHome home;
    const SorvikHome::Result r = home.run(arguments);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith("sorvik: ") && r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.err.endsWith("Vaata: sorvik --help\n"));
    QVERIFY(!QFile::exists(home.storePath()));
}

void TestInstance::requestsWithoutRunningProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--show") << QStringList{"--show"};
    QTest::newRow("--status") << QStringList{"--status"};
    QTest::newRow("--on") << QStringList{"--on", "2"};
    QTest::newRow("--off") << QStringList{"--off", "2"};
    QTest::newRow("--all-off") << QStringList{"--all-off"};
}

void TestInstance::requestsWithoutRunningProgram()
{
    QFETCH(QStringList, arguments);
    SorvikHome home;
    home.prepareStore();
    const QByteArray storeBefore = [&] {
        QFile f(home.storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const SorvikHome::Result r = home.run(arguments);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QString("Sorvik ei tööta.\n"));
    QFile f(home.storePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), storeBefore);
    QVERIFY(!QFile::exists(home.lockPath()));
}

void TestInstance::secondStartLeavesOneProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << QStringList{};
    QTest::newRow("--minimized") << QStringList{"--minimized"};
    QTest::newRow("Qt's own option") << QStringList{"-platform", "offscreen"};
}

void TestInstance::secondStartLeavesOneProgram()
{
    QFETCH(QStringList, arguments);
    SorvikHome home;
    home.prepareStore();
    QProcess first;
    QVERIFY(home.start(first));

    const SorvikHome::Result second = home.run(arguments);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.err, QString());
    QCOMPARE(first.state(), QProcess::Running);
    const SorvikHome::Result status = home.run({"--status"});
    QCOMPARE(status.exitCode, 0);

    // The lock names the first program.
    qint64 pid = 0;
    QString host, app;
    QVERIFY(QLockFile(home.lockPath()).getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, first.processId());
    SorvikHome::stop(first);
}

void TestInstance::staleLockNeverBlocks()
{
    SorvikHome home;
    home.prepareStore();
    QProcess killed;
    QVERIFY(home.start(killed));
    killed.kill(); // SIGKILL: no chance to remove the lock or the socket
    QVERIFY(killed.waitForFinished());
    QVERIFY(QFile::exists(home.lockPath()));
    QVERIFY(QFile::exists(home.socketPath()));
    QCOMPARE(home.run({"--status"}).err, QString("Sorvik ei tööta.\n"));

    QProcess next;
    // Qt's own options reach QApplication.
    home.env.insert("QT_QPA_PLATFORM", "xcb");
    home.env.remove("DISPLAY");
    QVERIFY(home.start(next, {"-platform", "offscreen"}));
    qint64 pid = 0;
    QString host, app;
    QVERIFY(QLockFile(home.lockPath()).getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, next.processId());
    QCOMPARE(home.run({}).exitCode, 0);
    QCOMPARE(next.state(), QProcess::Running);
    SorvikHome::stop(next);
}

void TestInstance::lockOfAReusedProcessNumber()
{
    SorvikHome home;
    home.prepareStore();
    // A lock from before a reboot whose number now belongs to a live program of another name: this test.
    QFile lock(home.lockPath());
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nsorvik\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    const SorvikHome::Result r = home.run({"--status"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QString("Sorvik ei tööta.\n"));

    QProcess program;
    QVERIFY(home.start(program));
    qint64 pid = 0;
    QString host, app;
    QVERIFY(QLockFile(home.lockPath()).getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, program.processId());
    SorvikHome::stop(program);
}

static QStringList statusLines(const QString& out) { return out.split('\n', Qt::SkipEmptyParts); }

void TestInstance::switchingFromTheShell()
{
    SorvikHome home;
    home.prepareStore();
    QProcess program;
    QVERIFY(home.start(program));

    QCOMPARE(home.run({"--on", "3"}).exitCode, 0);
    // The next tick of the clock saves it, as after a click.
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 3"), QString("1"), 10000);

    const SorvikHome::Result r = home.run({"--on", "1", "--off", "3", "--on=2", "--status"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    const QStringList lines = statusLines(r.out);
    QCOMPARE(lines.size(), 8);
    QVERIFY2(lines[0].startsWith("1\tsees\tkäsitsi\ttaimeriga\tVäljund 1"), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("2\tsees\tkäsitsi\ttaimeriga\tVäljund 2"), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith("3\tväljas\tkäsitsi\ttaimeriga\tVäljund 3"), qPrintable(lines[2]));
    for (int n = 4; n <= 8; ++n)
        QVERIFY(lines[n - 1].startsWith(QString("%1\tväljas\t").arg(n)));
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 2"), QString("1"), 10000);
    QCOMPARE(home.stored("Väljundid", "Väljundid 3"), QString("0"));

    // Showing the window answers with nothing to print.
    const SorvikHome::Result shown = home.run({"--show"});
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(shown.out, QString());
    SorvikHome::stop(program);
}

void TestInstance::allOffFromTheShell()
{
    SorvikHome home;
    home.prepareStore({{"MailEnabled", "1"}});
    QProcess program;
    QVERIFY(home.start(program));
    QCOMPARE(home.run({"--on", "4", "--on", "8"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 8"), QString("1"), 10000);

    const SorvikHome::Result r = home.run({"--all-off", "--status"});
    QCOMPARE(r.exitCode, 0);
    for (const QString& line : statusLines(r.out))
        QVERIFY2(line.contains("\tväljas\tkäsitsi\t"), qPrintable(line));
    // Like the STOP button, it takes mail control off at once.
    QCOMPARE(home.stored("Seaded", "MailEnabled"), QString("0"));
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 8"), QString("0"), 10000);
    QCOMPARE(home.stored("Väljundid", "Väljundid 4"), QString("0"));
    SorvikHome::stop(program);
}

void TestInstance::logMovedAtStartUp_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("current"); // empty: no log at the new place
    QTest::addColumn<QByteArray>("expected");
    const QByteArray a = "12-21-2003; 12:00:00; Mailiseanss algas\r\n";
    const QByteArray b = "12-22-2003; 08:00:00; Mailiseanss algas\r\n";
    QTest::newRow("only the old") << a << QByteArray() << a;
    QTest::newRow("both") << b << a << a + b;
}

void TestInstance::logMovedAtStartUp()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, expected);
    SorvikHome home;
    home.prepareStore();
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(home.oldLogPath(), old));
    if (!current.isEmpty())
        QVERIFY(write(home.logPath(), current));

    QProcess program;
    QVERIFY(home.start(program));
    QFile log(home.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), expected);
    QVERIFY(!QFile::exists(home.oldLogPath()));
    QVERIFY(!QFileInfo::exists(QFileInfo(home.oldLogPath()).absolutePath()));
    SorvikHome::stop(program);
}

void TestInstance::signalsEndAsLoepp_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (systemd, the session manager)") << SIGTERM;
    QTest::newRow("SIGHUP (the session's end)") << SIGHUP;
    QTest::newRow("SIGINT (Ctrl-C)") << SIGINT;
}

// A signal ends the program as "Lõpp" does: the hand switch that took output 3 off the clock is stored
// as such, and the lock and the socket are gone.
void TestInstance::signalsEndAsLoepp()
{
    QFETCH(int, signal);
    SorvikHome home;
    home.prepareStore();
    {
        QSettings store(home.storePath(), QSettings::IniFormat);
        store.setValue("Juhtimine/Juhtimine 3", "1");
    }
    QProcess program;
    QVERIFY(home.start(program));
    QCOMPARE(home.run({"--on", "3"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 3"), QString("1"), 10000);
    QCOMPARE(home.stored("Juhtimine", "Juhtimine 3"), QString("1")); // the control modes wait for the end

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(home.stored("Juhtimine", "Juhtimine 3"), QString("0"));
    QCOMPARE(home.stored("Väljundid", "Väljundid 3"), QString("1"));
    QVERIFY(!QFile::exists(home.lockPath()));
    QVERIFY(!QFile::exists(home.socketPath()));
}

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
