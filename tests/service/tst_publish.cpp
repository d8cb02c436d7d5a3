/*
 * Runs a Program on simulated parts (clock, box, store, mailbox), records its signals as short
 * text lines and compares them with the lines expected. In the table-driven test a row names one
 * source of change; the test brings the program to a common state, publishes that state before
 * anyone listens, subscribes, triggers the source and checks the events both at once and a little
 * later. Other tests subscribe before start-up, or look at the switching times a signal carries.
 * The last two put CoalescedStates between the program and the listener and check its half-second
 * spacing on the simulated clock.
 */
#include "CoalescedStates.h"
#include "MailFixture.h"
#include "ProgramTestAccess.h"
#include "RemoteControl.h"
#include "SwitchingEntry.h"

#include <QTest>

// Every change of the table reaches a subscriber exactly once, with its new value, whatever made it:
// button, key, clock, catch-up, strobe, mail, shell, either dialog, start-up, all-off, the link, the end.

namespace {

// Each signal as one line: "state 3 1", "control 3 0", "mode 4 1", "name 2 Pump", "times 7", "mail 1",
// "link 0". The switching times' values are kept to be compared with the table.
struct Subscriber {
    QStringList events;
    // Indexed by output number, which starts at 1, so element 0 stays unused.
    std::array<SwitchingList, OutputCount + 1> on{}, off{};

    // The connections belong to the program but the lambdas keep this object's address. A
    // Subscriber must therefore stay where it was built and outlive the last signal; do not copy
    // or move it.
    explicit Subscriber(Program& program)
    {
        // The signal lambdas take this helper by value, because it is a local that is gone when
        // the constructor returns; what it holds is just the pointer to the Subscriber.
        const auto add = [this](const char* kind, int n, const QString& value) {
            events << QStringLiteral("%1 %2 %3").arg(QLatin1String(kind)).arg(n).arg(value);
        };
        QObject::connect(&program, &Program::outputStateChanged, &program,
                         [add](int n, double v) { add("state", n, numberText(v)); });
        QObject::connect(&program, &Program::controlModeChanged, &program,
                         [add](int n, double v) { add("control", n, numberText(v)); });
        QObject::connect(&program, &Program::outputModeChanged, &program,
                         [add](int n, double v) { add("mode", n, numberText(v)); });
        // Trimmed, so that blanks around a name make no difference to the comparison.
        QObject::connect(&program, &Program::nameChanged, &program,
                         [add](int n, const QString& name) { add("name", n, name.trimmed()); });
        QObject::connect(&program, &Program::switchingTimesChanged, &program,
                         [this](int n, const SwitchingList& onList, const SwitchingList& offList) {
                             events << QStringLiteral("times %1").arg(n);
                             on[n] = onList;
                             off[n] = offList;
                         });
        QObject::connect(&program, &Program::mailControlChanged, &program,
                         [this](bool mailOn) { events << QStringLiteral("mail %1").arg(int(mailOn)); });
        QObject::connect(&program, &Program::mailIntervalChanged, &program,
                         [this](int minutes) { events << QStringLiteral("interval %1").arg(minutes); });
        QObject::connect(&program, &Program::linkStatusChanged, &program,
                         [this](const LinkStatus& s) { events << QStringLiteral("link %1").arg(int(s.working)); });
    }
};

SlotValues slotAt(const QTime& onTime, const QTime& offTime, bool daily)
{
    const QDate today(2003, 12, 21);
    return {onTime, today, offTime, today, daily};
}

// Output 6 with a daily slot far from now and stored, so that it may go under automatic control.
void giveTimes(Program& program, int output)
{
    // The slot is on at 03:00 and off at 04:00, hours away from the noon at which the tests run,
    // so it switches nothing by itself.
    program.saveSlot(output, 1, slotAt(QTime(3, 0), QTime(4, 0), true));
    // A failing QVERIFY returns from this helper, not from the test that called it: the failure is
    // recorded but the caller goes on.
    QVERIFY(!program.applyTimes(output, {QStringLiteral("Väljund %1").arg(output), "100", "100"}));
}

} // namespace

