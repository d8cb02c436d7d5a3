/*
 * Changes the store under a started program and checks what the settings dialog would be given,
 * then applies sets of values and checks what is left behind. Reading must bring both the returned
 * values and the program's table up to date without a write. Applying works in steps, each of
 * which may refuse, and what earlier steps wrote stays; the rows therefore list the store, the
 * mail timer, the icon and the port after each outcome. The last test looks at the program from
 * inside the refusal callback, while the message would be open.
 */
#include "ProgramFixture.h"

#include <QTest>

// The settings dialog's rules without the dialog: what opening it reads, and what "Sobib" checks,
// writes and arms.
class TestSettingsRules : public QObject {
    Q_OBJECT

private slots:
    void readForTheDialog_data();
    void readForTheDialog();
    void apply_data();
    void apply();
    void portRevertedBeforeTheRefusalIsTold();
};

namespace {

// The title of refusals about a field left empty; a refusal of the port has the title "Sorvik".
const QString settingsError = QStringLiteral("Sorviku seadete viga...");

// A started program on a complete store, its writes so far forgotten.
struct Started : ProgramFixture {
    // The base is built first, then the store is filled and only then read by start(). The count
    // is reset last, so that the start's own writes do not hide one made by the dialog's reading.
    Started()
    {
        prepareCompleteStore();
        start();
        store.writeCount = 0;
    }
};

// Values that nearly all differ from the complete store (mail, Confirm and Logi off there, Subjekt
// "kaspurint"), so a key that was written can be told from one left alone. Each row changes only
// what it is about.
SettingsValues typical()
{
    SettingsValues v;
    v.MailEnabled = true;
    v.PrefAdrText = QStringLiteral("boss@example.ee");
    v.PrefAdrText1 = QStringLiteral("teine@example.ee");
    v.MailCheckInt = 1;
    v.Confirm = true;
    v.ParoolLubatud = true;
    v.Subjekt = QStringLiteral("kask");
    v.Logi = true;
    v.port = 1;
    return v;
}

} // namespace

// Lets the type travel through a test data column. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(SettingsValues)

void TestSettingsRules::readForTheDialog_data()
{
    // One key is changed per row. The columns up to "port" are what the dialog gets, the "table"
    // ones what the program itself holds afterwards; the two can differ.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("mailEnabled");
    QTest::addColumn<int>("mailCheckInt");
    QTest::addColumn<bool>("Logi");
    QTest::addColumn<int>("port");
    QTest::addColumn<double>("tableMailEnabled");
    QTest::addColumn<double>("tableLogi");
    QTest::addColumn<int>("tableMailCheckInt");
    QTest::newRow("complete store") << Keys::Confirm << "0" << false << 0 << false << 1 << 0.0 << 0.0 << 0;
    QTest::newRow("mail on") << Keys::MailEnabled << "1" << true << 0 << false << 1 << 1.0 << 0.0 << 0;
    // Only 1 counts as on, and here the table gets the cleaned value too, unlike the logging flag
    // 2 below.
    QTest::newRow("mail flag 2 is off") << Keys::MailEnabled << "2" << false << 0 << false << 1 << 0.0 << 0.0 << 0;
    QTest::newRow("interval 15") << Keys::MailCheckInt << "2" << false << 2 << false << 1 << 0.0 << 0.0 << 2;
    // A position outside the list, above or below, becomes 0, the first one, in the dialog and in
    // the table.
    QTest::newRow("interval beyond the list")
        << Keys::MailCheckInt << "7" << false << 0 << false << 1 << 0.0 << 0.0 << 0;
    QTest::newRow("interval below the list")
        << Keys::MailCheckInt << "-1" << false << 0 << false << 1 << 0.0 << 0.0 << 0;
    QTest::newRow("logging on") << Keys::Logi << "1" << false << 0 << true << 1 << 0.0 << 1.0 << 0;
    // the table keeps a stored 2 until the dialog writes the box's state
    QTest::newRow("logging flag 2 kept") << Keys::Logi << "2" << false << 0 << false << 1 << 0.0 << 2.0 << 0;
    QTest::newRow("port 0 reads as 1") << Keys::Port << "0" << false << 0 << false << 1 << 0.0 << 0.0 << 0;
    // Only 0 is replaced by 1; a number too high is handed on as it is, not brought into the list
    // like the interval.
    QTest::newRow("port beyond the list") << Keys::Port << "7" << false << 0 << false << 7 << 0.0 << 0.0 << 0;
}

