/*
 * Checks what the program takes from its settings store at start-up and what it writes back when
 * it ends. A test fills the fixture's store first, because start-up is what reads it, then starts
 * the program and looks at the table f.t, the relays, the display and the timers. Tests move time
 * by advancing the fixture's clock, so frame counts and timer phases come out exact. The
 * data-driven tests build a new fixture for each row, so no row sees another's state.
 */
#include "ProgramFixture.h"

#include <QTest>

#include <map>

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void savedStatesComeBack();
    void savedPortMissing();
    void mailArmedFromStore();
    void emptyStore();
    void valueFormsSurvive();
    void shutdownPaths_data();
    void shutdownPaths();
    void storedNumbers_data();
    void storedNumbers();
    void hugeMailCheckInt_data();
    void hugeMailCheckInt();
    void longNamesCutOnReading_data();
    void longNamesCutOnReading();
};

void TestStartup::savedStatesComeBack()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Outputs, 2, "1");
    f.storeOutput(Sections::Outputs, 5, "1");
    f.start();
    QCOMPARE(f.box.latches, 1);
    // The relay byte has output n at bit n - 1, so outputs 2 and 5 give 0x02 + 0x10 = 0x12.
    QCOMPARE(int(f.box.relays()), 0x12);
    for (int n = 1; n <= 8; ++n) {
        const bool on = n == 2 || n == 5;
        QCOMPARE(f.display.caption[n], QString(on ? "V" : "S"));
        QCOMPARE(f.display.red[n], on);
    }
    QCOMPARE(f.display.port, QString("1"));
    QVERIFY(f.prompts.shown.isEmpty());
    QVERIFY(f.clock.timer("Timer1").isActive());
    QCOMPARE(f.clock.timer("Timer1").interval(), 10);
    QVERIFY(!f.clock.timer("PostiKell").isActive());
    // Names go out at a fixed width of 12: nine characters here, then three blanks.
    QCOMPARE(f.display.frame[1], QString("Väljund 1   "));
}

void TestStartup::savedPortMissing()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::Port, "3");
    f.box.setBoxPort(1); // port 3 does not exist
    f.start();
    // the fallback is for this run only: the user's choice stays stored for the next start
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("3"));
    // The box sits on port 1, so neither the stored port 3 nor port 2 can reach it. The fallback
    // is port 2 as such, not a search for a port that works.
    QCOMPARE(f.display.port, QString("2"));
    QCOMPARE(f.display.portProblem, QString("Releed ei saa juhtida: Com2: seadet ei ole"));
    // port 3 tested, then the first frame tried port 2: port 2 itself was never tested
    QCOMPARE(f.box.openLog, (QList<int>{3, 2}));
}

void TestStartup::mailArmedFromStore()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::MailEnabled, "1");
    f.store.set(Sections::Settings, Keys::MailCheckInt, "2");
    f.start();
    QVERIFY(f.display.mailIcon);
    // The stored value is an index, not minutes: 2 gives 15, and in hugeMailCheckInt 0 gives 5 and
    // -1 gives 0, which fits 5 * (index + 1). PostiKell ticks once a minute, not once per
    // interval.
    QCOMPARE(f.t.MailIntervalMinutes, 15);
    QVERIFY(f.clock.timer("PostiKell").isActive());
    QCOMPARE(f.clock.timer("PostiKell").interval(), 60000);
}

