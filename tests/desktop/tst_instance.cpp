// The program itself, started as separate processes: command line, one instance per user, requests to
// the running program, and the log moved at start-up.
#include "SingleInstance.h"
#include "SorvikProcess.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Clients that connect and never write a byte, as a local flood makes them.
struct Flood {
    // Descriptors of the connections held open. The struct owns them, and release() is the one
    // place that closes those stored here.
    std::vector<int> fds;
    // The connections end with the scope, also when a failed QCOMPARE or QVERIFY returns from the
    // test early.
    ~Flood() { release(); }
    // Connects until count clients are held or ms milliseconds have passed, whichever comes first.
    // The caller is not told how many it got, so a test that needs a number must look at
    // fds.size().
    void open(const QString& path, int count, int ms)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // At most one byte less than the array is copied. The address was zeroed above, so the
        // path stays terminated however long the name is.
        std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
        QElapsedTimer since;
        since.start();
        while (int(fds.size()) < count && since.elapsed() < ms) {
            // Non-blocking, so that a full queue at the server gives an error instead of holding
            // up the test. Close-on-exec, so that the programs started during the flood do not
            // inherit these clients and keep them open after release().
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // This process has no descriptor left for another client. Those already open are kept
            // as the flood.
            if (fd < 0)
                return;
            // A local socket connects at once or fails at once. When the server's queue is full
            // the attempt fails, the descriptor is closed, and the pause of 1 ms lets the server
            // accept some before the next try.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fds.push_back(fd);
                continue;
            }
            ::close(fd);
            QThread::msleep(1);
        }
    }
    void release()
    {
        for (int fd : fds)
            ::close(fd);
        // Emptying the list makes a second release() harmless. Without it the destructor would
        // close the same numbers again, and by then they might belong to other files.
        fds.clear();
    }
};

// The soft limit of a running program; the hard one stays, so that it can be raised again.
bool limitFiles(qint64 pid, rlim_t files)
{
    rlimit limit{};
    // Passing no new limit makes prlimit only read. A value above the hard limit is turned down
    // here, before anything has been changed.
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit) != 0 || files > limit.rlim_max)
        return false;
    // Only the soft limit changes and the hard one is written back as read. A process without
    // privileges may raise the soft limit again up to the hard one, but could not undo a lowered
    // hard limit.
    limit.rlim_cur = files;
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// Counts the entries of the process's fd folder in /proc. They are links, and those of sockets and
// pipes point to no real path, so QDir::System is needed for QDir to list them. A folder that
// cannot be read gives 0.
int openFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Makes the folder and then sets its mode explicitly, because mkpath() leaves the mode to the
// umask. The owner's number serves as the group number too. Giving a folder to another user needs
// root, and without it the function returns false.
bool makeFolder(const QString& path, mode_t mode, uid_t owner = ::geteuid())
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0 &&
           ::chown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

} // namespace

// Each test builds its own SorvikHome, so the store, lock, socket and log of one test are not seen
// by the next. The program is started in the background with start() where a running one is
// needed, and run() then starts a second process and collects its exit code, output and errors. Qt
// Test calls the slot ending in _data first and repeats the test for each row it adds. Results are
// read from outside the program: the streams, the stored values and the files left on disk.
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
    void floodOfIdleClients_data();
    void floodOfIdleClients();
    void tooManyCommands();
    void switchStoredBeforeTheAnswer_data();
    void switchStoredBeforeTheAnswer();
    void oneProgramWhateverTheEnvironment_data();
    void oneProgramWhateverTheEnvironment();
    void refusedFolders_data();
    void refusedFolders();
    void plantedTmpRuntimeFolder();
};

// Long and short forms must give the same start of the output. The last row puts a request before
// --help: the help is printed and the request is not attempted, though no program is running.
void TestInstance::informationNeedsNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start");
    QTest::newRow("--help") << QStringList{"--help"} << "Kasutus: sorvik";
    QTest::newRow("-h") << QStringList{"-h"} << "Kasutus: sorvik";
    // The line break belongs to the expected text, so the version must be followed by the end of
    // the line and not by a longer number.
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
    // The store is not even created: the answer comes before the program touches its settings.
    QVERIFY(!QFile::exists(home.storePath()));
}

