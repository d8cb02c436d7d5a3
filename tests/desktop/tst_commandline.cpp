/*
 * Checks how a list of arguments is turned into an action, a minimized flag and an ordered list of
 * remote commands, and what the help and version texts contain. A table of argument lists with
 * their expected results feeds a single parsing test; nothing is started or sent. For rows that
 * expect an error, only the action and the presence of an error text are compared.
 */
#include "CommandLine.h"

#include <QTest>

using Kind = RemoteCommand::Kind;
using Action = CommandLine::Action;

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void helpNamesEveryOption();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The action travels as an int, so the enum needs no registration as a Qt metatype to be used
    // as a test column.
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QList<RemoteCommand>>("commands");
    const QList<RemoteCommand> none;
    QTest::newRow("nothing") << QStringList{} << int(Action::Run) << false << none;
    QTest::newRow("minimized") << QStringList{"--minimized"} << int(Action::Run) << true << none;
    QTest::newRow("one dash") << QStringList{"-minimized"} << int(Action::Run) << true << none;
    // Options meant for Qt, with their values, must neither be refused nor taken for requests.
    QTest::newRow("Qt's options pass") << QStringList{"-platform", "offscreen", "-style=fusion", "-reverse"}
                                       << int(Action::Run) << false << none;
    QTest::newRow("help") << QStringList{"-h"} << int(Action::Help) << false << none;
    QTest::newRow("version") << QStringList{"--version"} << int(Action::Version) << false << none;
    // Commands keep the order given, and repeats are not merged: output 3 goes on and then off.
    // The blank in " 8" is tolerated.
    QTest::newRow("in the order given") << QStringList{"--on", "3",         "--status", "--off=3", "--on",
                                                       " 8",   "--all-off", "--show",   "--on",    "1"}
                                        << int(Action::Remote) << false
                                        << QList<RemoteCommand>{{Kind::On, 3}, {Kind::Status, 0}, {Kind::Off, 3},
                                                                {Kind::On, 8}, {Kind::AllOff, 0}, {Kind::Show, 0},
                                                                {Kind::On, 1}};
    // Each --for belongs to the --on just before it: 15m gives 15 * 60 = 900 seconds, 90s gives
    // 90, and output 4 has no time and gets 0.
    QTest::newRow("on for a time") << QStringList{"--on", "2", "--for", "15m", "--on", "3", "--for=90s", "--on", "4"}
                                   << int(Action::Remote) << false
                                   << QList<RemoteCommand>{{Kind::On, 2, 900}, {Kind::On, 3, 90}, {Kind::On, 4, 0}};
    // The longest time allowed: 24 * 3600 = 86400 seconds is still accepted, while 25h in the next
    // row is an error.
    QTest::newRow("for 24 h") << QStringList{"--on", "1", "--for", "24h"} << int(Action::Remote) << false
                              << QList<RemoteCommand>{{Kind::On, 1, 86400}};
    QTest::newRow("for more than 24 h") << QStringList{"--on", "1", "--for", "25h"} << int(Action::Error) << false
                                        << none;
    QTest::newRow("for without a unit's number")
        << QStringList{"--on", "1", "--for", "m"} << int(Action::Error) << false << none;
    QTest::newRow("for after off") << QStringList{"--off", "1", "--for", "5m"} << int(Action::Error) << false << none;
    QTest::newRow("for alone") << QStringList{"--for", "5m"} << int(Action::Error) << false << none;
    QTest::newRow("unknown") << QStringList{"--foo"} << int(Action::Error) << false << none;
    QTest::newRow("output out of range") << QStringList{"--off", "-1"} << int(Action::Error) << false << none;
    QTest::newRow("stray argument") << QStringList{"--status", "x"} << int(Action::Error) << false << none;
    // Starting minimized and sending a request to a running program exclude each other.
    QTest::newRow("start and request") << QStringList{"--show", "--minimized"} << int(Action::Error) << false << none;
    QTest::newRow("web password") << QStringList{"--web-password"} << int(Action::Remote) << false
                                  << QList<RemoteCommand>{{Kind::WebPassword, 0}};
    // The password option must stand alone; neither another request nor a second copy of itself
    // may go with it.
    QTest::newRow("web password with a request")
        << QStringList{"--web-password", "--status"} << int(Action::Error) << false << none;
    QTest::newRow("web password twice") << QStringList{"--web-password", "--web-password"} << int(Action::Error)
                                        << false << none;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(bool, minimized);
    QFETCH(QList<RemoteCommand>, commands);
    // The list is shaped like argv, with the program's name first, so the row's arguments begin at
    // index 1.
    const CommandLine c = CommandLine::parse(QStringList{"sorvik"} + arguments);
    QCOMPARE(int(c.action), action);
    // Holds in both directions: an error must come with a text, and any other action must leave
    // the text empty.
    QCOMPARE(c.error.isEmpty(), action != int(Action::Error));
    if (action == int(Action::Error))
        return;
    QCOMPARE(c.minimized, minimized);
    QCOMPARE(c.commands, commands);
}

void TestCommandLine::helpNamesEveryOption()
{
    const QString help = CommandLine::helpText();
    for (const char* option : {"-h, --help", "-v, --version", "--minimized", "--show", "--status", "--on N", "--off N",
                               "--all-off", "--web-password"})
        QVERIFY2(help.contains(QString::fromLatin1(option)), option);
    QVERIFY(!help.contains("platform")); // Qt's own options stay out of it
    // Keeps the help readable on a terminal 80 columns wide; a new option with a long description
    // has to be wrapped.
    for (const QString& line : help.split('\n'))
        QVERIFY2(line.size() <= 80, qPrintable(line));
    // SORVIK_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    QCOMPARE(CommandLine::versionText(), QString("sorvik " SORVIK_VERSION "\n"));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
