/*
 * Runs the completion of settings against an in-memory store, a simulated box, a manual clock and
 * recording prompts, and checks what is written, shown and left in the output table. Most tests
 * build a Fixture, bring its store or box into some state, call complete() and then inspect the
 * result. Tests about gaps call complete() twice on one fixture: the first run fills the store,
 * the second meets the gap. The last test calls the two save functions directly.
 */
#include "BoxSimulator.h"
#include "CompleteSettings.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "PortChoice.h"
#include "RelayDriver.h"
#include "StoreLayout.h"

#include <QTest>

namespace {

// Member order matters: relay binds to box and table, and mail is created by clock in its
// initializer, so those must be declared first.
struct Fixture {
    MemoryStore store;
    DisplayRecorder display;
    FakePrompts prompts;
    // the first-run port check tells its fallback itself
    FakePrompts portNotices;
    ManualClock clock;
    BoxSimulator box;
    OutputTable table;
    RelayDriver relay{box, table};
    std::array<std::unique_ptr<Timer>, 8> strobes;
    std::unique_ptr<Timer> mail = clock.createTimer(QStringLiteral("PostiKell"));

    // The timers start out running, with intervals of 700 and 5, so that a test can tell whether
    // completion stopped them and set its own 100 and 60000.
    Fixture()
    {
        for (int i = 0; i < 8; ++i) {
            auto& t = strobes[i];
            t = clock.createTimer(QStringLiteral("StroboTaimer%1").arg(i));
            t->setInterval(700);
            t->start();
        }
        mail->setInterval(5);
        mail->start();
    }

    // Can be called repeatedly; every run works on the same store, table and timers. The context
    // gets plain pointers to the strobe timers, which the fixture goes on owning.
    void complete()
    {
        std::array<Timer*, 8> s{};
        for (int i = 0; i < 8; ++i)
            s[i] = strobes[i].get();
        CompletionContext ctx{table,
                              store,
                              display,
                              prompts,
                              s,
                              *mail,
                              [this] { return firstRunPortCheck(relay, store, display, portNotices); }};
        CompleteSettings(ctx);
    }

    // A store as a complete earlier run left it.
    void fillComplete()
    {
        // Prompts are cleared so that later checks count the second run only. The timers stay as
        // the first run left them, and writeCount is not reset here, so singleGaps does that
        // itself.
        complete();
        prompts.shown.clear();
        store.writeLog.clear();
    }
};

const QString notice = QStringLiteral("Sorvik täiendas programmi seadeid. Kontrolli üle!");

} // namespace

class TestCompletion : public QObject {
    Q_OBJECT

private slots:
    void emptyStore();
    void defaultNames();
    void singleGaps_data();
    void singleGaps();
    void firstKeyDecidesTheGroup();
    void noPortOneStoresTwoWithoutNotice();
    void storeErrorAbandonsOnlyThatGroup();
    void unwritableStoreToldOnce_data();
    void unwritableStoreToldOnce();
    void outputStateSaves();
};

void TestCompletion::emptyStore()
{
    Fixture f;
    // A value that completion must overwrite, so the check of the date below cannot pass by
    // accident.
    f.display.date = "x";
    f.complete();
    int perOutputKeys = 0;
    const QStringList perOutput{"Väljundid", "Juhtimine",  "Mode",         "Initsialiseeritud", "Sisseajad",
                                "Väljaajad", "StroboSees", "StroboVäljas", "KlahviNimi"};
    for (const QString& s : perOutput)
        perOutputKeys += f.store.keyCount(s);
    // The two time sections hold 8 x 21 = 168 keys each, 336 together; the other seven hold 8
    // each, 56 together, which makes 392.
    QCOMPARE(perOutputKeys, 392);
    QCOMPARE(f.store.keyCount("Sisseajad"), 168);
    QCOMPARE(f.store.keyCount("Väljaajad"), 168);
    QCOMPARE(f.store.keyCount("Seaded"), 10);
    // The nine sections listed above and "Seaded": no other section may appear.
    QCOMPARE(f.store.sectionCount(), 10);
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("1"));
    QCOMPARE(f.store.value("Seaded", "Subjekt"), QString("kaspurint"));
    QCOMPARE(f.store.value("StroboVäljas", "StroboVäljas 8"), QString("100"));
    QCOMPARE(f.store.value("Sisseajad", "Sisseaeg 168"), QString("0"));
    QCOMPARE(f.display.date, QString("AJUPESU..."));
    QCOMPARE(f.display.port, QString("1"));
    // One notice for the whole run, however many groups were filled.
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].title, QString("Sorviku info"));
    QCOMPARE(f.prompts.shown[0].text, notice);
    QVERIFY(f.prompts.shown[0].icon == Prompts::Icon::Information);
    for (auto& t : f.strobes) {
        QVERIFY(!t->isActive());
        QCOMPARE(t->interval(), 100);
    }
    QVERIFY(!f.mail->isActive());
    QCOMPARE(f.mail->interval(), 60000);
    QCOMPARE(f.table.MailIntervalMinutes, 5);
    QCOMPARE(f.table.StrobeOnMs[3], 100.0);
    // Output 8, time 21 is the last of the 168 entries, so the table is filled to its end. Its
    // indexes count from 1.
    QCOMPARE(f.table.OnTimes[8][21], QString("0"));
}

