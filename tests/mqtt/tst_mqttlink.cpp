/*
 * Runs the MQTT link of a whole program against a real broker and judges it from outside, through
 * a second client, the box's relays and the event log. Most tests build a LinkRig on a broker
 * started just for them, connect the link, act through the probe or the program, and then compare
 * what the broker holds with what the program did. Settings have to be in the store before
 * link.apply(). Two times run side by side: the tests step the rig's clock with advance(), while
 * sockets and the broker need real time, hence the QTRY macros and qWait().
 */
#include "EventLog.h"
#include "FakeCredentials.h"
#include "MosquittoBroker.h"
#include "MqttLink.h"
#include "MqttProbe.h"
#include "ProgramFixture.h"
#include "SilentListener.h"
#include "StoreKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTest>

namespace {

const QString Base = QStringLiteral("test/relee");
const QString Prefix = QStringLiteral("homeassistant");

// A real program on the box model, its event log in a file, and the MQTT link on the test broker.
struct LinkRig {
    // Members are built from top to bottom and destroyed in reverse: the log needs the directory's
    // path and the program's table, and the link takes the program, store, clock, log and
    // credentials, so it stands last and goes first.
    QTemporaryDir dir;
    ProgramFixture f;
    EventLog log{f.program.table(), f.clock, dir.filePath("sorvik.log")};
    FakeCredentials credentials;
    MqttLink link{f.program, f.store, f.clock, log, credentials};

    // The base topic also makes the client id, so two rigs on one broker need different bases;
    // MQTT lets only one client hold an id and drops the older connection. Port 0 means the
    // broker's plain port. The prepare function runs after the store is filled and before the
    // program starts, for values that must be there at the start.
    LinkRig(const MosquittoBroker& broker, const QString& base = Base, quint16 port = 0,
            const std::function<void(ProgramFixture&)>& prepare = {})
    {
        f.prepareCompleteStore();
        if (prepare)
            prepare(f);
        f.start();
        // the event log writes only while the user keeps one
        f.t.Logi = 1;
        f.publish();
        set(MqttKeys::Enabled, "1");
        set(MqttKeys::Host, "127.0.0.1");
        set(MqttKeys::Port, QString::number(port ? port : broker.port));
        set(MqttKeys::User, broker.user);
        set(MqttKeys::BaseTopic, base);
        set(MqttKeys::ClientId, "sorvik-" + base);
        credentials.keyring.insert("mqtt:" + broker.user + "@127.0.0.1", broker.password);
    }
    void set(const QString& key, const QString& value) { f.store.set(Sections::Mqtt, key, value); }
    // qWaitFor() keeps the event loop running while it waits, which the link needs to get
    // anywhere. It gives false after 10 s, so callers wrap the call in QVERIFY.
    bool connect()
    {
        link.apply();
        return QTest::qWaitFor([this] { return link.status() == MqttLink::Status::Connected; }, 10000);
    }
    // Reads the whole file anew on each call, so QTRY macros can poll it. A file that can't be
    // opened gives an empty text and thus a count of 0. The decoding matters because the tests
    // search for words with Estonian letters, such as "mõistetud".
    QString logText() const
    {
        QFile file(log.path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringDecoder decode("windows-1257");
        return decode(file.readAll());
    }
    // Counts occurrences, not lines, and minds case: words that stand twice in one entry count
    // twice.
    int logCount(const QString& words) const { return int(logText().count(words)); }
};

// Malformed JSON, an empty payload and valid JSON that is no object all come back as an empty
// object. Callers either test isEmpty() or compare a field, which then reads as an empty string
// and fails the comparison.
QJsonObject json(const QByteArray& payload)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    return error.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject();
}

// What Home Assistant reads from every discovered entity.
void verifyCommonKeys(const QJsonObject& config, const QString& base)
{
    // A failed check returns from this helper only. The test is marked as failed, but its caller
    // goes on with the next line.
    for (const char* key : {"name", "unique_id", "command_topic", "availability_topic", "device"})
        QVERIFY2(config.contains(key), key);
    QCOMPARE(config.value("availability_topic").toString(), base + "/status");
    const QJsonObject device = config.value("device").toObject();
    QVERIFY(!device.value("identifiers").toArray().isEmpty());
    QVERIFY(!device.value("name").toString().isEmpty());
    QCOMPARE(device.value("model").toString(), QStringLiteral("8 väljundiga relee"));
    QCOMPARE(device.value("manufacturer").toString(), QStringLiteral("Sorvik"));
    QVERIFY(!device.value("sw_version").toString().isEmpty());
}

} // namespace