class TestPublish : public QObject {
    Q_OBJECT

private slots:
    void eachSourceOnce_data();
    void eachSourceOnce();
    void startUpPublishesTheStore();
    void startUpWithoutItsPort();
    void switchingTimesCarryTheirValues();
    void coalescedStrobe();
    void coalescedPassesALoneChange();
};

void TestPublish::eachSourceOnce_data()
{
    // The source text is more than a label, since eachSourceOnce() searches it. "strobe" starts a
    // strobe on output 4, a lower-case "auto" sets output 6's control mode, and the last word of a
    // mail row is the command sent. The search is case-sensitive, so KOORMUS_6_AUTO does not count
    // as "auto". Take care with these words in a new row.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("button") << "button" << QStringList{"state 3 1"};
    QTest::newRow("button under automatic control") << "button auto" << QStringList{"state 6 1", "control 6 0"};
    QTest::newRow("key") << "key" << QStringList{"state 5 1"};
    QTest::newRow("auto button") << "auto button" << QStringList{"control 6 1"};
    QTest::newRow("clock") << "clock" << QStringList{"state 6 1"};
    QTest::newRow("catch-up") << "catch-up" << QStringList{"state 6 1"};
    QTest::newRow("strobe flips") << "strobe" << QStringList{"state 4 1", "state 4 0"};
    QTest::newRow("mail on now") << "mail [KOORMUS_3_SISSE_KOHE]" << QStringList{"state 3 1"};
    QTest::newRow("mail all on") << "mail [KOORMUS_0_SISSE]"
                                 << QStringList{"state 1 1", "state 3 1", "state 4 1", "state 5 1",
                                                "state 6 1", "state 7 1", "state 8 1"}; // 2 was on
    // Output 4 is off already when the mail comes, so the command ends the strobe mode without a
    // state event.
    QTest::newRow("mail ends a strobe") << "mail strobe [KOORMUS_4_VALJA_KOHE]" << QStringList{"mode 4 0"};
    QTest::newRow("mail AUTO") << "mail [KOORMUS_6_AUTO]" << QStringList{"control 6 1"};
    QTest::newRow("mail KASI") << "mail auto [KOORMUS_6_KASI]" << QStringList{"control 6 0"};
    // A dated time also puts the output under automatic control, and that is announced before the
    // times.
    QTest::newRow("mail switching time") << "mail [KOORMUS_7_SISSE_12:30:00_21.12.2003]"
                                         << QStringList{"control 7 1", "times 7"};
    QTest::newRow("mail report changes nothing") << "mail [SEISUND]" << QStringList{};
    QTest::newRow("shell on") << "shell on" << QStringList{"state 3 1"};
    QTest::newRow("shell off, already off, automatic") << "shell off auto" << QStringList{"control 6 0"};
    QTest::newRow("shell all-off") << "shell all-off" << QStringList{"state 2 0", "mail 0"};
    // Unlike the shell row above, this one begins with output 4 strobing, hence the extra mode
    // event.
    QTest::newRow("STOP") << "all-off" << QStringList{"state 2 0", "mode 4 0", "mail 0"};
    QTest::newRow("settings dialog: mail control on") << "settings mail on" << QStringList{"mail 1"};
    QTest::newRow("settings dialog: opened over a changed name") << "settings opened" << QStringList{"name 2 Pump"};
    // The signal carries minutes, not the stored choice: choice 2 is announced as 15, and choice 1
    // as 10 in the start-up test.
    QTest::newRow("settings dialog: mail interval") << "settings interval" << QStringList{"interval 15"};
    QTest::newRow("mail control command off") << "mail control off" << QStringList{"mail 0"};
    QTest::newRow("times dialog: strobe mode") << "times mode" << QStringList{"mode 2 1"};
    QTest::newRow("times dialog: slot saved") << "times slot" << QStringList{"times 2"};
    QTest::newRow("times dialog: slot deleted") << "times delete" << QStringList{"times 6"};
    QTest::newRow("times dialog: name") << "times name" << QStringList{"name 2 Pump"};
    QTest::newRow("times dialog: last on-time gone") << "times none left" << QStringList{"times 6", "control 6 0"};
    // the reason changes too: a line call failed, then the port is held by another program
    QTest::newRow("link lost") << "link lost" << QStringList{"link 0", "link 0"};
    QTest::newRow("link back") << "link back" << QStringList{"link 1"};
    // Output 2 is on at this point and no state event is expected: closing ends mail control but
    // leaves the outputs as they are.
    QTest::newRow("end") << "end" << QStringList{"mail 0"};
}