// The message column holds only the part that differs; the common start and end are checked in the
// test itself.
void TestInstance::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << QStringList{"--bogus"} << "tundmatu valik \"--bogus\"";
    // 9 and 0 are the nearest numbers outside the range of 1 to 8, one on each side.
    QTest::newRow("output 9") << QStringList{"--on", "9"} << "väljundi number peab olema 1 kuni 8, mitte \"9\"";
    QTest::newRow("output 0") << QStringList{"--off", "0"} << "väljundi number peab olema 1 kuni 8, mitte \"0\"";
    // The value may also be joined with an equals sign. The message then quotes only the value,
    // not the whole argument.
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
    // Exit code 2 stands for a wrong command line. A correct request that finds no running program
    // ends with 1, so scripts can tell the two apart.
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    // Three things are fixed here and on the next line: the program's name in front, the reason in
    // the middle, and the pointer to --help as the last line.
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
    // The bytes of the store before the request. An unreadable file would give an empty array
    // here, but the QVERIFY on opening it again further down would then fail.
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
    // Compared byte for byte, so even rewriting the same values in another order would show.
    QCOMPARE(f.readAll(), storeBefore);
    // A request must not take the lock on its way: a lock left here would look like a running
    // program to the next start.
    QVERIFY(!QFile::exists(home.lockPath()));
}

// The last row carries an option meant for Qt and not for the program. It must not be reported as
// unknown, and the start must still end as a second one.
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

    // run() gives an exit code, so the second process has ended by itself. A second program that
    // stayed open would not get this far.
    const SorvikHome::Result second = home.run(arguments);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.err, QString());
    // The first must survive the second start; the status request after it shows that it also
    // still answers.
    QCOMPARE(first.state(), QProcess::Running);
    const SorvikHome::Result status = home.run({"--status"});
    QCOMPARE(status.exitCode, 0);

    // The lock names the first program.
    qint64 pid = 0;
    QString host, app;
    // getLockInfo() only reads the file. The temporary QLockFile never holds the lock, so its end
    // does not remove the first program's file.
    QVERIFY(QLockFile(home.lockPath()).getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, first.processId());
    SorvikHome::stop(first);
}

// After SIGKILL both the lock and the socket file stay behind. A request must see that nobody
// answers, and a new start must take both over without help from the user.
void TestInstance::staleLockNeverBlocks()
{
    SorvikHome home;
    home.prepareStore();
    QProcess killed;
    QVERIFY(home.start(killed));
    killed.kill(); // SIGKILL: no chance to remove the lock or the socket
    QVERIFY(killed.waitForFinished());
    // Without these two checks the test could pass with nothing left behind, and would then prove
    // nothing about stale files.
    QVERIFY(QFile::exists(home.lockPath()));
    QVERIFY(QFile::exists(home.socketPath()));
    QCOMPARE(home.run({"--status"}).err, QString("Sorvik ei tööta.\n"));

    QProcess next;
    // Qt's own options reach QApplication.
    home.env.insert("QT_QPA_PLATFORM", "xcb");
    home.env.remove("DISPLAY");
    // The environment asks for xcb with no display, which would abort the program. It starts only
    // if -platform offscreen reaches Qt and overrides the variable.
    QVERIFY(home.start(next, {"-platform", "offscreen"}));
    qint64 pid = 0;
    QString host, app;
    QVERIFY(QLockFile(home.lockPath()).getLockInfo(&pid, &host, &app));
    // The lock has been rewritten with the new number, not merely ignored.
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
    // The file is written by hand in the form QLockFile uses: process number, program name and
    // host name, one to a line. For a test running as process 4321 it holds 4321, sorvik and this
    // machine's name. The host has to match, because a process number means something only on its
    // own machine.
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nsorvik\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    // The number belongs to a live process, so checking that alone would take the program as
    // running. The name recorded in the lock is not the name of that process, which gives the lock
    // away as stale.
    const SorvikHome::Result r = home.run({"--status"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QString("Sorvik ei tööta.\n"));

    QProcess program;
    // The same file must not stop a real start either. Afterwards the lock holds the new program's
    // number instead of this test's.
    QVERIFY(home.start(program));
    qint64 pid = 0;
    QString host, app;
    QVERIFY(QLockFile(home.lockPath()).getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, program.processId());
    SorvikHome::stop(program);
}

// The eight output lines. These programs drive no box: the line before them says so.
static QStringList statusLines(const QString& out)
{
    // Each line ends with a line break, so a plain split would leave an empty piece at the end;
    // skipping empty parts drops it.
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty() && lines.first().startsWith("Releed ei saa juhtida"))
        lines.removeFirst();
    return lines;
}