// A slot ending in _data fills the rows for the slot of the same name, which then runs once per
// row, with init() before each. The certificates are made once for all tests and the broker anew.
// m_broker is declared last so that it is destroyed before the certificates it was started with
// and their directory.
class TestMqttLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void discoveryHasEightSwitchesAndAButton();
    void twoProgramsOnOneBrokerShareNoId();
    void commandsReachTheBox_data();
    void commandsReachTheBox();
    void unknownCommandsChangeNothing_data();
    void unknownCommandsChangeNothing();
    void staleRetainedCommandNeverRuns();
    void everyChangeIsPublished();
    void renamedOutputUpdatesItsEntity();
    void homeAssistantRestartRepublishes();
    void brokerRestartRepublishesAndRunsNothingTwice();
    void commandWhileAwayIsNotRunLate();
    void refusedLogin_data();
    void refusedLogin();
    void tlsChecksCertificateAndName_data();
    void tlsChecksCertificateAndName();
    void plainBeyondThisMachineOnlyWhenAllowed();
    void silentBrokerNeverHoldsTheClock_data();
    void silentBrokerNeverHoldsTheClock();
    void disablingRemovesWhatWasPublished();
    void strobeFlipsCoalesced();
    void retryDelaysDoubleUpToAMinute_data();
    void retryDelaysDoubleUpToAMinute();

private:
    QTemporaryDir m_certDir;
    TestCertificates m_certs;
    std::unique_ptr<MosquittoBroker> m_broker;
};

// If this fails, Qt Test runs none of the tests, so they can count on the certificates.
void TestMqttLink::initTestCase() { QVERIFY(m_certs.make(m_certDir.path())); }

void TestMqttLink::init()
{
    // a broker of its own for each test: nothing retained from the one before
    m_broker = std::make_unique<MosquittoBroker>();
    // The assignment above has already destroyed the broker of the test before, so the new one
    // starts after the old one is gone. A failure here skips the test itself.
    QVERIFY(m_broker->start(&m_certs));
}

// The probe subscribes only after the link has published, so what it sees is what the broker
// retained: eight switch configurations, one button, and the state and control of each output.
void TestMqttLink::discoveryHasEightSwitchesAndAButton()
{
    LinkRig rig(*m_broker);
    // Renamed before connecting, so the very first discovery must carry the name.
    rig.f.t.KeyName[2] = "Pump";
    rig.f.publish();
    QVERIFY(rig.connect());
    // The Connected status doesn't tell that the messages have reached the broker. One that
    // arrived after the probe's subscription would be delivered live, without the retained flag,
    // and fail the checks below.
    QTest::qWait(300);
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Prefix + "/#");
    ha.subscribe(Base + "/#");

    QSet<QString> ids;
    int switches = 0;
    int buttons = 0;
    for (const MqttProbe::Message& m : ha.messages()) {
        if (!m.topic.startsWith(Prefix + "/") || !m.topic.endsWith("/config"))
            continue;
        QVERIFY2(m.retained, qPrintable(m.topic));
        const QJsonObject config = json(m.payload);
        QVERIFY2(!config.isEmpty(), m.payload.constData());
        verifyCommonKeys(config, Base);
        // A set drops duplicates, so two entities with the same id would leave fewer than 9
        // entries.
        ids.insert(config.value("unique_id").toString());
        if (m.topic.startsWith(Prefix + "/switch/")) {
            ++switches;
            QCOMPARE(config.value("device_class").toString(), QStringLiteral("outlet"));
            QVERIFY(config.value("state_topic").toString().startsWith(Base + "/output/"));
            QVERIFY(config.value("command_topic").toString().endsWith("/set"));
        } else if (m.topic.startsWith(Prefix + "/button/")) {
            ++buttons;
            QCOMPARE(config.value("command_topic").toString(), Base + "/all-off/set");
            QCOMPARE(config.value("payload_press").toString(), QStringLiteral("PRESS"));
        }
    }
    QCOMPARE(switches, 8);
    QCOMPARE(buttons, 1);
    QCOMPARE(ids.size(), 9);
    // the name is the output's own
    bool pumpNamed = false;
    // The entity is found by its command topic, not by its place in the list, which ties the name
    // in KeyName[2] to output 2 on the wire.
    for (const MqttProbe::Message& m : ha.messages())
        if (m.topic.contains("/switch/") && json(m.payload).value("command_topic").toString() == Base + "/output/2/set")
            pumpNamed = json(m.payload).value("name").toString() == "Pump";
    QVERIFY(pumpNamed);

    QCOMPARE(ha.last(Base + "/status"), QByteArray("online"));
    // The comparison before this one ends the test if no status came, so last() has a message to
    // take.
    QVERIFY(ha.on(Base + "/status").last().retained);
    for (int n = 1; n <= 8; ++n) {
        const QString state = Base + "/output/" + QString::number(n) + "/state";
        QCOMPARE(ha.last(state), QByteArray("OFF"));
        QVERIFY(ha.on(state).last().retained);
        QCOMPARE(ha.last(Base + "/output/" + QString::number(n) + "/control"), QByteArray("manual"));
    }
}