void TestPublish::eachSourceOnce()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    MailFixture f;
    Program& p = f.program;
    giveTimes(p, 6);
    // Written straight into the table, past the program's methods, so that one output is on for
    // the all-off rows to switch off.
    f.t.OutputState[2] = 1;
    f.store.set("Seaded", "Subjekt", "kaspurint");
    // On from the start, so that the rows expecting "mail 0" have a change to report.
    p.setMailControl(true);
    if (source.contains("strobe") || source == "all-off") {
        p.setOutputMode(4, true);
        QVERIFY(!p.applyTimes(4, {"Väljund 4", "100", "100"}));
    }
    // The automatic button toggles, so its row begins with automatic control off; the other rows
    // with "auto" begin with it on.
    if (source.contains("auto"))
        f.t.ControlMode[6] = source == "auto button" ? 0 : 1;
    // The link is lost here, before the subscriber exists, so that the row records just its
    // return.
    if (source == "link back") {
        f.box.unplug();
        f.box.setHeld(true);
        f.clock.advance(20);
    }
    // Announces the set-up made directly in the table while nobody listens yet. Without it these
    // changes would turn up among the events of the source under test.
    ProgramTestAccess::publish(p);
    // Short enough that the 100 ms strobe does not flip before the source acts.
    f.clock.advance(10);

    Subscriber s(p);
    RemoteControl shell(p, {});
    if (source.startsWith("button"))
        p.manualToggle(source == "button" ? 3 : 6);
    else if (source == "key")
        p.characterKey(QLatin1Char('5'));
    else if (source == "auto button")
        p.autoToggle(6);
    else if (source == "clock" || source == "catch-up") {
        // Automatic control and the new on-time are set-up too: they are published and then
        // cleared, leaving the switching itself as the one event to find.
        f.t.ControlMode[6] = 1;
        f.t.OnTimes[6][1] = "12:00:05";
        dailyFlag(f.t.OnTimes[6]) = "1";
        ProgramTestAccess::publish(p);
        s.events.clear();
        if (source == "clock")
            f.clock.advance(5000);
        else {
            // The clock jumps over 12:00:05 instead of ticking through it. At 12:30 the latest
            // time passed is that on-time, as the off-time was at 04:00, so the output must come
            // on late.
            f.clock.set(QDateTime(QDate(2003, 12, 21), QTime(12, 30)));
            f.clock.advance(10);
        }
    } else if (source == "strobe") {
        // the strobe's own events, with no tick between them
        f.clock.timer("StroboTaimer3").fire();
        // The output goes 0, 1, 0 and ends where it began, so comparing the table from tick to
        // tick would miss both flips.
        f.clock.timer("StroboTaimer3").fire();
    } else if (source.startsWith("mail control"))
        p.setMailControl(false);
    else if (source.startsWith("mail")) {
        // The last word is the command: "mail strobe [KOORMUS_4_VALJA_KOHE]" sends
        // "[KOORMUS_4_VALJA_KOHE]". "mail control off" would match this branch as well, so its own
        // test has to stay ahead of it.
        f.mailbox.add("", "boss@example.ee", source.section(' ', -1));
        f.poll();
    } else if (source == "shell on")
        shell.execute({{RemoteCommand::Kind::On, 3}});
    else if (source == "shell off auto")
        shell.execute({{RemoteCommand::Kind::Off, 6}});
    else if (source == "shell all-off")
        shell.execute({{RemoteCommand::Kind::AllOff, 0}});
    else if (source == "all-off")
        p.allOff();
    else if (source == "settings mail on") {
        // The common set-up turned mail control on; it has to be off, and that event forgotten,
        // for the dialog to make a change.
        p.setMailControl(false);
        s.events.clear();
        SettingsValues v = p.settingsForDialog();
        v.MailEnabled = true;
        v.port = 1;
        QVERIFY(!p.applySettings(v, [](const Refusal&) { QFAIL("refused"); }));
    } else if (source == "settings interval") {
        SettingsValues v = p.settingsForDialog();
        v.MailCheckInt = 2;
        v.port = 1;
        QVERIFY(!p.applySettings(v, [](const Refusal&) { QFAIL("refused"); }));
    } else if (source == "settings opened") {
        // The name changes in the store behind the program's back; opening the dialog reads it
        // again, and that alone must announce it.
        f.store.set("KlahviNimi", "KlahviNimi 2", "Pump");
        p.settingsForDialog();
    } else if (source == "times mode")
        p.setOutputMode(2, true);
    else if (source == "times slot")
        p.saveSlot(2, 3, slotAt(QTime(5, 0), QTime(6, 0), true));
    else if (source == "times delete")
        p.deleteSlot(6, 2); // an empty slot: the on list's daily flag ends
    else if (source == "times name")
        QVERIFY(!p.applyTimes(2, {"Pump", "100", "100"}));
    else if (source == "times none left") {
        f.t.ControlMode[6] = 1;
        ProgramTestAccess::publish(p);
        s.events.clear();
        // Slot 1 is the output's one slot. Deleting it announces the times, and applying the
        // dialog then ends automatic control, which has no on-time left to follow.
        p.deleteSlot(6, 1);
        QVERIFY(!p.applyTimes(6, {"Väljund 6", "100", "100"}));
    } else if (source == "link lost") {
        f.box.unplug();
        f.box.setHeld(true);
        f.clock.advance(20);
    } else if (source == "link back") {
        f.box.setHeld(false);
        f.clock.advance(20);
    } else if (source == "end")
        f.closeWindow();
    else
        QFAIL("no such source");
    // announced by the event that made the change, not by the next tick
    QCOMPARE(s.events, expected);
    // The list must not grow on a later tick: one that found the same change again would announce
    // it twice.
    f.clock.advance(10);
    QCOMPARE(s.events, expected);
}

