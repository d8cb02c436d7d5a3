/*
 * Checks how the daemon's argument list becomes an action, a store path, a list of requests and an
 * error text. parse_data() supplies the rows, and parse() runs each one inside a fresh temporary
 * folder, so relative store paths have a known base. A separate test reads the help text, which no
 * row compares. No daemon is started: the parser is called directly.
 */
#include "DaemonCommandLine.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Action = DaemonCommandLine::Action;
using Kind = RemoteCommand::Kind;

class TestDaemonCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void helpNamesEveryOption();
};

void TestDaemonCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Carried as int, so a failed comparison in parse() prints the number.
    QTest::addColumn<int>("action");
    // relative to the working folder; "" for the user's own store
    QTest::addColumn<QString>("store");
    QTest::addColumn<QList<RemoteCommand>>("commands");
    const QList<RemoteCommand> none;
    QTest::newRow("nothing: the user's store") << QStringList{} << int(Action::Run) << "" << none;
    QTest::newRow("store") << QStringList{"--store", "state/Sorvik.conf"} << int(Action::Run) << "state/Sorvik.conf"
                           << none;
    QTest::newRow("store=") << QStringList{"--store=x.conf"} << int(Action::Run) << "x.conf" << none;
    QTest::newRow("help") << QStringList{"--help"} << int(Action::Help) << "" << none;
    QTest::newRow("version") << QStringList{"-v"} << int(Action::Version) << "" << none;
    // The requests keep the order of the arguments. Only Kind::On takes its output number, 2, from
    // them; the two others carry 0.
    QTest::newRow("the shell's requests")
        << QStringList{"--on", "2", "--status", "--all-off"} << int(Action::Remote) << ""
        << QList<RemoteCommand>{{Kind::On, 2}, {Kind::Status, 0}, {Kind::AllOff, 0}};
    QTest::newRow("store without a value") << QStringList{"--store"} << int(Action::Error) << "" << none;
    QTest::newRow("empty store") << QStringList{"--store="} << int(Action::Error) << "" << none;
    QTest::newRow("store twice") << QStringList{"--store", "a", "--store", "b"} << int(Action::Error) << "" << none;
    // "state" is the directory that parse() creates before parsing; without it this name would
    // look like a store file yet to be made.
    QTest::newRow("store is a folder") << QStringList{"--store", "state"} << int(Action::Error) << "" << none;
    QTest::newRow("store with a request")
        << QStringList{"--store", "a", "--status"} << int(Action::Error) << "" << none;
    QTest::newRow("output out of range") << QStringList{"--on", "9"} << int(Action::Error) << "" << none;
    QTest::newRow("window option") << QStringList{"--minimized"} << int(Action::Error) << "" << none;
    QTest::newRow("stray argument") << QStringList{"run"} << int(Action::Error) << "" << none;
    QTest::newRow("web password") << QStringList{"--web-password"} << int(Action::Remote) << ""
                                  << QList<RemoteCommand>{{Kind::WebPassword, 0}};
    // without a running program, the hash goes into that store
    QTest::newRow("web password into a store")
        << QStringList{"--web-password", "--store", "x.conf"} << int(Action::Remote) << "x.conf"
        << QList<RemoteCommand>{{Kind::WebPassword, 0}};
    QTest::newRow("web password with a request")
        << QStringList{"--web-password", "--on", "1"} << int(Action::Error) << "" << none;
}

void TestDaemonCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, store);
    QFETCH(QList<RemoteCommand>, commands);
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("state"));
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process. It is put back before the first comparison
    // because a failing QCOMPARE returns at once and would leave later rows in a folder already
    // removed.
    QDir::setCurrent(folder.path());
    const DaemonCommandLine c = DaemonCommandLine::parse(QStringList{"sorvikd"} + arguments);
    QDir::setCurrent(before);
    QCOMPARE(int(c.action), action);
    // Holds in both directions: an Error row must carry a text, and every other row must leave it
    // empty.
    QCOMPARE(c.error.isEmpty(), action != int(Action::Error));
    // a path made absolute at once: the service's working folder is "/"
    QCOMPARE(c.storePath, store.isEmpty() ? QString() : QDir(folder.path()).absoluteFilePath(store));
    QCOMPARE(c.commands, commands);
}

void TestDaemonCommandLine::helpNamesEveryOption()
{
    const QString help = DaemonCommandLine::helpText();
    // The placeholders are part of the match, so the help must show that --store, --on and --off
    // take a value.
    for (const char* option :
         {"--help", "--version", "--store FAIL", "--status", "--on N", "--off N", "--all-off", "--web-password"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // size() counts UTF-16 units, not bytes, so a letter such as "ä" counts once towards the 100.
    for (const QString& line : help.split('\n'))
        QVERIFY2(line.size() <= 100, qPrintable(line));
}

QTEST_GUILESS_MAIN(TestDaemonCommandLine)
#include "tst_daemoncommandline.moc"