void TestSettingsRules::readForTheDialog()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, mailEnabled);
    QFETCH(int, mailCheckInt);
    QFETCH(bool, Logi);
    QFETCH(int, port);
    QFETCH(double, tableMailEnabled);
    QFETCH(double, tableLogi);
    QFETCH(int, tableMailCheckInt);
    Started f;
    // Set after the start, so the values can reach the dialog and the table only if
    // settingsForDialog() reads the store again.
    f.store.set(Sections::Settings, key, stored);
    f.store.set(Sections::Settings, Keys::PrefAdrText, "boss@example.ee");
    // A name is no setting of the dialog, but opening it reads the names again as well, which the
    // KeyName check below shows.
    f.storeOutput(Sections::Names, 6, "Pump");
    const SettingsValues v = f.program.settingsForDialog();
    QCOMPARE(v.MailEnabled, mailEnabled);
    QCOMPARE(v.MailCheckInt, mailCheckInt);
    QCOMPARE(v.Logi, Logi);
    QCOMPARE(v.port, port);
    QCOMPARE(v.PrefAdrText, QString("boss@example.ee"));
    QCOMPARE(v.Subjekt, QString("kaspurint"));
    QCOMPARE(f.t.MailEnabled, tableMailEnabled);
    QCOMPARE(f.t.Logi, tableLogi);
    QCOMPARE(f.t.MailCheckInt, tableMailCheckInt);
    QCOMPARE(f.t.PrefAdrText, QString("boss@example.ee"));
    QCOMPARE(f.t.KeyName[6], QString("Pump"));
    // Opening the dialog may not change the store, even where a stored value was out of range and
    // got replaced.
    QCOMPARE(f.store.writeCount, 0);
}

void TestSettingsRules::apply_data()
{
    // "stored" lists the keys with what the store must hold afterwards, whether written by this
    // call or left from before.
    QTest::addColumn<SettingsValues>("values");
    QTest::addColumn<QStringList>("shown"); // texts of the refusals shown, in order
    QTest::addColumn<int>("reason");        // -1: accepted
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("stored"); // "key=value" of "Seaded" afterwards
    QTest::addColumn<bool>("mailTimer");
    QTest::addColumn<int>("mailMinutes");
    QTest::addColumn<bool>("mailIcon");
    QTest::addColumn<QString>("portLabel");

    SettingsValues v = typical();
    QTest::newRow("accepted") << v << QStringList{} << -1 << QString()
                              << QStringList{"MailEnabled=1",
                                             "PrefAdrOnly=0",
                                             "PrefAdrText=boss@example.ee",
                                             "PrefAdrText1=teine@example.ee",
                                             "MailCheckInt=1",
                                             "Confirm=1",
                                             "Järjestikport=1",
                                             "Subjekt=kask",
                                             "ParoolLubatud=1",
                                             "Logi=1"}
                              << true << 10 << true << "1";

    // Refused at the first address, so only the steps before it have left a trace: PrefAdrOnly is
    // 1 already, while PrefAdrText1, Confirm and the keys after them keep the store's values.
    v = typical();
    v.MailEnabled = false;
    v.PrefAdrOnly = true;
    v.PrefAdrText.clear();
    QTest::newRow("filter without a first address")
        << v << QStringList{"1. eelistatud aadressi väli on tühi!"} << int(Refusal::Reason::FirstAddressEmpty)
        << settingsError
        << QStringList{"MailEnabled=0", "PrefAdrOnly=1",   "PrefAdrText=",      "PrefAdrText1=",   "MailCheckInt=0",
                       "Confirm=0",     "Järjestikport=1", "Subjekt=kaspurint", "ParoolLubatud=0", "Logi=0"}
        << false << 5 << false << "1";

    // What a refusal at the port or the keyword leaves: the keys before the port check are written, the port
    // stays 1, and Subjekt, ParoolLubatud and Logi keep what the store held.
    const QStringList refusedAtPortOrKeyword{"MailEnabled=1",
                                             "PrefAdrOnly=0",
                                             "PrefAdrText=boss@example.ee",
                                             "PrefAdrText1=teine@example.ee",
                                             "MailCheckInt=1",
                                             "Confirm=1",
                                             "Järjestikport=1",
                                             "Subjekt=kaspurint",
                                             "ParoolLubatud=0",
                                             "Logi=0"};
    // The mail icon is on already, but the timer is not running and the interval is still 5
    // minutes: the port check lies between the two steps.
    v = typical();
    v.port = 3; // no port 3 on this machine
    QTest::newRow("port that cannot open")
        << v << QStringList{"Valitud pordi aktiveerimine ei õnnestunud"} << int(Refusal::Reason::PortNotActivated)
        << QString("Sorvik") << refusedAtPortOrKeyword << false << 5 << true << "1";

    // No choice is handled like a port that cannot open, and is not taken as port 1 the way a
    // stored 0 is when read.
    v = typical();
    v.port = 0; // none selected in the list
    QTest::newRow("no port chosen") << v << QStringList{"Valitud pordi aktiveerimine ei õnnestunud"}
                                    << int(Refusal::Reason::PortNotActivated) << QString("Sorvik")
                                    << refusedAtPortOrKeyword << false << 5 << true << "1";

    // Unlike at the port, the timer runs here with its 10 minutes, although the settings are
    // refused and Logi stays unwritten.
    v = typical();
    v.Subjekt.clear();
    // the mail timer is armed before the keyword is checked
    QTest::newRow("mail on without a keyword")
        << v << QStringList{"Tunnussõna väli on tühi!"} << int(Refusal::Reason::KeywordEmpty) << settingsError
        << refusedAtPortOrKeyword << true << 10 << true << "1";

    // The keyword is required only with mail on, so an empty one is stored here. The interval -1,
    // nothing selected, is stored as 0.
    v = typical();
    v.MailEnabled = false;
    v.Subjekt.clear();
    v.MailCheckInt = -1;
    QTest::newRow("mail off, no keyword, no interval") << v << QStringList{} << -1 << QString()
                                                       << QStringList{"MailEnabled=0",
                                                                      "PrefAdrOnly=0",
                                                                      "PrefAdrText=boss@example.ee",
                                                                      "PrefAdrText1=teine@example.ee",
                                                                      "MailCheckInt=0",
                                                                      "Confirm=1",
                                                                      "Järjestikport=1",
                                                                      "Subjekt=",
                                                                      "ParoolLubatud=1",
                                                                      "Logi=1"}
                                                       << false << 5 << false << "1";
}