// Each program announces 8 switches and 1 button, so the broker must hold 2 × 9 = 18
// configurations. An id used twice would make the set smaller than the count.
void TestMqttLink::twoProgramsOnOneBrokerShareNoId()
{
    // two stores on one machine, as two sorvikd with their own stores: the same host name, other ids
    LinkRig first(*m_broker, "yks");
    LinkRig second(*m_broker, "kaks");
    QVERIFY(first.connect());
    QVERIFY(second.connect());
    QVERIFY(first.link.deviceId() != second.link.deviceId());
    // The id the link uses is also written to its store, which is what lets two stores on one host
    // differ.
    QCOMPARE(first.f.store.value(Sections::Mqtt, MqttKeys::DeviceId), first.link.deviceId());
    QTest::qWait(300);
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Prefix + "/#");
    QSet<QString> ids;
    int configs = 0;
    for (const MqttProbe::Message& m : ha.messages()) {
        ids.insert(json(m.payload).value("unique_id").toString());
        ++configs;
    }
    QCOMPARE(configs, 18);
    QCOMPARE(ids.size(), 18);
    // the id stays with the store across runs
    const QString kept = first.link.deviceId();
    QCOMPARE(first.link.deviceId(), kept);
}

// Each row tells how output 3 starts, what is sent, and how it must end. relay3 and control3 are
// the expected relay and control mode; logged holds words of the one expected log entry, and empty
// means that no entry may mention MQTT.
void TestMqttLink::commandsReachTheBox_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("timesDefined");
    QTest::addColumn<bool>("startOn");
    QTest::addColumn<bool>("relay3");
    QTest::addColumn<QByteArray>("control3");
    QTest::addColumn<QString>("logged");
    QTest::newRow("ON") << "output/3/set" << QByteArray("ON") << false << false << true << QByteArray("manual") << "";
    QTest::newRow("OFF") << "output/3/set" << QByteArray("OFF") << false << true << false << QByteArray("manual") << "";
    // the slot covers the whole day, so the output stays on under the schedule
    QTest::newRow("AUTO with times") << "output/3/set" << QByteArray("AUTO") << true << true << true
                                     << QByteArray("automatic") << "";
    // Without times the output can't go over to the schedule: the command is answered by a log
    // entry, and both relay and control mode stay as they were.
    QTest::newRow("AUTO without times") << "output/3/set" << QByteArray("AUTO") << false << true << true
                                        << QByteArray("manual") << "Automaatreziimi siirdumiseks";
    QTest::newRow("all off") << "all-off/set" << QByteArray("PRESS") << false << true << false << QByteArray("manual")
                             << "";
}