void TestStartup::emptyStore()
{
    ProgramFixture f;
    bool checked = false;
    // A failing QCOMPARE in here returns from the lambda only and the test body goes on; checked
    // then stays false, so the QVERIFY after processEvents fails too.
    f.prompts.onMessage = [&](const FakePrompts::Shown& m) {
        QCOMPARE(m.text, QString("Sorvik täiendas programmi seadeid. Kontrolli üle!"));
        QCOMPARE(f.display.events, (QStringList{"show", "tray+"})); // over the visible window
        // the notice holds nothing: the first frame has gone out, and the clock ticks while it is open
        QVERIFY(f.program.running());
        QCOMPARE(f.box.latches, 1);
        f.clock.advance(2000);
        QCOMPARE(f.display.clock, QString("12:00:02"));
        // Timer1 fires every 10 ms and each tick sends a frame: 2000 / 10 = 200, plus the one from
        // start-up.
        QCOMPARE(f.box.latches, 201);
        checked = true;
    };
    f.startUp();
    QVERIFY(!checked); // told once the event loop runs, after start-up
    QCOMPARE(f.display.date, QString("AJUPESU..."));
    QCOMPARE(f.box.latches, 1);
    QCOMPARE(int(f.box.relays()), 0);
    QCoreApplication::processEvents();
    QVERIFY(checked);
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.display.port, QString("1"));
    QVERIFY(!f.display.mailIcon);
    QVERIFY(!f.clock.timer("PostiKell").isActive());
    QVERIFY(f.clock.timer("Timer1").isActive());
    QCOMPARE(f.t.LineBreak, QString("\r\n"));
}

void TestStartup::valueFormsSurvive()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    // The value 2 is kept as it is, in the table and in the store, but a relay closes for 1, so
    // output 1 stays off.
    f.storeOutput(Sections::Outputs, 1, "2");
    f.storeOutput(Sections::Control, 4, "1");
    f.storeOutput(Sections::Control, 6, "2");
    f.storeOutput(Sections::Mode, 7, "abc"); // no number: the default
    f.storeOutput(Sections::StrobeOn, 2, "");
    f.store.remove("KlahviNimi", "KlahviNimi 4");
    f.start();
    QCOMPARE(f.t.OutputState[1], 2);
    QVERIFY(!f.box.relay(1));
    QCOMPARE(f.display.caption[1], QString("S"));
    QVERIFY(f.display.autoLamp[4]); // the text "1" is automatic control
    QCOMPARE(f.t.OutputMode[7], 0);
    QCOMPARE(f.t.StrobeOnMs[2], 100.0);
    QCOMPARE(f.t.KeyName[4], QString("Väljund  4"));
    f.clock.advance(10);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 1"), QString("2"));
    f.program.ShutDown();
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 6"), QString("2"));
}

void TestStartup::shutdownPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("controlWrites");
    // One save writes eight control modes, so the count gives the number of saves: 16 / 8 = 2 for
    // ShutDown, 8 / 8 = 1 for closing the window.
    QTest::newRow("Lõpp saves twice") << "lopp" << 16;
    QTest::newRow("close box or Exit saves once") << "close" << 8;
}

void TestStartup::shutdownPaths()
{
    QFETCH(QString, path);
    QFETCH(int, controlWrites);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    f.clock.advance(50);
    f.program.manualToggle(3);
    f.t.ControlMode[5] = 1;
    // Taken after manualToggle, so that a frame sent by the toggle is not mistaken for one sent
    // while ending.
    const int latches = f.box.latches;
    // Neither path expects -1, so a tray icon that is not removed fails the test instead of
    // passing as 0 writes.
    int writesAtTrayRemoval = -1;
    f.store.writeLog.clear();
    f.display.onTrayRemoved = [&] { writesAtTrayRemoval = int(f.store.writeLog.count("Juhtimine")); };
    if (path == "lopp")
        f.program.ShutDown();
    else
        f.closeWindow();
    QCOMPARE(int(f.store.writeLog.count("Juhtimine")), controlWrites);
    // When the tray icon goes, ShutDown has saved once and has its second save still ahead, while
    // closing the window has saved nothing yet.
    QCOMPARE(writesAtTrayRemoval, path == "lopp" ? 8 : 0);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 5"), QString("1"));
    QCOMPARE(f.box.latches, latches); // no frame at the end
    QVERIFY(f.box.relay(3));
    QCOMPARE(f.program.phase(), Program::Phase::Ended);
    f.clock.advance(1000);
    QCOMPARE(f.box.latches, latches);
}