void TestSettingsRules::apply()
{
    QFETCH(SettingsValues, values);
    QFETCH(QStringList, shown);
    QFETCH(int, reason);
    QFETCH(QString, title);
    QFETCH(QStringList, stored);
    QFETCH(bool, mailTimer);
    QFETCH(int, mailMinutes);
    QFETCH(bool, mailIcon);
    QFETCH(QString, portLabel);
    Started f;
    QStringList told;
    // A refusal comes out twice, through the callback and as the return value; the checks below
    // hold both to the same text.
    const std::optional<Refusal> refusal =
        f.program.applySettings(values, [&told](const Refusal& r) { told << r.text; });
    QCOMPARE(told, shown);
    // -1 stands for an empty result, as in the rows.
    QCOMPARE(refusal ? int(refusal->reason) : -1, reason);
    QCOMPARE(refusal ? refusal->title : QString(), title);
    QCOMPARE(refusal ? QStringList{refusal->text} : QStringList{}, shown);
    QStringList now;
    for (const QString& entry : stored) {
        // Takes the key out of the expected line and puts the store's value behind it, so a
        // failure shows the key together with its value.
        const QString key = entry.section('=', 0, 0);
        now << key + "=" + f.store.value(Sections::Settings, key);
    }
    QCOMPARE(now, stored);
    QCOMPARE(f.clock.timer("PostiKell").isActive(), mailTimer);
    QCOMPARE(f.t.MailIntervalMinutes, mailMinutes);
    QCOMPARE(f.display.mailIcon, mailIcon);
    QCOMPARE(f.display.port, portLabel);
    // Port 1 in each row, the refused ones included: a port that did not open may not stay
    // selected.
    QCOMPARE(f.box.portNumber(), 1);
    QVERIFY(f.prompts.shown.isEmpty()); // refusals go to the dialog, not to the program's prompts
}

// The frames go back to the port they used before the refusal is told: while its message is open, ticks
// and strobes reach the box.
void TestSettingsRules::portRevertedBeforeTheRefusalIsTold()
{
    Started f;
    SettingsValues v = typical();
    v.port = 3; // no port 3 on this machine
    // Both start with values the checks below reject, so a callback that is never called fails the
    // test.
    int portWhenTold = 0;
    bool switchedWhileTold = false;
    const std::optional<Refusal> refusal = f.program.applySettings(v, [&](const Refusal&) {
        portWhenTold = f.box.portNumber();
        // Sets the state in the table and lets one tick carry it out. The relay follows only if
        // the frames go to the port the box is on.
        f.t.OutputState[2] = 1;
        f.clock.advance(10); // a tick while the message box is open
        switchedWhileTold = f.box.relay(2);
    });
    QVERIFY(refusal);
    QCOMPARE(int(refusal->reason), int(Refusal::Reason::PortNotActivated));
    QCOMPARE(portWhenTold, 1);
    QVERIFY(switchedWhileTold);
    // Nothing after the callback may move the port again, and the label has to name the port
    // really in use.
    QCOMPARE(f.box.portNumber(), 1);
    QCOMPARE(f.display.port, QString("1"));
}

// The dialog's rules live in the program, so no GUI application is needed to test them.
QTEST_GUILESS_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
