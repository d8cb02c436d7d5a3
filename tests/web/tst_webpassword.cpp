/*
 * Runs the real programs as child processes and checks what --web-password prints, returns and
 * leaves in the store. init() gives every test row a new home directory and environment, which
 * run() and the directly started processes share, so a second sorvikd can find the running one
 * without touching the user's own files. Results are read back from the ini file with QSettings,
 * past the program's own code. Two tests keep a sorvikd running and talk to it over HTTP or with a
 * further command.
 */
#include "PasswordHash.h"
#include "PrivateHome.h"
#include "ProcessResult.h"
#include "PseudoTerminal.h"

#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <httplib.h>

// sorvik --web-password and sorvikd --web-password as the user runs them: a line on standard input, the
// hash in the store when no program runs, and over the shell's channel to a running sorvikd.
class TestWebPassword : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no hash survives from one
    // row to the next.
    void init();
    void withoutRunningProgram_data();
    void withoutRunningProgram();
    void refusedInput_data();
    void refusedInput();
    void toRunningProgram();
    void noEchoOnATerminal();
    void plainBeyondLoopbackToldOnStderr();

private:
    using Result = ProcessResult;
    Result run(const QString& program, const QStringList& arguments, const QByteArray& input);
    QString storePath() const { return m_home->filePath("state/Sorvik.conf"); }
    QString stored(const QString& path) const
    {
        // A missing file or key gives an empty string, which refusedInput() takes as nothing
        // stored.
        return QSettings(path, QSettings::IniFormat).value("Veeb/PasswordHash").toString();
    }
    void mapPorts()
    {
        // Written to disk when the object goes out of scope, before any program starts. The paths
        // lie in the private home and nothing creates them, so this store leads to no real port.
        QSettings store(storePath(), QSettings::IniFormat);
        for (int n = 1; n <= 4; ++n)
            store.setValue(QStringLiteral("Pordid/Com%1").arg(n),
                           m_home->filePath(QStringLiteral("no-port-%1").arg(n)));
    }

    std::unique_ptr<QTemporaryDir> m_home;
    QProcessEnvironment m_env;
};

void TestWebPassword::init()
{
    // Replacing the pointer also deletes the directory of the row before.
    m_home = std::make_unique<QTemporaryDir>();
    m_env = QProcessEnvironment::systemEnvironment();
    makePrivateHome(*m_home, m_env, {"run", "config", "data", "state"});
    // Lets a Qt program with a user interface start where there is no display.
    m_env.insert("QT_QPA_PLATFORM", "offscreen");
    m_env.insert("SORVIK_SYSTEM_RUNTIME_DIR", m_home->filePath("no-system-service"));
    // A test run started by systemd would pass its own service variables on to the children, and a
    // preloaded library would be loaded into them too.
    for (const char* name : {"LD_PRELOAD", "NOTIFY_SOCKET", "RUNTIME_DIRECTORY", "CREDENTIALS_DIRECTORY"})
        m_env.remove(name);
    mapPorts();
}

TestWebPassword::Result TestWebPassword::run(const QString& program, const QStringList& arguments,
                                             const QByteArray& input)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(program, arguments);
    // A program that cannot be started gives a default-made Result, so the caller's checks on the
    // output fail.
    if (!p.waitForStarted())
        return {};
    p.write(input);
    // Ends the input. Without it the rows that send no line end would leave the program waiting
    // for more.
    p.closeWriteChannel();
    return finishProcess(p, 30000);
}

void TestWebPassword::withoutRunningProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("ownStore");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("sorvikd --store") << SORVIKD_EXE << true << QByteArray("salasõna\n") << QByteArray("salasõna");
    QTest::newRow("sorvikd, CRLF") << SORVIKD_EXE << true << QByteArray("salasõna\r\n") << QByteArray("salasõna");
    // The end of input also ends the line, and the blank inside it belongs to the password.
    QTest::newRow("sorvikd, no line end") << SORVIKD_EXE << true << QByteArray("x y") << QByteArray("x y");
    // Only the first line is the password; the second is ignored.
    QTest::newRow("sorvikd, user's store")
        << SORVIKD_EXE << false << QByteArray("esimene rida\nteine\n") << QByteArray("esimene rida");
#ifdef SORVIK_EXE
    QTest::newRow("sorvik") << SORVIK_EXE << false << QByteArray("salasõna\n") << QByteArray("salasõna");
#endif
}

void TestWebPassword::withoutRunningProgram()
{
    QFETCH(QString, program);
    QFETCH(bool, ownStore);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, password);
    QStringList arguments{"--web-password"};
    if (ownStore)
        arguments << "--store" << storePath();
    const Result r = run(program, arguments, input);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Veebiparool on salvestatud"), qPrintable(r.out + r.err));
    // Without --store the hash goes to the user's configuration, which the environment places in
    // the private home.
    const QString path = ownStore ? storePath() : m_home->filePath("config/Sorvik/Sorvik.conf");
    const QString hash = stored(path);
    QVERIFY2(PasswordHash::matches(hash, password), qPrintable(hash));
    // only the hash: the password itself is nowhere in the file
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(password));
}