// The moc include below is needed because the Q_OBJECT class is declared in this source and not in
// a header. The guiless main creates the QCoreApplication that processEvents relies on.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

void TestStartup::storedNumbers_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("stored"); // stored for output 2
    QTest::addColumn<double>("value");   // the table's value after start-up
    QTest::addColumn<QString>("saved");  // what the next save writes back; empty: not checked
    const QString states = "Väljundid", control = "Juhtimine", mode = "Mode", on = "StroboSees", off = "StroboVäljas",
                  defined = "Initsialiseeritud";
    QTest::newRow("state 0.6 kept, off") << states << "0.6" << 0.6 << "0.6";
    QTest::newRow("state 1.0 on") << states << "1.0" << 1.0 << "1";
    QTest::newRow("state nan") << states << "nan" << 0.0 << "0";
    QTest::newRow("state inf") << states << "inf" << 0.0 << "0";
    QTest::newRow("state -inf") << states << "-inf" << 0.0 << "0";
    QTest::newRow("state 1e308") << states << "1e308" << 0.0 << "0";
    QTest::newRow("state 1e30") << states << "1e30" << 0.0 << "0";
    // The largest 32-bit int is the limit: this value is kept, one more reads as 0, just like nan
    // and the infinities.
    QTest::newRow("state 2147483647") << states << "2147483647" << 2147483647.0 << "2147483647";
    QTest::newRow("state 2147483648") << states << "2147483648" << 0.0 << "0";
    QTest::newRow("control 0.6") << control << "0.6" << 0.6 << "0.6";
    QTest::newRow("control -1e300") << control << "-1e300" << 0.0 << "0";
    // Kept unrounded, so it does not count as 1 and the strobe timer must stay idle.
    QTest::newRow("mode 0.9999") << mode << "0.9999" << 0.9999 << "";
    QTest::newRow("mode nan") << mode << "nan" << 0.0 << "";
    QTest::newRow("defined 1e30") << defined << "1e30" << 0.0 << "";
    // Strobe durations are held to 100..1000. Text that gives no usable number ends at 100, even a
    // huge one: 1e30 lies beyond the int range and gives 100, while 2e9 still fits and is cut to
    // 1000.
    QTest::newRow("strobe on nan") << on << "nan" << 100.0 << "";
    QTest::newRow("strobe on inf") << on << "inf" << 100.0 << "";
    QTest::newRow("strobe on 1e308") << on << "1e308" << 100.0 << "";
    QTest::newRow("strobe on negative") << on << "-250" << 100.0 << "";
    QTest::newRow("strobe on 0") << on << "0" << 100.0 << "";
    QTest::newRow("strobe on 99.4") << on << "99.4" << 100.0 << "";
    QTest::newRow("strobe on 150.5 kept") << on << "150.5" << 150.5 << "";
    QTest::newRow("strobe on 5000") << on << "5000" << 1000.0 << "";
    QTest::newRow("strobe on 2e9") << on << "2e9" << 1000.0 << "";
    QTest::newRow("strobe off -inf") << off << "-inf" << 100.0 << "";
    QTest::newRow("strobe off 1e30") << off << "1e30" << 100.0 << "";
    QTest::newRow("strobe off 1001") << off << "1001" << 1000.0 << "";
}

