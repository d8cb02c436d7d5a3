#include "ProgramFixture.h"

#include <QTest>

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
};

void TestStartup::savedStatesComeBack()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set("Väljundid", "Väljundid 2", "1");
    f.store.set("Väljundid", "Väljundid 5", "1");
    f.start();
    QCOMPARE(f.box.latches, 1);
    QCOMPARE(int(f.box.relays()), 0x12);
    for (int n = 1; n <= 8; ++n) {
        const bool on = n == 2 || n == 5;
        QCOMPARE(f.display.caption[n], QString(on ? "V" : "S"));
        QCOMPARE(f.display.red[n], on);
    }
    QCOMPARE(f.display.port, QString("1"));
    QVERIFY(f.prompts.shown.isEmpty());
    QVERIFY(f.program.timer1().isActive());
    QCOMPARE(f.program.timer1().interval(), 10);
    QVERIFY(!f.program.postiKell().isActive());
    QCOMPARE(f.display.frame[1], QString("Väljund 1   "));
}

void TestStartup::savedPortMissing()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set("Seaded", "Järjestikport", "3");
    f.box.setBoxPort(1); // port 3 does not exist
    f.start();
    // the fallback is for this run only: the user's choice stays stored for the next start
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("3"));
    QCOMPARE(f.display.port, QString("2"));
    QCOMPARE(f.display.portProblem, QString("Releed ei saa juhtida: Com2: seadet ei ole"));
    // port 3 tested, then the first frame tried port 2: port 2 itself was never tested
    QCOMPARE(f.box.openLog, (QList<int>{3, 2}));
}

void TestStartup::mailArmedFromStore()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set("Seaded", "MailEnabled", "1");
    f.store.set("Seaded", "MailCheckInt", "2");
    f.start();
    QVERIFY(f.display.mailIcon);
    QCOMPARE(f.t.MailIntervalMinutes, 15);
    QVERIFY(f.program.postiKell().isActive());
    QCOMPARE(f.program.postiKell().interval(), 60000);
}

void TestStartup::emptyStore()
{
    ProgramFixture f;
    bool checked = false;
    f.prompts.onMessage = [&](const FakePrompts::Shown& m) {
        QCOMPARE(m.text, QString("Sorvik täiendas programmi seadeid. Kontrolli üle!"));
        QCOMPARE(f.display.events, (QStringList{"show", "tray+"})); // over the visible window
        QCOMPARE(f.display.date, QString("AJUPESU..."));
        // while the notice is open nothing ticks
        f.clock.advance(2000);
        QCOMPARE(f.display.clock, QString("00:00:00"));
        QCOMPARE(f.box.latches, 0);
        checked = true;
    };
    f.program.startUp();
    QVERIFY(checked);
    QCOMPARE(f.box.latches, 1);
    QCOMPARE(int(f.box.relays()), 0);
    QCOMPARE(f.display.port, QString("1"));
    QVERIFY(!f.display.mailIcon);
    QVERIFY(!f.program.postiKell().isActive());
    QVERIFY(f.program.timer1().isActive());
    QCOMPARE(f.t.LineBreak, QString("\r\n"));
}

void TestStartup::valueFormsSurvive()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set("Väljundid", "Väljundid 1", "2");
    f.store.set("Juhtimine", "Juhtimine 4", "1");
    f.store.set("Juhtimine", "Juhtimine 6", "2");
    f.store.set("Mode", "Mode 7", "abc"); // no number: the default
    f.store.set("StroboSees", "StroboSees 2", "");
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
    const int latches = f.box.latches;
    int writesAtTrayRemoval = -1;
    f.store.writeLog.clear();
    f.display.onTrayRemoved = [&] { writesAtTrayRemoval = int(f.store.writeLog.count("Juhtimine")); };
    if (path == "lopp")
        f.program.ShutDown();
    else
        f.display.closeWindow();
    QCOMPARE(int(f.store.writeLog.count("Juhtimine")), controlWrites);
    QCOMPARE(writesAtTrayRemoval, path == "lopp" ? 8 : 0);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 5"), QString("1"));
    QCOMPARE(f.box.latches, latches); // no frame at the end
    QVERIFY(f.box.relay(3));
    QCOMPARE(f.program.phase(), Program::Phase::Ended);
    f.clock.advance(1000);
    QCOMPARE(f.box.latches, latches);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