void TestCompletion::defaultNames()
{
    QCOMPARE(defaultKeyName(1), QString("Väljund 1   "));
    // "Väljund 3" has 9 characters and three trailing spaces bring it to 12. The padding is part
    // of the name and must survive in both the store and the table, as checked below.
    QCOMPARE(defaultKeyName(3).size(), 12);
    QCOMPARE(missingKeyName(4), QString("Väljund  4"));
    Fixture f;
    f.complete();
    QCOMPARE(f.store.value("KlahviNimi", "KlahviNimi 1"), QString("Väljund 1   "));
    QCOMPARE(f.table.KeyName[8], QString("Väljund 8   "));
}

// Each row makes one gap in a complete store. The writes column shows how far the repair reaches:
// a single key in "Seaded", but a whole group for the on-times.
void TestCompletion::singleGaps_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // what the gap is replaced with (empty = key removed)
    QTest::addColumn<QString>("completedTo");
    QTest::addColumn<bool>("notice");
    // The two addresses default to the empty text, so they read empty and are written again on every
    // start: two writes besides the gap itself.
    QTest::addColumn<int>("writes");
    QTest::newRow("only Logi missing") << "Seaded"
                                       << "Logi"
                                       << ""
                                       << "0" << true << 1 + 2;
    QTest::newRow("empty Subjekt, silently") << "Seaded"
                                             << "Subjekt"
                                             << "="
                                             << "kaspurint" << false << 1 + 2;
    // This key is itself one of the two addresses written on every start, so its gap adds no third
    // write.
    QTest::newRow("PrefAdrText missing, silently") << "Seaded"
                                                   << "PrefAdrText"
                                                   << ""
                                                   << "" << false << 2;
    QTest::newRow("MailEnabled empty") << "Seaded"
                                       << "MailEnabled"
                                       << "="
                                       << "0" << true << 1 + 2;
    // An empty first key has the whole group written again: 168 + 2 = 170 writes.
    QTest::newRow("first on-time empty") << "Sisseajad"
                                         << "Sisseaeg 1"
                                         << "="
                                         << "0" << true << 168 + 2;
}

void TestCompletion::singleGaps()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, completedTo);
    // Hides the notice text of the same name above; here it only says whether a prompt is
    // expected.
    QFETCH(bool, notice);
    QFETCH(int, writes);
    Fixture f;
    f.fillComplete();
    // "=" marks a key that stays in the store with an empty text, as opposed to one that is
    // removed.
    if (value == "=")
        f.store.set(section, key, "");
    else
        f.store.remove(section, key);
    f.store.writeCount = 0;
    f.complete();
    QCOMPARE(f.store.value(section, key), completedTo);
    // The expected text is empty in the PrefAdrText row, so the value alone might not tell a
    // written key from a missing one.
    QVERIFY(f.store.has(section, key));
    QCOMPARE(f.store.writeCount, writes);
    QCOMPARE(f.prompts.shown.size(), notice ? 1 : 0);
}