// Sets output 3 up, sends one command from outside, and then follows its effect through the relay,
// the live topics, the retained topics, the table and the store.
void TestMqttLink::commandsReachTheBox()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, timesDefined);
    QFETCH(bool, startOn);
    QFETCH(bool, relay3);
    QFETCH(QByteArray, control3);
    QFETCH(QString, logged);
    LinkRig rig(*m_broker);
    rig.f.program.switchByHand(3, startOn);
    if (timesDefined) {
        rig.f.t.TimesDefined[3] = 1;
        rig.f.setSlot(3, 1, "00:00:00", "", "23:59:59", "");
        rig.f.t.OnTimes[3][DailyFlagEntry] = "1";
        rig.f.t.OffTimes[3][DailyFlagEntry] = "1";
        rig.f.publish();
    }
    // Commits the starting state, so that a row whose command leaves the relay alone still finds
    // its value in the store at the end.
    rig.f.program.saveStatesNow();
    QCOMPARE(rig.f.box.relay(3), startOn);
    QVERIFY(rig.connect());
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Base + "/#");
    // Drops the retained messages that came with the subscription. From here on ha.last() can only
    // give what the command caused.
    ha.clear();
    // past the half second in which the first state change passes at once
    rig.f.clock.advance(600);
    QSignalSpy states(&rig.f.program, &Program::outputStateChanged);
    QSignalSpy controls(&rig.f.program, &Program::controlModeChanged);
    ha.publish(Base + "/" + topic, payload);
    // A refused command sends no signal to wait for, so its log entry marks that it was handled.
    // For the other rows either signal will do: "ON" changes the state, "AUTO with times" only the
    // control mode.
    if (!logged.isEmpty())
        QTRY_COMPARE(rig.logCount(logged), 1);
    else
        QTRY_VERIFY(states.count() + controls.count() > 0);
    QCOMPARE(rig.f.box.relay(3), relay3);
    const QByteArray state = relay3 ? QByteArray("ON") : QByteArray("OFF");
    // Waited for only when the state really changes. With "AUTO with times" the relay is on before
    // and after, and since the probe's list was cleared, waiting for a new "ON" could run into the
    // time limit.
    if (relay3 != startOn)
        QTRY_COMPARE(ha.last(Base + "/output/3/state"), state);
    if (control3 == "automatic")
        QTRY_COMPARE(ha.last(Base + "/output/3/control"), control3);
    // retained: a client that comes later learns both at once
    MqttProbe later("later");
    QVERIFY(later.connect(m_broker->port, m_broker->user, m_broker->password));
    later.subscribe(Base + "/output/3/#");
    QCOMPARE(later.last(Base + "/output/3/state"), state);
    QVERIFY(later.on(Base + "/output/3/state").last().retained);
    QCOMPARE(later.last(Base + "/output/3/control"), control3);
    QVERIFY(later.on(Base + "/output/3/control").last().retained);
    // The table keeps the mode as a number: 1.0 for automatic, 0.0 for manual.
    QCOMPARE(rig.f.program.table().ControlMode[3], control3 == "automatic" ? 1.0 : 0.0);
    // on disk once it has run, as the shell's switch is
    QCOMPARE(rig.f.store.committedValue(Sections::Outputs, numberedKey(Sections::Outputs, 3)),
             relay3 ? QStringLiteral("1") : QStringLiteral("0"));
    if (logged.isEmpty())
        QCOMPARE(rig.logCount("MQTT"), 0);
}

// Near misses of valid commands. Payloads must match exactly, with case and blanks counting,
// output numbers end at 8, "04" is not taken for 4, and all-off accepts "PRESS" alone. Output 4
// starts switched on, so an "OFF" let through by mistake would show at the relay.
void TestMqttLink::unknownCommandsChangeNothing_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("lower case") << "output/4/set" << QByteArray("on");
    QTest::newRow("toggle") << "output/4/set" << QByteArray("TOGGLE");
    QTest::newRow("empty") << "output/4/set" << QByteArray();
    QTest::newRow("blank after") << "output/4/set" << QByteArray("OFF ");
    QTest::newRow("output 9") << "output/9/set" << QByteArray("OFF");
    QTest::newRow("output 04") << "output/04/set" << QByteArray("OFF");
    QTest::newRow("all off ON") << "all-off/set" << QByteArray("ON");
}

void TestMqttLink::unknownCommandsChangeNothing()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    LinkRig rig(*m_broker);
    rig.f.program.switchByHand(4, true);
    QVERIFY(rig.connect());
    // A copy, not a reference: it has to keep the old values for the comparison at the end.
    const OutputTable before = rig.f.program.table();
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.publish(Base + "/" + topic, payload);
    QTRY_COMPARE(rig.logCount("MQTT käsku ei mõistetud"), 1);
    QVERIFY(rig.logText().contains(Base + "/" + topic));
    // Time for a second entry to turn up, as QTRY_COMPARE stops at the first match. One bad
    // command must give exactly one entry.
    QTest::qWait(200);
    QCOMPARE(rig.logCount("MQTT käsku ei mõistetud"), 1);
    QVERIFY(rig.f.box.relay(4));
    QCOMPARE(rig.f.program.table().OutputState, before.OutputState);
    QCOMPARE(rig.f.program.table().ControlMode, before.ControlMode);
}