// Start-up announces what it read from the store, once each.
void TestPublish::startUpPublishesTheStore()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Outputs, 2, "1");
    f.storeOutput(Sections::Control, 4, "1");
    f.storeOutput(Sections::Mode, 7, "1");
    f.storeOutput(Sections::Names, 3, "Lamp");
    f.store.set(Sections::Settings, Keys::MailEnabled, "1");
    // An output takes 21 entries, so those of output 2 begin at 1 + 21 = 22.
    f.store.set("Sisseajad", "Sisseaeg 22", "08:00:00"); // output 2, slot 1
    f.store.set(Sections::Settings, Keys::MailCheckInt, "1");
    // Subscribed before start(), because start-up itself makes the announcements under test.
    Subscriber s(f.program);
    f.start();
    for (const char* once : {"state 2 1", "control 4 1", "mode 7 1", "name 3 Lamp", "mail 1", "times 2", "interval 10"})
        QCOMPARE(s.events.count(QString::fromUtf8(once)), 1);
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(
            s.events.count(QStringLiteral("name %1 %2").arg(n).arg(n == 3 ? "Lamp" : "Väljund " + QString::number(n))),
            1);
    QVERIFY(!s.events.contains("state 1 0")); // what the table held already is no change
    QVERIFY(!s.events.contains("link 1"));    // nor is a link that works, as it did
    const qsizetype count = s.events.size();
    f.clock.advance(50); // ticks, and no strobe flip yet
    QCOMPARE(s.events.size(), count);
}