// Counterpart of the row with the empty first on-time: with the first key present, a gap further
// on in the group is neither filled nor told.
void TestCompletion::firstKeyDecidesTheGroup()
{
    Fixture f;
    f.fillComplete();
    f.store.remove("Mode", "Mode 5");
    f.store.set("Mode", "Mode 1", "1");
    // The run inside fillComplete() stopped this timer; it has to run again for the last check to
    // mean anything.
    f.strobes[0]->start();
    f.complete();
    QVERIFY(!f.store.has("Mode", "Mode 5"));
    QCOMPARE(f.store.value("Mode", "Mode 1"), QString("1"));
    QVERIFY(f.prompts.shown.isEmpty());
    QVERIFY(f.strobes[0]->isActive()); // the group was not completed: timers untouched
}

// With the box on port 3 the check for port 1 finds nothing, and "2" is stored. The other groups
// are still filled, but the usual notice about completed settings stays away.
void TestCompletion::noPortOneStoresTwoWithoutNotice()
{
    Fixture f;
    f.box.setBoxPort(3);
    f.complete();
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("2"));
    QCOMPARE(f.display.port, QString("2"));
    QVERIFY(f.prompts.shown.isEmpty());
    QCOMPARE(f.portNotices.shown.size(), 1); // the fallback itself is told (PortChoice)
    QCOMPARE(f.store.keyCount("Sisseajad"), 168);
    // A single attempt to open a port in all, so the fallback is stored without being tried as
    // well.
    QCOMPARE(f.box.failedOpens + f.box.opens, 1);
}

void TestCompletion::storeErrorAbandonsOnlyThatGroup()
{
    Fixture f;
    f.store.failWrite("Mode", "Mode 3");
    f.complete();
    // Keys 1 and 2 were written before the failure at 3 and stay there: an abandoned group is not
    // rolled back. The groups checked next are complete.
    QCOMPARE(f.store.keyCount("Mode"), 2);
    QCOMPARE(f.store.keyCount("Juhtimine"), 8);
    QCOMPARE(f.store.keyCount("Seaded"), 10);
}

void TestCompletion::unwritableStoreToldOnce_data()
{
    QTest::addColumn<QString>("failingSection"); // empty: every write fails
    QTest::addColumn<bool>("portOne");
    QTest::newRow("every write fails") << "" << true;
    QTest::newRow("every write fails, no port 1") << "" << false;
    QTest::newRow("one group fails") << "Väljaajad" << true;
}

// The critical message takes the place of the completion notice, and one is shown however many
// writes fail.
void TestCompletion::unwritableStoreToldOnce()
{
    QFETCH(QString, failingSection);
    QFETCH(bool, portOne);
    Fixture f;
    if (!portOne)
        f.box.setBoxPort(3);
    f.store.failOn(MemoryStore::Op::Write, failingSection);
    f.complete();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].text, StoreNotWritableText);
    QCOMPARE(f.prompts.shown[0].title, QString("Sorvik"));
    QVERIFY(f.prompts.shown[0].icon == Prompts::Icon::Critical);
    QCOMPARE(f.table.KeyName[1], defaultKeyName(1)); // the run goes on with the defaults
    // Holds in the "Väljaajad" row too, where no key of that group could be stored: the table gets
    // its defaults regardless.
    QCOMPARE(f.table.OffTimes[8][21], QString("0"));
}

void TestCompletion::outputStateSaves()
{
    MemoryStore store;
    OutputTable t;
    // Element 0 belongs to no output. Elements 1 to 8 go to the keys with the same number, so the
    // 2 at index 3 is expected under "Väljundid 3".
    t.OutputState = {0, 1, 0, 2, 0, 0, 0, 0, 1};
    t.ControlMode = {0, 0, 1, 0, 0, 0, 0, 0, 7};
    store.set("Väljundid", "stale", "x");
    SaveOutputStates(store, t);
    SaveControlModes(store, t);
    // Eight keys, not nine: the save empties the section first, which removes the stale key.
    QCOMPARE(store.keyCount("Väljundid"), 8);
    QCOMPARE(store.value("Väljundid", "Väljundid 1"), QString("1"));
    QCOMPARE(store.value("Väljundid", "Väljundid 3"), QString("2"));
    QCOMPARE(store.value("Juhtimine", "Juhtimine 8"), QString("7"));
    // the section must not exist for the rewrite to work: errors of the delete are ignored
    store.deleteSection("Juhtimine");
    SaveControlModes(store, t);
    QCOMPARE(store.keyCount("Juhtimine"), 8);
}

// Starts a QCoreApplication without a GUI, so the tests need no display. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