void TestInstance::switchingFromTheShell()
{
    SorvikHome home;
    home.prepareStore();
    QProcess program;
    QVERIFY(home.start(program));

    // Output 3 is switched on and seen as stored first, so that the "0" expected for it at the end
    // can only come from the later --off.
    QCOMPARE(home.run({"--on", "3"}).exitCode, 0);
    // The next tick of the clock saves it, as after a click.
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 3"), QString("1"), 10000);

    // The commands are carried out in the order given, so the status at the end already shows the
    // three switches before it. Both forms of the option, with a space and with an equals sign,
    // are mixed on purpose.
    const SorvikHome::Result r = home.run({"--on", "1", "--off", "3", "--on=2", "--status"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    const QStringList lines = statusLines(r.out);
    QCOMPARE(lines.size(), 8);
    // The fields are separated by tabs: number, state, who controls it, the way it is switched,
    // and the name.
    QVERIFY2(lines[0].startsWith("1\tsees\tkäsitsi\ttaimeriga\tVäljund 1"), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("2\tsees\tkäsitsi\ttaimeriga\tVäljund 2"), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith("3\tväljas\tkäsitsi\ttaimeriga\tVäljund 3"), qPrintable(lines[2]));
    // Outputs 4 to 8 were not named and must still be off. Lines count from 0, so output 4 is at
    // lines[3].
    for (int n = 4; n <= 8; ++n)
        QVERIFY(lines[n - 1].startsWith(QString("%1\tväljas\t").arg(n)));
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 2"), QString("1"), 10000);
    QCOMPARE(home.stored("Väljundid", "Väljundid 3"), QString("0"));

    // Showing the window answers with nothing to print.
    const SorvikHome::Result shown = home.run({"--show"});
    // Success with no output, so a script that calls --show gets nothing to filter.
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(shown.out, QString());
    SorvikHome::stop(program);
}

void TestInstance::allOffFromTheShell()
{
    SorvikHome home;
    // Mail control starts switched on, so that the 0 read after --all-off is a change and not a
    // default.
    home.prepareStore({{"MailEnabled", "1"}});
    QProcess program;
    QVERIFY(home.start(program));
    QCOMPARE(home.run({"--on", "4", "--on", "8"}).exitCode, 0);
    // Waits until the switched-on state is in the store. Otherwise a "0" read later might be the
    // value from before the request.
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 8"), QString("1"), 10000);

    const SorvikHome::Result r = home.run({"--all-off", "--status"});
    QCOMPARE(r.exitCode, 0);
    for (const QString& line : statusLines(r.out))
        QVERIFY2(line.contains("\tväljas\tkäsitsi\t"), qPrintable(line));
    // Like the STOP button, it takes mail control off at once.
    QCOMPARE(home.stored("Seaded", "MailEnabled"), QString("0"));
    // Output 8 was seen as 1 above, so this 0 is new.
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
    // In the second row the old place holds b and the new place a, and a + b is expected. The old
    // bytes go after what is already there; the dates in the entries are not used for sorting.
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
    // Makes the folders on the way and reports a short write as a failure, so a half-written log
    // cannot pass as the starting point.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(home.oldLogPath(), old));
    // An empty value means that no file is made at all, not that an empty one is.
    if (!current.isEmpty())
        QVERIFY(write(home.logPath(), current));

    QProcess program;
    // The log is read right after start() returns, without waiting, so the move must be over by
    // the time the program counts as started.
    QVERIFY(home.start(program));
    QFile log(home.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The whole content is compared, so the start may not add an entry of its own either.
    QCOMPARE(log.readAll(), expected);
    QVERIFY(!QFile::exists(home.oldLogPath()));
    // The folder that held only the old log goes with it.
    QVERIFY(!QFileInfo::exists(QFileInfo(home.oldLogPath()).absolutePath()));
    SorvikHome::stop(program);
}

// The three signals must have the same effect, so the rows differ in the number alone.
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
        // The braces matter: QSettings writes its changes to the file at the latest when it is
        // destroyed, and that has to happen before the program reads the store. The value 1 puts
        // output 3 under the clock.
        QSettings store(home.storePath(), QSettings::IniFormat);
        store.setValue("Juhtimine/Juhtimine 3", "1");
    }
    QProcess program;
    QVERIFY(home.start(program));
    QCOMPARE(home.run({"--on", "3"}).exitCode, 0);
    // The output's state is stored while the program runs, unlike its control mode, which the next
    // check still finds at the old value.
    QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 3"), QString("1"), 10000);
    QCOMPARE(home.stored("Juhtimine", "Juhtimine 3"), QString("1")); // the control modes wait for the end

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(10000));
    // QProcess reports CrashExit for a process that a signal has killed. NormalExit with code 0
    // therefore shows that the signal was caught and the program ended in its own way.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // It was still 1 before the signal, so this 0 was written on the way out.
    QCOMPARE(home.stored("Juhtimine", "Juhtimine 3"), QString("0"));
    QCOMPARE(home.stored("Väljundid", "Väljundid 3"), QString("1"));
    // After SIGKILL both files would still be there, as staleLockNeverBlocks() shows.
    QVERIFY(!QFile::exists(home.lockPath()));
    QVERIFY(!QFile::exists(home.socketPath()));
}