// A stored port that is missing: start-up falls back to port 2, whose first frame fails, once.
void TestPublish::startUpWithoutItsPort()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.box.setBoxPort(3);
    Subscriber s(f.program);
    f.start();
    f.clock.advance(50);
    QCOMPARE(s.events.count("link 0"), 1);
    QVERIFY(!s.events.contains("link 1"));
}

void TestPublish::switchingTimesCarryTheirValues()
{
    MailFixture f;
    Subscriber s(f.program);
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_7_VALJA_12:30:00_21.12.2003]");
    f.poll();
    QCOMPARE(s.events, QStringList({"control 7 1", "times 7"}));
    QCOMPARE(s.off[7], f.program.table().OffTimes[7]);
    QCOMPARE(s.on[7], f.program.table().OnTimes[7]);
    // Equality with the table would also hold for two empty lists, so the slot is decoded and
    // checked against the time and date in the mail.
    const SwitchingEntry entry(s.off[7], 1, false);
    QCOMPARE(entry.timeText(), QString("12:30:00"));
    QCOMPARE(entry.date(), QDate(2003, 12, 21));
}

// A strobe at 100/100 ms for two seconds: the coalesced subscriber sees at most one event per output
// and half second, and the last one it sees is the output's real state.
void TestPublish::coalescedStrobe()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Mode, 4, "1");
    f.start();
    CoalescedStates coalesced(f.program, f.clock, 500);
    QList<qint64> at;
    // No output has this state, so the last comparison fails if no event ever came.
    double last = -1;
    int flips = 0;
    QObject::connect(&f.program, &Program::outputStateChanged, &f.program, [&] { ++flips; });
    QObject::connect(&coalesced, &CoalescedStates::outputStateChanged, &coalesced, [&](int n, double state) {
        QCOMPARE(n, 4);
        at << f.clock.elapsedMs();
        last = state;
    });
    // With 100 ms on and 100 ms off the flips fall at 100, 200 and so on to 2000 ms, which makes
    // 20. The extra 50 ms stops the run midway between two flips.
    f.clock.advance(2050);
    f.program.setOutputMode(4, false); // the strobe stops where it is
    QVERIFY(!f.program.applyTimes(4, {"Väljund 4", "100", "100"}));
    // Longer than the 500 ms interval, so that a change still held back is delivered before the
    // checks.
    f.clock.advance(1000);
    QCOMPARE(flips, 20);
    // At 500 ms apart from the first flip, events fit at about 100, 600, 1100, 1600 and 2100 ms:
    // five, with one either way allowed.
    QVERIFY2(at.size() >= 4 && at.size() <= 6, qPrintable(QString::number(at.size())));
    for (qsizetype i = 1; i < at.size(); ++i)
        QVERIFY(at[i] - at[i - 1] >= 500);
    QCOMPARE(last, f.program.table().OutputState[4]);
}

void TestPublish::coalescedPassesALoneChange()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    CoalescedStates coalesced(f.program, f.clock, 500);
    QStringList seen;
    QObject::connect(&coalesced, &CoalescedStates::outputStateChanged, &coalesced,
                     [&](int n, double state) { seen << QStringLiteral("%1 %2").arg(n).arg(state); });
    f.program.manualToggle(2);
    QCOMPARE(seen, QStringList{"2 1"}); // at once
    // a double click within 5 ms: the second comes when the interval ends, the state the box has
    f.clock.advance(5);
    f.program.manualToggle(2);
    f.program.manualToggle(2);
    QCOMPARE(seen, QStringList{"2 1"});
    f.clock.advance(600);
    QCOMPARE(seen, QStringList{"2 1"}); // 1 → 0 → 1 within the interval: nothing new to say
    f.program.manualToggle(2);          // after a quiet interval: at once again
    QCOMPARE(seen, (QStringList{"2 1", "2 0"}));
    // This falls inside the interval opened by the event just before, so it is held back; when the
    // interval ends, 1 differs from the 0 last announced and is passed on.
    f.program.manualToggle(2);
    f.clock.advance(600);
    QCOMPARE(seen, (QStringList{"2 1", "2 0", "2 1"}));
}

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