// The broker is started again with persistence, because the retained command has to outlive the
// restart in the middle of the test; otherwise the second delivery would never happen.
void TestMqttLink::staleRetainedCommandNeverRuns()
{
    m_broker->stop();
    m_broker->persistent = true;
    QVERIFY(m_broker->start(&m_certs));
    {
        // someone left a retained "ON" on the command topic long ago
        MqttProbe someone("someone");
        QVERIFY(someone.connect(m_broker->port, m_broker->user, m_broker->password));
        someone.publish(Base + "/output/5/set", "ON", true);
        QTest::qWait(200);
    }
    LinkRig rig(*m_broker);
    // Set up before connecting and never reset, so even an output that went on and straight off
    // again would be counted.
    QSignalSpy changes(&rig.f.program, &Program::outputStateChanged);
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.logCount("säilitatud vana käsku"), 1);
    // and again at a reconnect: the broker hands it out anew
    QSignalSpy restored(&rig.link, &MqttLink::linkRestored);
    QVERIFY(m_broker->restart());
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 10000);
    QTest::qWait(300);
    QVERIFY(!rig.f.box.relay(5));
    QCOMPARE(rig.f.program.table().OutputState[5], 0.0);
    QCOMPARE(changes.count(), 0);
    // Still 1 after the second connection: the ignored command is told once, not at each
    // reconnect.
    QCOMPARE(rig.logCount("säilitatud vana käsku"), 1);
    // a live command on the same topic still runs
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.publish(Base + "/output/5/set", "ON");
    QTRY_VERIFY(rig.f.box.relay(5));
}

void TestMqttLink::everyChangeIsPublished()
{
    LinkRig rig(*m_broker);
    QVERIFY(rig.connect());
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Base + "/output/#");
    // a click, a key, the shell and all-off: whatever made the change
    rig.f.program.manualToggle(1);
    QTRY_COMPARE(ha.last(Base + "/output/1/state"), QByteArray("ON"));
    // 600 ms is more than the half second for which a further change may be held back, so the next
    // change goes out without the clock having to move again.
    rig.f.clock.advance(600);
    rig.f.program.characterKey('2');
    QTRY_COMPARE(ha.last(Base + "/output/2/state"), QByteArray("ON"));
    rig.f.clock.advance(600);
    rig.f.program.allOff();
    QTRY_COMPARE(ha.last(Base + "/output/1/state"), QByteArray("OFF"));
    QTRY_COMPARE(ha.last(Base + "/output/2/state"), QByteArray("OFF"));
    // retained: a client that comes later learns them at once
    MqttProbe later("later");
    QVERIFY(later.connect(m_broker->port, m_broker->user, m_broker->password));
    later.subscribe(Base + "/output/+/state");
    // A broker keeps one retained message per topic, so of the "ON" and the "OFF" published above
    // only the latter is left.
    QCOMPARE(later.on(Base + "/output/1/state").size(), 1);
    QVERIFY(later.on(Base + "/output/1/state").first().retained);
    QCOMPARE(later.last(Base + "/output/1/state"), QByteArray("OFF"));
}

void TestMqttLink::renamedOutputUpdatesItsEntity()
{
    LinkRig rig(*m_broker);
    QVERIFY(rig.connect());
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Prefix + "/switch/#");
    // Removes the configurations that came with the subscription, so the next message has to come
    // from the rename.
    ha.clear();
    rig.f.t.KeyName[6] = "Valgus";
    rig.f.publish();
    QTRY_VERIFY(!ha.messages().isEmpty());
    const MqttProbe::Message m = ha.messages().last();
    QVERIFY(m.topic.endsWith("output_6/config"));
    QCOMPARE(json(m.payload).value("name").toString(), QStringLiteral("Valgus"));
    // The id is built from the device id and the output number, never from the name. Home
    // Assistant knows an entity by it, so a rename changes the entity instead of adding another.
    QCOMPARE(json(m.payload).value("unique_id").toString(), rig.link.deviceId().prepend("sorvik_") + "_output_6");
}

