// Requests from the shell carried out in the running program, and their wire form.
#include "ProgramFixture.h"
#include "ProgramTestAccess.h"
#include "RemoteControl.h"
#include "SingleInstance.h"

#include <QTest>

using Kind = RemoteCommand::Kind;

// The tests call execute() directly on a program that lives in the test, with a simulated box,
// clock, store and display from the fixture. Time passes only through clock.advance(), so what
// happens before an answer can be told from what a later tick does. The wire form is tested apart
// from this, by encoding and decoding without a socket.
class TestRemoteControl : public QObject {
    Q_OBJECT

private slots:
    void switchOutput_data();
    void switchOutput();
    void sameAsTheButton();
    void allOffAsTheStopButton();
    void storedBeforeTheAnswer_data();
    void storedBeforeTheAnswer();
    void status();
    void statusShowsTheRules();
    void onForATime();
    void storedStateInStatus_data();
    void storedStateInStatus();
    void statusWhileFramesFail();
    void notYetRunning();
    void endedRefusesEvenShow();
    void showWithoutAWindow();
    void requestWireForm_data();
    void requestWireForm();
    void badRequests_data();
    void badRequests();
    void replyWireForm();
};

// A program already running on a complete store, with a RemoteControl attached. The control refers
// to the program in the base, which is built before it and outlives it.
struct Started : ProgramFixture {
    // Counts how often the window was asked for. The callback below raises it and answers true, as
    // if the window had come up.
    int shown = 0;
    RemoteControl control{program, [this] { return ++shown > 0; }};
    Started()
    {
        prepareCompleteStore();
        start();
    }
};

void TestRemoteControl::switchOutput_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<bool>("frameSent");
    QTest::newRow("on from off") << 0 << 0 << true << 1 << true;
    QTest::newRow("off from on") << 1 << 0 << false << 0 << true;
    QTest::newRow("on when on") << 1 << 0 << true << 1 << false;
    QTest::newRow("off when off") << 0 << 0 << false << 0 << false;
    QTest::newRow("on under the schedule") << 0 << 1 << true << 1 << true;
    QTest::newRow("on already, under the schedule") << 1 << 1 << true << 1 << false;
    // State 2 is neither on nor off, so both commands count as a change: each sends a frame and
    // leaves a clean 1 or 0.
    QTest::newRow("unknown stored state, on") << 2 << 0 << true << 1 << true;
    QTest::newRow("unknown stored state, off") << 2 << 0 << false << 0 << true;
}

void TestRemoteControl::switchOutput()
{
    QFETCH(int, state);
    QFETCH(int, mode);
    QFETCH(bool, on);
    QFETCH(int, expectedState);
    QFETCH(bool, frameSent);
    Started f;
    f.t.OutputState[5] = state;
    f.t.ControlMode[5] = mode;
    ProgramTestAccess::publish(f.program);
    // Brings the box in line with the states set by hand, so that the count taken next is a true
    // starting point.
    f.program.SendRelayFrame();
    const int latches = f.box.latches;

    const RemoteReply r = f.control.execute({{on ? Kind::On : Kind::Off, 5}});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString());
    QCOMPARE(f.t.OutputState[5], expectedState);
    // A hand switch always takes the output out of the schedule.
    QCOMPARE(f.t.ControlMode[5], 0);
    QVERIFY(!f.display.autoLamp[5]);
    // A higher count means that a frame reached the box. When the output already had the wanted
    // state the count must stay the same, even if the control mode changed.
    QCOMPARE(f.box.latches > latches, frameSent);
    QCOMPARE(f.box.relay(5), expectedState == 1);
    QCOMPARE(f.display.caption[5], QString(expectedState == 1 ? "V" : "S"));
    // The other outputs must not be touched by a switch of output 5.
    for (int n = 1; n <= 8; ++n)
        if (n != 5)
            QVERIFY(!f.box.relay(n));
}

void TestRemoteControl::sameAsTheButton()
{
    Started remote, click;
    // Both programs get the same start, and the write log is cleared after saving, so it holds
    // only what the switch causes.
    for (Started* f : {&remote, &click}) {
        f->t.ControlMode[2] = 1;
        SaveControlModes(f->store, f->t);
        f->store.writeLog.clear();
    }
    remote.control.execute({{Kind::On, 2}});
    // The button toggles while the command sets a state. From off the two come to the same.
    click.program.manualToggle(2);
    for (Started* f : {&remote, &click})
        f->clock.advance(10);

    QCOMPARE(remote.box.relay(2), click.box.relay(2));
    QCOMPARE(remote.box.latches, click.box.latches);
    QCOMPARE(remote.t.OutputState, click.t.OutputState);
    QCOMPARE(remote.t.ControlMode, click.t.ControlMode);
    QCOMPARE(remote.display.caption, click.display.caption);
    QCOMPARE(remote.display.autoLamp, click.display.autoLamp);
    // The write logs are compared whole, so the order of the writes must agree as well as the
    // values.
    QCOMPARE(remote.store.writeLog, click.store.writeLog);
    QCOMPARE(remote.store.value("Väljundid", "Väljundid 2"), QString("1"));
}