void TestInstance::floodOfIdleClients_data()
{
    QTest::addColumn<int>("spareFiles"); // above those open at start; 0: the usual limit of 1024
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("answersDuringFlood");
    QTest::addColumn<int>("reopenNotices");
    // More clients are attempted than the limit has files, yet a real request must be answered
    // while they are held, and no notice about the socket may appear.
    QTest::newRow("the usual 1024 files") << 0 << 1100 << true << 0;
    // accept() runs out of files at once: the server closes, and must listen again
    QTest::newRow("four files to spare") << 4 << 200 << false << 1;
}

void TestInstance::floodOfIdleClients()
{
    QFETCH(int, spareFiles);
    QFETCH(int, clients);
    QFETCH(bool, answersDuringFlood);
    QFETCH(int, reopenNotices);
    SorvikHome home;
    home.prepareStore();
    QProcess program;
    // The error stream is kept apart, because the notices in it are counted at the end.
    QVERIFY(home.start(program, {}, QProcess::SeparateChannels));
    const qint64 pid = program.processId();
    // The limit is set from what the program has open now: with 20 files open and 4 to spare it
    // becomes 24. A fixed number would depend on how many files Qt opens on the machine at hand.
    QVERIFY(limitFiles(pid, spareFiles > 0 ? rlim_t(openFiles(pid) + spareFiles) : 1024));
    {
        // The inner block sets the length of the flood. Its end closes the clients, and what
        // follows tests the recovery.
        Flood flood;
        // The time limit of 5 seconds matters in the row with four spare files, where the server
        // may stop accepting long before 200 clients are connected.
        flood.open(home.socketPath(), clients, 5000);
        // With only four files to spare an answer during the flood is not promised, so none is
        // asked for.
        if (answersDuringFlood) {
            const SorvikHome::Result r = home.run({"--status"});
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.err, QString());
        }
    }
    // Gives the program room again. The call can succeed only because limitFiles() left the hard
    // limit alone.
    QVERIFY(limitFiles(pid, 4096));
    // The request comes after the flood and must reach the same program without a restart. The
    // status then shows that the switch was really carried out.
    QCOMPARE(home.run({"--on", "6"}).exitCode, 0);
    const SorvikHome::Result r = home.run({"--status"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("6\tsees\t"), qPrintable(r.out));
    SorvikHome::stop(program);
    // Read after stop(), when the program has written all it is going to write.
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // The notice must appear once for the whole flood and not once for each failed accept, or not
    // at all where the socket stayed open.
    QCOMPARE(err.count("käsurea sokkel"), reopenNotices);
}