void TestWebPassword::refusedInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Exit code 1 stands for an unusable password, 2 for arguments that do not go together.
    QTest::newRow("empty line") << QStringList{"--web-password"} << QByteArray("\n") << 1 << "veebiparool on tühi";
    QTest::newRow("no input") << QStringList{"--web-password"} << QByteArray() << 1 << "veebiparool on tühi";
    QTest::newRow("with another request")
        << QStringList{"--web-password", "--on", "3"} << QByteArray("x\n") << 2 << "--web-password käib üksi";
}

void TestWebPassword::refusedInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Result r = run(SORVIKD_EXE, arguments << "--store" << storePath(), input);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // mapPorts() has already made this file, so the check shows that the hash is absent and not
    // just the store.
    QVERIFY(stored(storePath()).isEmpty());
}

// A running sorvikd takes the hash over the shell's channel: its server uses it at once, it stores it,
// and its own store keeps it after the end.
void TestWebPassword::toRunningProgram()
{
    // Port 0 lets the system choose a free one; the probe is closed again so that sorvikd can
    // listen there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    {
        QSettings store(storePath(), QSettings::IniFormat);
        store.setValue("Veeb/Enabled", "1");
        store.setValue("Veeb/Port", QString::number(port));
        store.setValue("Veeb/PasswordHash", PasswordHash::make("vana"));
    }
    QProcess daemon;
    daemon.setProcessEnvironment(m_env);
    daemon.start(SORVIKD_EXE, {"--store", storePath()});
    QVERIFY(daemon.waitForStarted());
    const auto status = [port](const std::string& password) {
        httplib::Client c("127.0.0.1", port);
        c.set_basic_auth("x", password.c_str());
        const auto res = c.Get("/api/v1/outputs");
        // 0 means no answer yet, so the wait below goes on while sorvikd is still starting.
        return res ? res->status : 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(status("vana"), 200, 10000);
    // No --store here: the command has to reach the running program, which it finds through the
    // shared environment.
    const Result r = run(SORVIKD_EXE, {"--web-password"}, "uus parool\n");
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("töötav Sorvik kasutab seda kohe"), qPrintable(r.out + r.err));
    // Asked once, without a retry: the new hash must be in use by the time the command has ended.
    QCOMPARE(status("uus parool"), 200);
    QCOMPARE(status("vana"), 401);
    daemon.terminate();
    QVERIFY(daemon.waitForFinished(10000));
    QCOMPARE(daemon.exitCode(), 0);
    QVERIFY(PasswordHash::matches(stored(storePath()), "uus parool"));
}

// On a terminal the line is asked for and not echoed.
void TestWebPassword::noEchoOnATerminal()
{
    PseudoTerminal pty;
    QProcess p;
    p.setProcessEnvironment(m_env);
    // Only standard input is the terminal. The prompt comes through the pipe of standard error, so
    // the master side shows just what the terminal echoes.
    p.setStandardInputFile(pty.slavePath());
    p.start(SORVIKD_EXE, {"--web-password", "--store", storePath()});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    // Output may arrive in pieces, so it is added up until the prompt is whole. Typing before the
    // prompt could be echoed by the terminal itself.
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Veebiparool: "), 10000);
    // Eight letters and the line end make 9 bytes.
    QCOMPARE(::write(pty.master(), "salajane\n", 9), ssize_t(9));
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray seen = pty.read(200);
    QVERIFY2(!seen.contains("salajane"), seen.constData());
    QVERIFY(PasswordHash::matches(stored(storePath()), "salajane"));
}

// sorvikd refuses to serve plain HTTP beyond this machine, says so on stderr and in its log, and runs on.
void TestWebPassword::plainBeyondLoopbackToldOnStderr()
{
    {
        QSettings store(storePath(), QSettings::IniFormat);
        store.setValue("Veeb/Enabled", "1");
        store.setValue("Veeb/Address", "0.0.0.0");
        store.setValue("Seaded/Logi", "1");
    }
    QProcess daemon;
    daemon.setProcessEnvironment(m_env);
    daemon.start(SORVIKD_EXE, {"--store", storePath()});
    QVERIFY(daemon.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += daemon.readAllStandardError()).contains("Veebiserver ei kuula"), 10000);
    // Takes the first line that names the server, or an empty string, which fails the next check.
    const QString line = QString::fromUtf8(err).split('\n').filter("Veebiserver").value(0);
    // "<3>" is the prefix by which the systemd journal recognises the priority "error".
    QVERIFY2(line.startsWith("<3>") && line.contains("0.0.0.0") && line.contains("HTTPS"), qPrintable(line));
    QCOMPARE(daemon.state(), QProcess::Running);
    // Still running is not enough: it must also answer a command.
    QCOMPARE(run(SORVIKD_EXE, {"--status"}, {}).exitCode, 0);
    daemon.terminate();
    QVERIFY(daemon.waitForFinished(10000));
    // The log lies beside the store given with --store.
    QFile log(m_home->filePath("state/sorvik.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Veebiserver ei kuula aadressil 0.0.0.0"));
}

QTEST_GUILESS_MAIN(TestWebPassword)
#include "tst_webpassword.moc"