void TestRemoteControl::allOffAsTheStopButton()
{
    Started remote, stop;
    // Outputs 1 and 7 on and the mail timer armed, so that there is something to take off in both
    // programs.
    for (Started* f : {&remote, &stop}) {
        f->t.MailEnabled = 1;
        f->program.armMailTimer();
        f->control.execute({{Kind::On, 1}, {Kind::On, 7}});
        f->store.writeLog.clear();
    }
    QVERIFY(remote.box.relay(7));
    remote.control.execute({{Kind::AllOff, 0}});
    stop.program.allOff();
    // the click's states are saved by the tick, the shell's before its answer
    for (Started* f : {&remote, &stop})
        f->clock.advance(10);

    for (int n = 1; n <= 8; ++n)
        QVERIFY(!remote.box.relay(n));
    QCOMPARE(remote.t.OutputState, stop.t.OutputState);
    QCOMPARE(remote.store.writeLog, stop.store.writeLog);
    QCOMPARE(remote.store.value("Seaded", "MailEnabled"), QString("0"));
    QVERIFY(!remote.display.mailIcon);
    // Clearing the setting is not enough: the timer must stop too, or it would fire once more.
    QVERIFY(!remote.clock.timer("PostiKell").isActive());
}

// The expected text has one digit for each output, output 1 first. "01001000" means that 2 and 5
// are on: 2 from the preparation in the test, 5 from the row's command.
void TestRemoteControl::storedBeforeTheAnswer_data()
{
    QTest::addColumn<QList<RemoteCommand>>("commands");
    QTest::addColumn<QString>("expected");
    QTest::newRow("on") << QList<RemoteCommand>{{Kind::On, 5}} << "01001000";
    QTest::newRow("off") << QList<RemoteCommand>{{Kind::Off, 2}} << "00000000";
    QTest::newRow("all off") << QList<RemoteCommand>{{Kind::AllOff, 0}} << "00000000";
    QTest::newRow("on, then status") << QList<RemoteCommand>{{Kind::On, 8}, {Kind::Status, 0}} << "01000001";
}

// No tick between the switch and the answer: what the store holds then is all a crash would leave.
void TestRemoteControl::storedBeforeTheAnswer()
{
    QFETCH(QList<RemoteCommand>, commands);
    QFETCH(QString, expected);
    Started f;
    // Output 2 is switched on and the tick that follows is let pass, so the rows start with
    // nothing waiting to be saved.
    f.control.execute({{Kind::On, 2}});
    f.clock.advance(10);
    const RemoteReply reply = f.control.execute(commands);
    QCOMPARE(reply.exitCode, 0);
    QString stored;
    for (int n = 1; n <= 8; ++n)
        stored += f.store.value("Väljundid", QString("Väljundid %1").arg(n));
    QCOMPARE(stored, expected);
}

void TestRemoteControl::status()
{
    Started f;
    f.t.OutputState[2] = 1;
    f.t.ControlMode[3] = 1;
    f.t.OutputMode[4] = 1;
    f.t.KeyName[1] = "Pump  ";
    f.t.KeyName[8] = "Õuevalgus";
    const RemoteReply r = f.control.execute({{Kind::Status, 0}});
    QCOMPARE(r.exitCode, 0);
    // Eight lines, each with a line break at its end, split into nine pieces, the last one empty.
    const QStringList lines = r.out.split('\n');
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines[8], QString());
    QCOMPARE(lines[0], QString("1\tväljas\tkäsitsi\ttaimeriga\tPump")); // without the padding
    QCOMPARE(lines[1], QString("2\tsees\tkäsitsi\ttaimeriga\t") + f.t.KeyName[2].trimmed());
    // Field 2 counted from 0 is the control mode, and lines[2] belongs to output 3.
    QCOMPARE(lines[2].section('\t', 2, 2), QString("kella järgi"));
    QCOMPARE(lines[3].section('\t', 3, 3), QString("stroboskoop"));
    QCOMPARE(lines[7], QString("8\tväljas\tkäsitsi\ttaimeriga\tÕuevalgus"));
    QCOMPARE(f.shown, 0);

    // In the order asked: a status after a switch shows the switch.
    const RemoteReply after = f.control.execute({{Kind::Show, 0}, {Kind::On, 6}, {Kind::Status, 0}});
    // Index 5 is output 6. The status comes last in the request, so it already shows the switch
    // made before it.
    QCOMPARE(after.out.split('\n')[5].section('\t', 1, 1), QString("sees"));
    QCOMPARE(f.shown, 1);
}