// A request is a handful of commands; a long one is refused whole, before any of it is carried out.
void TestInstance::tooManyCommands()
{
    SorvikHome home;
    home.prepareStore();
    QProcess program;
    QVERIFY(home.start(program));
    QStringList arguments;
    // Each round adds one command made of two arguments, so the list grows to exactly the allowed
    // number of commands.
    for (int i = 0; i < ControlLimits::maxCommands; ++i)
        arguments << "--on"
                  << "7";
    // A request right at the limit is still accepted, which fixes the limit as inclusive.
    const SorvikHome::Result most = home.run(arguments);
    QCOMPARE(most.exitCode, 0);
    // One command more, and a different one: --off 7 would leave a visible trace if it were
    // carried out.
    arguments << "--off"
              << "7";
    const SorvikHome::Result r = home.run(arguments);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QString("Sorvik võtab ühes päringus vastu kuni 64 käsku; selles oli 65.\n"));
    // Output 7 is still on, so the command that went over the limit did not slip through.
    QVERIFY(home.run({"--status"}).out.contains("7\tsees\t"));
    SorvikHome::stop(program);
}

// In the rows that switch off, output 5 is switched on beforehand. Otherwise the expected "0"
// would be there without the command doing anything.
void TestInstance::switchStoredBeforeTheAnswer_data()
{
    QTest::addColumn<QList<RemoteCommand>>("before"); // stored before the one that counts
    QTest::addColumn<QList<RemoteCommand>>("commands");
    QTest::addColumn<QString>("expected");
    using Kind = RemoteCommand::Kind;
    QTest::newRow("--on 5") << QList<RemoteCommand>{} << QList<RemoteCommand>{{Kind::On, 5}} << "1";
    QTest::newRow("--off 5") << QList<RemoteCommand>{{Kind::On, 5}} << QList<RemoteCommand>{{Kind::Off, 5}} << "0";
    QTest::newRow("--all-off") << QList<RemoteCommand>{{Kind::On, 5}} << QList<RemoteCommand>{{Kind::AllOff, 0}} << "0";
}