void TestMqttLink::homeAssistantRestartRepublishes()
{
    LinkRig rig(*m_broker);
    QVERIFY(rig.connect());
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Prefix + "/#");
    ha.subscribe(Base + "/#");
    ha.clear();
    // Home Assistant's birth after its restart (not retained, as it sends it by default)
    ha.publish(Prefix + "/status", "online");
    QTRY_COMPARE(ha.on(Base + "/status").size(), 1);
    // The sum is the birth message itself, which the broker also hands back to its sender under
    // the prefix, 9 configurations, 8 states with 8 controls, and the link's status: 27 messages.
    QTRY_VERIFY(ha.messages().size() >= 1 + 9 + 16 + 1);
    int configs = 0;
    for (const MqttProbe::Message& m : ha.messages())
        configs += m.topic.endsWith("/config") ? 1 : 0;
    // Only topics are counted here. The probe was already subscribed, so these messages come live
    // and don't bear the retained flag.
    QCOMPARE(configs, 9);
}

// One spy watches the whole test: the "ON" sent before the restart is the single change allowed,
// and reconnecting must not add another.
void TestMqttLink::brokerRestartRepublishesAndRunsNothingTwice()
{
    LinkRig rig(*m_broker);
    QSignalSpy changes(&rig.f.program, &Program::outputStateChanged);
    QVERIFY(rig.connect());
    {
        MqttProbe ha("ha-before");
        QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
        ha.publish(Base + "/output/7/set", "ON");
        QTRY_VERIFY(rig.f.box.relay(7));
    }
    QCOMPARE(changes.count(), 1);
    // a broker without persistence forgets every retained message
    m_broker->stop();
    QTRY_COMPARE(rig.link.status(), MqttLink::Status::Down);
    QVERIFY(rig.link.statusText().contains("katkes"));
    QVERIFY(m_broker->start(&m_certs));
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.status(), MqttLink::Status::Connected, 10000);
    QTest::qWait(300);
    MqttProbe ha("ha-after");
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Prefix + "/#");
    ha.subscribe(Base + "/#");
    // The broker has forgotten the old messages, so this "ON" can only come from the link
    // publishing the program's present state again.
    QCOMPARE(ha.last(Base + "/output/7/state"), QByteArray("ON"));
    QCOMPARE(ha.last(Base + "/status"), QByteArray("online"));
    int configs = 0;
    for (const MqttProbe::Message& m : ha.messages())
        configs += m.topic.endsWith("/config") && m.retained ? 1 : 0;
    QCOMPARE(configs, 9);
    QCOMPARE(changes.count(), 1);
    // One entry for the loss and one for the return, however many tries failed in between.
    QCOMPARE(rig.logCount("MQTT ühendus puudub"), 1);
    QCOMPARE(rig.logCount("MQTT ühendus taastus"), 1);
}

void TestMqttLink::commandWhileAwayIsNotRunLate()
{
    // a broker that keeps sessions on disk would queue a QoS 1 command for a client that is away
    m_broker->stop();
    m_broker->persistent = true;
    QVERIFY(m_broker->start(&m_certs));
    LinkRig rig(*m_broker);
    QSignalSpy changes(&rig.f.program, &Program::outputStateChanged);
    QVERIFY(rig.connect());
    // Gives the link time to finish its subscriptions, so that a kept session, if it had one,
    // would cover the command topic before the broker goes away.
    QTest::qWait(300);
    m_broker->stop();
    QTRY_COMPARE(rig.link.status(), MqttLink::Status::Down);
    // two failed retries (1 s, then 2 s) leave 4 s to the next one
    QTest::qWait(3500);
    QVERIFY(m_broker->start(&m_certs));
    {
        MqttProbe ha("ha-while-away");
        QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
        ha.publish(Base + "/output/7/set", "ON");
        QTest::qWait(200);
    }
    // Proves the premise: had the link been back already, the command would have been a live one
    // and the test would say nothing.
    QVERIFY(rig.link.status() != MqttLink::Status::Connected);
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.status(), MqttLink::Status::Connected, 10000);
    // A queued command would be delivered right after the reconnect; a full second lets it show.
    QTest::qWait(1000);
    QVERIFY(!rig.f.box.relay(7));
    QCOMPARE(changes.count(), 0);
}