// The eight lines stay as they were; the rules and the running off-times follow them.
void TestRemoteControl::statusShowsTheRules()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    // The rules are written before start(), which is why Started, already running once it is
    // built, is not used here. In "1111100" the first five days are set, shown as E T K N R.
    f.store.set(RuleSections::Weekdays, numberedKey(RuleKeys::Days, slotKeyNumber(3, 2)), "1111100");
    f.store.set(RuleSections::SunTimes, numberedKey(RuleKeys::SunOn, slotKeyNumber(3, 2)), "päikeseloojang-30");
    // 7200 seconds is the 2 h in the last line of the status.
    f.store.set(RuleSections::MaxOnTime, numberedKey(RuleSections::MaxOnTime, 5), "7200");
    f.start();
    RemoteControl control{f.program, [] { return true; }};
    control.execute({{Kind::On, 5}});
    // Of the 2 hours 5 minutes are gone, which leaves the 1 h 55 min expected below. The extra 10
    // ms let the tick come that starts the count.
    f.clock.advance(5 * 60 * 1000 + 10); // the first tick sees it on
    const QStringList lines = control.execute({{Kind::Status, 0}}).out.split('\n');
    QCOMPARE(lines.mid(8),
             (QStringList{"3\tpesa 2: päevad E T K N R", "3\tpesa 2: sisse päikeseloojang-30",
                          "5\tlülitub välja 1 h 55 min pärast", "5\tlülitub välja 2 h pärast sisselülitamist", ""}));
}

void TestRemoteControl::onForATime()
{
    Started f;
    // The third value is a time in seconds: 15 * 60 = 900.
    const RemoteReply r = f.control.execute({{Kind::On, 4, 15 * 60}});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(f.box.relay(4));
    QCOMPARE(f.store.value("Väljundid", "Väljundid 4"), QString("1"));
    QCOMPARE(f.control.execute({{Kind::Status, 0}}).out.split('\n')[8], QString("4\tlülitub välja 15 min pärast"));
    // The extra 20 ms leave room for the ticks that see the time run out and store the 0.
    f.clock.advance(15 * 60 * 1000 + 20);
    QVERIFY(!f.box.relay(4));
    QCOMPARE(f.store.value("Väljundid", "Väljundid 4"), QString("0"));
}

// While frames cannot be sent, the status says first that the states shown are not in the box.
void TestRemoteControl::statusWhileFramesFail()
{
    Started f;
    f.box.unplug(); // gone from under the open port, and another program has it when it comes back
    f.box.setHeld(true);
    // The failure is noticed when the clock ticks, not at the moment of unplugging.
    f.clock.advance(20);
    const QStringList lines = f.control.execute({{Kind::Status, 0}}).out.split('\n');
    // One line of warning, eight outputs and the empty piece after the last line break.
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], QString("Releed ei saa juhtida (/dev/ttyS0: port on hõivatud (teine programm kasutab seda)): "
                               "olekud allpool pole seadmes kinnitatud."));
    QVERIFY(lines[1].startsWith("1\t"));
    // Once the port is free the next tick is enough, and the warning disappears without a restart.
    f.box.setHeld(false);
    f.clock.advance(10);
    QVERIFY(f.control.execute({{Kind::Status, 0}}).out.startsWith("1\t"));
}

void TestRemoteControl::storedStateInStatus_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1") << "1"
                       << "sees";
    // The stored text is read as a number, so "1.0" is the same as "1".
    QTest::newRow("1.0") << "1.0"
                         << "sees";
    QTest::newRow("0") << "0"
                       << "väljas";
    // the box shows these off: the frame's bit is set only for exactly 1
    QTest::newRow("1.5") << "1.5"
                         << "teadmata";
    QTest::newRow("0.6") << "0.6"
                         << "teadmata";
    QTest::newRow("2") << "2"
                       << "teadmata";
}

void TestRemoteControl::storedStateInStatus()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Outputs, 5, stored);
    f.start();
    // No callback for the window is given, since a status request does not ask for one.
    RemoteControl control(f.program, {});
    const RemoteReply r = control.execute({{Kind::Status, 0}});
    QCOMPARE(r.out.split('\n')[4].section('\t', 1, 1), shown);
    QCOMPARE(f.box.relay(5), shown == "sees");
}