// The answer, then SIGKILL at once: the store already says so.
void TestInstance::switchStoredBeforeTheAnswer()
{
    QFETCH(QList<RemoteCommand>, before);
    QFETCH(QList<RemoteCommand>, commands);
    QFETCH(QString, expected);
    SorvikHome home;
    home.prepareStore();
    QProcess program;
    QVERIFY(home.start(program));
    if (!before.isEmpty()) {
        // The state is waited for, so the second request starts from a store known to hold 1.
        QCOMPARE(SingleInstance::send(home.path("run"), before).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(home.stored("Väljundid", "Väljundid 5"), QString("1"), 10000);
    }
    // The request is sent from this process and not through run(). No client process has to end
    // between the answer and the SIGKILL, which leaves the program as little time as possible to
    // save afterwards.
    const RemoteReply reply = SingleInstance::send(home.path("run"), commands);
    ::kill(pid_t(program.processId()), SIGKILL);
    // Checked only after the kill, so that nothing stands between the answer and the signal.
    QCOMPARE(reply.exitCode, 0);
    QVERIFY(program.waitForFinished());
    QCOMPARE(home.stored("Väljundid", "Väljundid 5"), expected);
}

void TestInstance::oneProgramWhateverTheEnvironment_data()
{
    QTest::addColumn<bool>("firstWithRuntimeDir");
    QTest::newRow("the desktop's first, then cron's") << true;
    QTest::newRow("cron's first, then the desktop's") << false;
}

// The desktop has XDG_RUNTIME_DIR=/run/user/<uid>; ssh, su and cron may have none. Both find one program.
void TestInstance::oneProgramWhateverTheEnvironment()
{
    QFETCH(bool, firstWithRuntimeDir);
    SorvikHome home;
    home.prepareStore();
    // A folder in the test's home takes the place of /run/user. For uid 1000 the user's own folder
    // becomes run-user/1000 below the home.
    const QString runUser = home.path("run-user");
    const QString own = runUser + QString("/%1").arg(::geteuid());
    // Mode 0700 and the user's own number: refusedFolders() shows that other owners and wider
    // modes are turned down.
    QVERIFY(makeFolder(own, 0700));
    home.env.insert("SORVIK_USER_RUNTIME_PARENT", runUser);
    home.env.insert("SORVIK_SYSTEM_RUNTIME_DIR", home.path("no-system"));
    // Changes the environment for the processes started after it; one already running keeps what
    // it was given.
    const auto environment = [&](bool withRuntimeDir) {
        if (withRuntimeDir)
            home.env.insert("XDG_RUNTIME_DIR", own);
        else
            home.env.remove("XDG_RUNTIME_DIR");
    };
    environment(firstWithRuntimeDir);
    QProcess first;
    QVERIFY(home.start(first));
    // From here on the other environment applies, so the request and the second start must find
    // the folder without the hint the first program had, or with one it did not have.
    environment(!firstWithRuntimeDir);
    const SorvikHome::Result status = home.run({"--status"});
    QCOMPARE(status.exitCode, 0);
    QCOMPARE(statusLines(status.out).size(), 8);
    const SorvikHome::Result second = home.run({});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(first.state(), QProcess::Running);
    // The same place is expected in both rows, whichever environment the first program was started
    // from.
    QVERIFY(QFile::exists(own + "/sorvik.lock"));
    // The folder in the user's cache is not used while the runtime folder is there; a lock in it
    // would allow a second program.
    QVERIFY(!QFileInfo::exists(home.path(".cache/sorvik")));
    SorvikHome::stop(first);
}

// Two places are tried, the folder named by XDG_RUNTIME_DIR and the user's own .cache/sorvik, with
// a wrong owner or too wide a mode. Mode 0 is a sign for the test and not a mode: the path becomes
// a symlink. The %1 in the message is filled with the full path later.
void TestInstance::refusedFolders_data()
{
    QTest::addColumn<QString>("runtimeDir"); // relative to the home; empty: XDG_RUNTIME_DIR unset
    QTest::addColumn<QString>("folder");     // made as the row says
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("why");
    QTest::newRow("runtime folder of another user")
        << "xdg"
        << "xdg" << 0700 << true << "kaust \"%1\" kuulub teisele kasutajale (uid 65534)";
    QTest::newRow("runtime folder that others may write")
        << "xdg"
        << "xdg" << 0733 << false << "kausta \"%1\" võivad kirjutada ka teised kasutajad";
    QTest::newRow("own folder of another user")
        << ""
        << ".cache/sorvik" << 0700 << true << "kaust \"%1\" kuulub teisele kasutajale (uid 65534)";
    QTest::newRow("own folder that others may write")
        << ""
        << ".cache/sorvik" << 0777 << false << "kausta \"%1\" võivad kirjutada ka teised kasutajad";
    QTest::newRow("own folder a symlink") << ""
                                          << ".cache/sorvik" << 0 << false << "\"%1\" ei ole kaust";
}

void TestInstance::refusedFolders()
{
    QFETCH(QString, runtimeDir);
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, why);
    SorvikHome home;
    home.prepareStore();
    home.env.insert("SORVIK_USER_RUNTIME_PARENT", home.path("no-run-user"));
    home.env.insert("SORVIK_SYSTEM_RUNTIME_DIR", home.path("no-system"));
    // Unset and not set to empty, so that the rows for .cache/sorvik really get past the runtime
    // folder.
    if (runtimeDir.isEmpty())
        home.env.remove("XDG_RUNTIME_DIR");
    else
        home.env.insert("XDG_RUNTIME_DIR", home.path(runtimeDir));
    const QString path = home.path(folder);
    // The link points to the home's run folder. The expected message says that the path is not a
    // folder, so the link itself is judged and is not followed.
    if (mode == 0) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::link(home.path("run"), path));
    } else {
        // The number 65534 is the one quoted in the expected messages. Giving the folder away
        // needs root.
        QVERIFY(makeFolder(path, mode_t(mode), otherOwner ? 65534 : ::geteuid()));
    }
    const SorvikHome::Result r = home.run({});
    QCOMPARE(r.exitCode, 1);
    // The path goes into the reason first and the reason then into the sentence. A start and a
    // request report the same reason with different openings.
    QCOMPARE(r.err, QString("sorvik: Sorvik ei saa käivituda: %1.\n").arg(why.arg(path)));
    const SorvikHome::Result status = home.run({"--status"});
    QCOMPARE(status.exitCode, 1);
    QCOMPARE(status.err, QString("sorvik: Sorvikuga ei saa ühendust: %1.\n").arg(why.arg(path)));
    // A refused folder is left as it was, with no lock in it.
    QVERIFY(!QFileInfo::exists(path + "/sorvik.lock"));
}