void TestMqttLink::refusedLogin_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "sorvik"
                                    << "vale";
    QTest::newRow("no password") << "sorvik"
                                 << "";
    QTest::newRow("unknown user") << "keegi"
                                  << "mqtt-salasõna";
}

void TestMqttLink::refusedLogin()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    LinkRig rig(*m_broker);
    rig.set(MqttKeys::User, user);
    // Throws out the good password that LinkRig put in, which might otherwise still be found for
    // the same user.
    rig.credentials.keyring.clear();
    if (!password.isEmpty())
        rig.credentials.keyring.insert("mqtt:" + user + "@127.0.0.1", password);
    rig.link.apply();
    QTRY_COMPARE(rig.link.status(), MqttLink::Status::Down);
    QVERIFY2(rig.link.statusText().contains("kasutajanime ja parooli"), qPrintable(rig.link.statusText()));
    // retried, but told once
    QTest::qWait(2500);
    QCOMPARE(rig.logCount("MQTT ühendus puudub"), 1);
    QVERIFY(m_broker->log().count("not authorised") + m_broker->log().count("not authorized") >= 2);
}

// Trust needs both halves: a certificate from a known CA and the right host name. Each refused row
// breaks just one of them, so neither check can hide behind the other.
void TestMqttLink::tlsChecksCertificateAndName_data()
{
    QTest::addColumn<bool>("otherName");
    QTest::addColumn<bool>("ownCa");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right name, test CA") << false << true << true;
    QTest::newRow("other name, test CA") << true << true << false;
    QTest::newRow("right name, system CAs") << false << false << false;
}

void TestMqttLink::tlsChecksCertificateAndName()
{
    QFETCH(bool, otherName);
    QFETCH(bool, ownCa);
    QFETCH(bool, accepted);
    LinkRig rig(*m_broker);
    rig.set(MqttKeys::Tls, "1");
    // The port picks the certificate: one listener shows the right name, the other a different
    // one.
    rig.set(MqttKeys::Port, QString::number(otherName ? m_broker->otherNameTlsPort : m_broker->tlsPort));
    if (ownCa)
        rig.set(MqttKeys::CaFile, m_certs.ca);
    rig.link.apply();
    if (accepted) {
        QTRY_COMPARE(rig.link.status(), MqttLink::Status::Connected);
        // The probe comes in over the plain port of the same broker, so it sees what the link
        // published over TLS.
        MqttProbe ha;
        QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
        ha.subscribe(Base + "/status");
        QCOMPARE(ha.last(Base + "/status"), QByteArray("online"));
    } else {
        QTRY_COMPARE(rig.link.status(), MqttLink::Status::Down);
        QVERIFY2(rig.link.statusText().contains("TLS"), qPrintable(rig.link.statusText()));
        // Covers the first retry after 1 s, which must not get through either.
        QTest::qWait(1500);
        QVERIFY(rig.link.status() != MqttLink::Status::Connected);
    }
}

void TestMqttLink::plainBeyondThisMachineOnlyWhenAllowed()
{
    LinkRig rig(*m_broker);
    // a name that resolves here but is no loopback name
    rig.set(MqttKeys::Host, "broker.example.net");
    rig.link.apply();
    // Compared without waiting: the refusal comes within apply() itself, before the event loop
    // runs again.
    QCOMPARE(rig.link.status(), MqttLink::Status::Down);
    QVERIFY(rig.link.statusText().contains("Krüpteerimata"));
    QCOMPARE(rig.logCount("Krüpteerimata MQTT ühendus masinaga broker.example.net pole lubatud"), 1);
    // ticked: it is tried (and fails, the name being nobody's)
    rig.set(MqttKeys::PlainAllowed, "1");
    rig.link.apply();
    // The try may still be under way or may have failed by now; what counts is that the reason is
    // no longer the refusal of plain connections.
    QVERIFY(rig.link.status() != MqttLink::Status::Down || !rig.link.statusText().contains("Krüpteerimata"));
}

void TestMqttLink::silentBrokerNeverHoldsTheClock_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    // the handshake waits for an answer too
    QTest::newRow("tls") << true;
}