void TestRemoteControl::notYetRunning()
{
    // start() is not called, so the program is still in its phase before running.
    ProgramFixture f;
    int shown = 0;
    RemoteControl control(f.program, [&] { return ++shown > 0; });
    // The window may be shown this early, but the switch is refused: no state changes and nothing
    // is sent to the box.
    const RemoteReply r = control.execute({{Kind::Show, 0}, {Kind::On, 1}});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("käivitub"));
    QCOMPARE(shown, 1);
    QCOMPARE(f.t.OutputState[1], 0);
    QCOMPARE(f.box.latches, 0);
}

void TestRemoteControl::endedRefusesEvenShow()
{
    Started f;
    f.program.ShutDown();
    QCOMPARE(f.program.phase(), Program::Phase::Ended);
    const RemoteReply r = f.control.execute({{Kind::Show, 0}});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QString("Sorvik lõpetab tööd.\n"));
    QCOMPARE(f.shown, 0); // a closing window is not brought back
}

void TestRemoteControl::requestWireForm_data()
{
    QTest::addColumn<QList<RemoteCommand>>("commands");
    QTest::newRow("none") << QList<RemoteCommand>{};
    QTest::newRow("show") << QList<RemoteCommand>{{Kind::Show, 0}};
    QTest::newRow("all kinds") << QList<RemoteCommand>{{Kind::On, 1},     {Kind::Off, 8},  {Kind::AllOff, 0},
                                                       {Kind::Status, 0}, {Kind::Show, 0}, {Kind::On, 1}};
    // 86400 seconds is a whole day and the longest time accepted; badRequests_data() has 86401,
    // which is refused.
    QTest::newRow("on for a time") << QList<RemoteCommand>{{Kind::On, 2, 900}, {Kind::On, 3, 86400}};
}

void TestRemoteControl::requestWireForm()
{
    QFETCH(QList<RemoteCommand>, commands);
    const QByteArray line = encodeRequest(commands);
    QVERIFY(line.endsWith('\n'));
    // Exactly one line break, at the end, so it can mark where a request is complete.
    QCOMPARE(line.count('\n'), 1);
    const auto decoded = decodeRequest(line);
    QVERIFY(decoded);
    QCOMPARE(*decoded, commands);
}

// Each row breaks one rule: the form, a time with "off", the longest time, the type of the list,
// the name of the command, or the output number.
void TestRemoteControl::badRequests_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("not JSON") << QByteArray("on 3\n");
    QTest::newRow("a time for off") << QByteArray(
        "{\"commands\":[{\"command\":\"off\",\"output\":3,\"seconds\":60}]}\n");
    QTest::newRow("a time beyond a day") << QByteArray(
        "{\"commands\":[{\"command\":\"on\",\"output\":3,\"seconds\":86401}]}\n");
    QTest::newRow("no list") << QByteArray("{\"commands\":3}\n");
    QTest::newRow("unknown command") << QByteArray("{\"commands\":[{\"command\":\"reboot\"}]}\n");
    QTest::newRow("output 9") << QByteArray("{\"commands\":[{\"command\":\"on\",\"output\":9}]}\n");
    QTest::newRow("no output") << QByteArray("{\"commands\":[{\"command\":\"off\"}]}\n");
}

void TestRemoteControl::badRequests()
{
    QFETCH(QByteArray, line);
    QVERIFY(!decodeRequest(line));
}

void TestRemoteControl::replyWireForm()
{
    // The tab and the line breaks inside the texts must survive the encoding, because the status
    // output is made of them.
    const RemoteReply reply{1, "1\tsees\n", "Sorvik alles käivitub.\n"};
    const auto decoded = decodeReply(encodeReply(reply));
    QVERIFY(decoded);
    QCOMPARE(decoded->exitCode, 1);
    QCOMPARE(decoded->out, reply.out);
    QCOMPARE(decoded->err, reply.err);
    // Valid JSON without the fields of a reply is refused, not read as exit code 0.
    QVERIFY(!decodeReply("{}\n"));
}

// sorvikd has no window: --show fails and says so, and what follows it is not done.
void TestRemoteControl::showWithoutAWindow()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    RemoteControl control(f.program, [] { return false; });
    // The commands run in order and stop at the first failure. Output 1 is switched before it and
    // stays on, since nothing is undone; output 2 comes after it and is not reached.
    const RemoteReply r = control.execute({{Kind::On, 1}, {Kind::Show, 0}, {Kind::On, 2}});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("sorvikd"), qPrintable(r.err));
    QVERIFY(f.box.relay(1));
    QVERIFY(!f.box.relay(2));
}

// No display is needed here: the fixture's display is an object in the test, not a window.
QTEST_GUILESS_MAIN(TestRemoteControl)
#include "tst_remotecontrol.moc"