// Another user who makes /tmp/runtime-<victim> first (Qt's folder without XDG_RUNTIME_DIR) stops nothing.
void TestInstance::plantedTmpRuntimeFolder()
{
    const uid_t victim = 65534;
    const QString planted = "/tmp/runtime-nobody";
    if (QFileInfo::exists(planted))
        QSKIP("/tmp/runtime-nobody exists already; it is not this test's to change");
    SorvikHome home;
    home.prepareStore();
    home.env.remove("XDG_RUNTIME_DIR");
    home.env.insert("SORVIK_USER_RUNTIME_PARENT", home.path("no-run-user"));
    home.env.insert("SORVIK_SYSTEM_RUNTIME_DIR", home.path("no-system"));
    // The programs below run as user 65534, so the home and the store in it must belong to that
    // user. It has to come after prepareStore(), which creates files as the user of the test.
    QCOMPARE(QProcess::execute("chown", {"-R", "65534:65534", home.root.path()}), 0);
    // setpriv changes user and group and drops the extra groups before it starts the program, so
    // nothing of the test's own rights is left to get into the planted folder.
    home.wrapper = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // Owned by root with mode 0700, so user 65534 can neither use nor remove it.
    QVERIFY(makeFolder(planted, 0700, 0));
    QProcess program;
    // The result is kept, not checked at once. A failed QVERIFY returns from the test, and the
    // planted folder would then stay in /tmp and make later runs skip.
    const bool started = home.start(program);
    QDir(planted).removeRecursively();
    QVERIFY(started);
    QCOMPARE(home.run({"--on", "3"}).exitCode, 0);
    // The lock is in the user's own cache folder, and its owner shows that the program did run as
    // the other user.
    QFileInfo lock(home.path(".cache/sorvik/sorvik.lock"));
    QVERIFY(lock.exists());
    QCOMPARE(lock.ownerId(), victim);
    SorvikHome::stop(program);
}

// The test itself needs no window system, only QCoreApplication, because the programs run as
// processes of their own.
QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