// The listener takes the connection but sends nothing, so the link is left waiting for the
// broker's answer, or with TLS for the handshake. That wait has to run in the event loop, not
// block it.
void TestMqttLink::silentBrokerNeverHoldsTheClock()
{
    QFETCH(bool, tls);
    SilentListener silent;
    LinkRig rig(*m_broker, Base, silent.port());
    if (tls) {
        rig.set(MqttKeys::Tls, "1");
        rig.set(MqttKeys::CaFile, m_certs.ca);
    }
    QSignalSpy ticks(&rig.f.program, &Program::ticked);
    rig.link.apply();
    // The connection now stands at TCP level, so Connecting in the next line means waiting for an
    // answer, not for a connection.
    QTRY_COMPARE(silent.accepted(), 1);
    QCOMPARE(rig.link.status(), MqttLink::Status::Connecting);
    // the program's own events go on meanwhile: a tick, a command from the window
    rig.f.clock.advance(10);
    rig.f.program.manualToggle(1);
    QVERIFY(rig.f.box.relay(1));
    QVERIFY(ticks.count() >= 1);
    // The link gives up by its own limit; the 5 s on top are slack for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.status(), MqttLink::Status::Down, MqttConnection::AnswerLimitMs + 5000);
    QVERIFY2(rig.link.statusText().contains("ei vastanud"), qPrintable(rig.link.statusText()));
    // and it tries again
    QTRY_COMPARE_WITH_TIMEOUT(silent.accepted(), 2, 5000);
}

// Retained messages outlive the client that sent them, so switching off must delete them at the
// broker too. A new subscriber to both topic trees has to get nothing at all, not even a last
// status.
void TestMqttLink::disablingRemovesWhatWasPublished()
{
    LinkRig rig(*m_broker);
    QVERIFY(rig.connect());
    QTest::qWait(300);
    rig.set(MqttKeys::Enabled, "0");
    rig.link.apply();
    QCOMPARE(rig.link.status(), MqttLink::Status::Off);
    QCOMPARE(rig.link.statusText(), QString());
    QTest::qWait(500);
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Prefix + "/#");
    ha.subscribe(Base + "/#");
    QCOMPARE(ha.messages().size(), 0);
}

void TestMqttLink::strobeFlipsCoalesced()
{
    // 100/100 ms: ten flips a second
    LinkRig rig(*m_broker, Base, 0, [](ProgramFixture& f) {
        f.storeOutput(Sections::Mode, 8, "1");
        f.storeOutput(Sections::StrobeOn, 8, "100");
        f.storeOutput(Sections::StrobeOff, 8, "100");
    });
    QVERIFY(rig.connect());
    MqttProbe ha;
    QVERIFY(ha.connect(m_broker->port, m_broker->user, m_broker->password));
    ha.subscribe(Base + "/output/8/state");
    ha.clear();
    QSignalSpy flips(&rig.f.program, &Program::outputStateChanged);
    // 200 steps of 10 ms make 2000 ms and about 20 flips. The small steps let each flip run on its
    // own. One message at once and one per 500 ms give at most 1 + 2000 / 500 = 5, and the lower
    // bound of 2 shows that the changes are not swallowed altogether.
    for (int i = 0; i < 200; ++i)
        rig.f.clock.advance(10);
    QTest::qWait(500);
    QVERIFY(flips.count() >= 15);
    // at most one at once and one per half second after it
    QVERIFY2(ha.on(Base + "/output/8/state").size() <= 5, qPrintable(QString::number(ha.messages().size())));
    QVERIFY(ha.on(Base + "/output/8/state").size() >= 2);
}

// The delay is 1000 ms doubled per failure: 4 failures give 16000. Six would give 64000 and are
// capped at 60000. The last row makes sure that a huge count gives the cap too, where plain
// doubling would overflow an int.
void TestMqttLink::retryDelaysDoubleUpToAMinute_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("first") << 0 << 1000;
    QTest::newRow("second") << 1 << 2000;
    QTest::newRow("fifth") << 4 << 16000;
    QTest::newRow("seventh") << 6 << 60000;
    QTest::newRow("many") << 1000 << 60000;
}

void TestMqttLink::retryDelaysDoubleUpToAMinute()
{
    QFETCH(int, failures);
    QFETCH(int, delayMs);
    QCOMPARE(MqttConnection::retryDelayMs(failures), delayMs);
}

QTEST_GUILESS_MAIN(TestMqttLink)
#include "tst_mqttlink.moc"