void TestStartup::storedNumbers()
{
    QFETCH(QString, section);
    QFETCH(QString, stored);
    QFETCH(double, value);
    QFETCH(QString, saved);
    ProgramFixture f;
    f.prepareCompleteStore();
    const bool strobeTime = section.startsWith("Strobo");
    if (strobeTime)
        f.storeOutput(Sections::Mode, 2, "1"); // arms the timer with the stored time
    f.store.set(section, numberedKey(section, 2), stored);
    f.start();
    // Finds the table column for a section name. The pointers refer to members of f.t, so the map
    // must not outlive f, and at() throws if a new row names a section that is not listed.
    const std::map<QString, const PerOutputDouble*> fields{
        {"Väljundid", &f.t.OutputState}, {"Juhtimine", &f.t.ControlMode},    {"Mode", &f.t.OutputMode},
        {"StroboSees", &f.t.StrobeOnMs}, {"StroboVäljas", &f.t.StrobeOffMs}, {"Initsialiseeritud", &f.t.TimesDefined}};
    QCOMPARE((*fields.at(section))[2], value);
    if (section == "Väljundid") {
        QCOMPARE(f.box.relay(2), value == 1.0);
        QCOMPARE(f.display.caption[2], QString(value == 1.0 ? "V" : "S"));
    }
    if (section == "Juhtimine")
        QVERIFY(!f.display.autoLamp[2]);
    // Strobe timers are numbered one below their output: StroboTaimer1 belongs to output 2.
    if (section == "Mode")
        QVERIFY(!f.clock.timer("StroboTaimer1").isActive());
    if (section == "StroboSees")
        QCOMPARE(f.clock.timer("StroboTaimer1").interval(), qRound(value));
    if (strobeTime) {
        // the clamped times drive the flashing: on after the first on-time, off after the on phase
        f.clock.advance(qRound(f.t.StrobeOnMs[2]));
        QCOMPARE(f.t.OutputState[2], 1.0);
        QVERIFY(f.box.relay(2));
        // The on duration is used twice: as the first wait with the output off, then as the length
        // of the on phase. The off duration would count only after that, so its rows are checked
        // through the table value alone.
        f.clock.advance(qRound(f.t.StrobeOnMs[2]));
        QCOMPARE(f.t.OutputState[2], 0.0);
        QVERIFY(f.clock.timer("StroboTaimer1").isActive());
    }
    // A tick and a shutdown bring the table back to the store, where 1.0 is written as 1 and an
    // unusable text as 0.
    f.clock.advance(10);
    f.program.ShutDown();
    if (!saved.isEmpty())
        QCOMPARE(f.store.value(section, numberedKey(section, 2)), saved);
}

void TestStartup::hugeMailCheckInt_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("minutes");
    // Five times this index does not fit a 32-bit int, so the minutes are held to 1000000000
    // either way. PostiKell must run in all four rows, even with 0 or negative minutes.
    QTest::newRow("2147483647") << "2147483647" << 1000000000;
    QTest::newRow("-2147483648") << "-2147483648" << -1000000000;
    QTest::newRow("1e30 reads as 0") << "1e30" << 5;
    QTest::newRow("-1 keeps its meaning") << "-1" << 0;
}

void TestStartup::hugeMailCheckInt()
{
    QFETCH(QString, stored);
    QFETCH(int, minutes);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::MailEnabled, "1");
    f.store.set(Sections::Settings, Keys::MailCheckInt, stored);
    f.start();
    QCOMPARE(f.t.MailIntervalMinutes, minutes);
    QVERIFY(f.clock.timer("PostiKell").isActive());
}

void TestStartup::longNamesCutOnReading_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("12 characters") << 12;
    QTest::newRow("13 characters") << 13;
    QTest::newRow("1 MB") << (1 << 20);
}

void TestStartup::longNamesCutOnReading()
{
    QFETCH(int, length);
    QString name = QStringLiteral("Pumpla õues ");
    // Doubling the 12-character seed gets to a long name quickly: 12 needs no step, 13 needs one
    // and is cut back from 24, and 1 MB needs 17.
    while (name.size() < length)
        name += name;
    name.truncate(length);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Names, 3, name);
    f.start();
    QCOMPARE(f.t.KeyName[3], name.left(12));
    QCOMPARE(f.display.frame[3], name.left(12));
    QCOMPARE(f.store.value("KlahviNimi", "KlahviNimi 3").size(), length); // the store keeps it
}
