// Many sorvikd processes on one mosquitto, each with its own store, pty and box model, and MQTT settings
// that differ only in their base topic and client id: what Home Assistant sees of them must not collide,
// each command must reach its own box and no other, and a broker restart must bring every state and
// every "online" back without running a command again.
#include "BrokerWatch.h"
#include "MosquittoBroker.h"
#include "SorvikdFleet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace {

// Per step: the output relative to the instance, or -1 for "all-off/set"; the payload.
using Commands = QList<QPair<int, QByteArray>>;

constexpr int Count = 4;

QString baseTopic(int i) { return QStringLiteral("fleet/box%1").arg(i + 1); }
QString stateTopic(int i, int k) { return baseTopic(i) + QStringLiteral("/output/%1/state").arg(k); }
QString setTopic(int i, int k) { return baseTopic(i) + QStringLiteral("/output/%1/set").arg(k); }

struct Discovery {
    QHash<QString, QJsonObject> switches; // by config topic
    QHash<QString, QJsonObject> buttons;
    QStringList invalid; // topics whose payload is no JSON object
};

// The discovery configs among retained messages: "<prefix>/<component>/<object id>/config", or with a
// node id before the object id.
Discovery discovery(const QHash<QString, QByteArray>& retained)
{
    Discovery found;
    for (auto it = retained.cbegin(); it != retained.cend(); ++it) {
        const QStringList parts = it.key().split('/');
        if (parts.value(0) != "homeassistant" || parts.last() != "config" || parts.size() < 4)
            continue;
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(it.value(), &error);
        if (error.error != QJsonParseError::NoError || !json.isObject()) {
            found.invalid << it.key();
            continue;
        }
        if (parts[1] == "switch")
            found.switches.insert(it.key(), json.object());
        else if (parts[1] == "button")
            found.buttons.insert(it.key(), json.object());
    }
    return found;
}

bool complete(const Discovery& d, int count) { return d.switches.size() == 8 * count && d.buttons.size() == count; }

// Every instance says "online" and has its eight states retained as expected.
bool statesRetained(const QHash<QString, QByteArray>& retained, const std::function<bool(int, int)>& on)
{
    for (int i = 0; i < Count; ++i) {
        if (retained.value(baseTopic(i) + "/status") != "online")
            return false;
        for (int k = 1; k <= 8; ++k)
            if (retained.value(stateTopic(i, k)) != (on(i, k) ? "ON" : "OFF"))
                return false;
    }
    return true;
}

// All on one broker, with the same settings but for each one's base topic and client id.
struct FleetOnBroker {
    MosquittoBroker broker;
    SorvikdFleet fleet{Count, SORVIKD_EXE, SORVIK_PTYLINES};

    bool start(bool persistent = false)
    {
        broker.persistent = persistent;
        if (!broker.start() || !fleet.isValid())
            return false;
        fleet.storeAll("MQTT/Enabled", 1);
        fleet.storeAll("MQTT/Host", "127.0.0.1");
        fleet.storeAll("MQTT/Port", broker.port);
        fleet.storeAll("MQTT/User", broker.user);
        fleet.storeEach("MQTT/BaseTopic", [](int i) { return baseTopic(i); });
        fleet.storeEach("MQTT/ClientId", [](int i) { return QStringLiteral("fleet-box%1").arg(i + 1); });
        for (int i = 0; i < Count; ++i)
            fleet[i].credential("sorvik-mqtt-password", broker.password.toUtf8());
        if (fleet.startAll())
            return true;
        for (int i = 0; i < Count; ++i)
            qWarning("instance %d %s: %s", i + 1, fleet[i].isRunning() ? "running" : "ended",
                     qPrintable(fleet[i].err()));
        return false;
    }

    // A client that comes to the broker now and is told what it retains, until ready holds.
    bool retainedBecome(const std::function<bool(const QHash<QString, QByteArray>&)>& ready,
                        QHash<QString, QByteArray>* seen = nullptr, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        static int round = 0;
        do {
            BrokerWatch fresh(QStringLiteral("fleet-snapshot-%1").arg(++round), broker.user, broker.password.toUtf8());
            fresh.subscribe("#");
            if (fresh.connectTo("127.0.0.1", broker.port, 5000)) {
                QTest::qWait(300); // the retained messages follow the subscription's acknowledgement
                fleet.waitAll([](SorvikdInstance&) { return true; }, 0);
                if (seen)
                    *seen = fresh.retained();
                if (ready(fresh.retained()))
                    return true;
            }
            QTest::qWait(200);
        } while (waited.elapsed() < timeoutMs);
        return false;
    }
};

} // namespace

class TestFleetBroker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyOutputDiscoveredOnceWithoutCollision();
    void commandsReachOnlyTheirBox_data();
    void commandsReachOnlyTheirBox();
    void brokerRestartBringsEverythingBackOnce_data();
    void brokerRestartBringsEverythingBackOnce();
};

void TestFleetBroker::everyOutputDiscoveredOnceWithoutCollision()
{
    FleetOnBroker f;
    QVERIFY(f.start());
    QHash<QString, QByteArray> retained;
    QVERIFY2(f.retainedBecome([](const auto& r) { return complete(discovery(r), Count); }, &retained),
             qPrintable(QStringLiteral("%1 switches, %2 buttons")
                            .arg(discovery(retained).switches.size())
                            .arg(discovery(retained).buttons.size())));
    const Discovery d = discovery(retained);
    QVERIFY2(d.invalid.isEmpty(), qPrintable(d.invalid.join(", ")));

    QSet<QString> uniqueIds, devices;
    QHash<QString, int> switchesOfBase, buttonsOfBase;
    const auto check = [&](const QJsonObject& config, const QString& component) {
        const QString id = config.value("unique_id").toString();
        QVERIFY2(!id.isEmpty(), qPrintable(component));
        QVERIFY2(!uniqueIds.contains(id), qPrintable("unique_id twice: " + id));
        uniqueIds << id;
        const QString command = config.value("command_topic").toString();
        QVERIFY2(!command.isEmpty(), qPrintable(id));
        const QString base = command.section('/', 0, 1);
        QVERIFY2(base.startsWith("fleet/box"), qPrintable(command));
        // availability through the instance's own status topic
        QString availability = config.value("availability_topic").toString();
        if (availability.isEmpty())
            availability = config.value("availability").toArray().first().toObject().value("topic").toString();
        QCOMPARE(availability, base + "/status");
        const QJsonObject device = config.value("device").toObject();
        QCOMPARE(device.value("model").toString(), QString::fromUtf8("8 väljundiga relee"));
        QCOMPARE(device.value("manufacturer").toString(), QStringLiteral("Sorvik"));
        const QJsonValue identifiers = device.value("identifiers");
        const QString identifier =
            identifiers.isArray() ? identifiers.toArray().first().toString() : identifiers.toString();
        QVERIFY2(!identifier.isEmpty(), qPrintable(id));
        devices << base + " " + identifier;
        if (component == "switch") {
            QCOMPARE(config.value("state_topic").toString().section('/', 0, 1), base);
            QCOMPARE(config.value("device_class").toString(), QStringLiteral("outlet"));
            ++switchesOfBase[base];
        } else {
            QCOMPARE(command, base + "/all-off/set");
            ++buttonsOfBase[base];
        }
    };
    for (const QJsonObject& config : d.switches) {
        check(config, "switch");
        if (QTest::currentTestFailed())
            return;
    }
    for (const QJsonObject& config : d.buttons) {
        check(config, "button");
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(uniqueIds.size(), 9 * Count);
    // one device per instance, and each instance's entities tied to it alone
    QCOMPARE(devices.size(), Count);
    QSet<QString> identifiers;
    for (const QString& device : devices)
        identifiers << device.section(' ', 1);
    QCOMPARE(identifiers.size(), Count);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(switchesOfBase.value(baseTopic(i)), 8);
        QCOMPARE(buttonsOfBase.value(baseTopic(i)), 1);
    }
    QVERIFY(f.fleet.stopAll());
}

void TestFleetBroker::commandsReachOnlyTheirBox_data()
{
    // per instance i: the commands in order (output k of -1: "all-off/set"), then its relays
    QTest::addColumn<Commands>("commands");
    QTest::addColumn<bool>("onlyFirst");
    QTest::addColumn<QList<int>>("relaysOn");
    QTest::newRow("ON") << Commands{{0, "ON"}} << false << QList<int>{0};
    QTest::newRow("ON, ON, OFF") << Commands{{0, "ON"}, {7, "ON"}, {0, "OFF"}} << false << QList<int>{7};
    QTest::newRow("STOP on the first only") << Commands{{0, "ON"}, {-1, "PRESS"}} << true << QList<int>{0};
    QTest::newRow("refused words change nothing")
        << Commands{{0, "on"}, {0, "TOGGLE"}, {0, ""}, {0, "ON"}, {-1, "STOP"}} << false << QList<int>{0};
}

// Outputs are named relative to the instance (k → output (k + i) mod 8 + 1), so that no two instances
// switch the same output and a command that reached a wrong box shows there.
void TestFleetBroker::commandsReachOnlyTheirBox()
{
    QFETCH(Commands, commands);
    QFETCH(bool, onlyFirst);
    QFETCH(QList<int>, relaysOn);
    FleetOnBroker f;
    QVERIFY(f.start());
    QVERIFY(f.retainedBecome([](const auto& r) { return statesRetained(r, [](int, int) { return false; }); }));
    BrokerWatch home("fleet-home", f.broker.user, f.broker.password.toUtf8());
    QVERIFY(home.connectTo("127.0.0.1", f.broker.port));

    const auto output = [](int i, int k) { return (k + i) % 8 + 1; };
    std::vector<std::uint8_t> expected(Count, 0);
    for (int i = 0; i < Count; ++i) {
        for (const auto& [k, payload] : commands) {
            if (k < 0) {
                if (onlyFirst && i != 0)
                    continue;
                QVERIFY(home.publish(baseTopic(i) + "/all-off/set", payload));
            } else {
                QVERIFY(home.publish(setTopic(i, output(i, k)), payload));
            }
            QTest::qWait(50); // the commands of one instance in the order given
        }
        const bool stopped = onlyFirst && i == 0;
        for (int k : relaysOn)
            if (!stopped)
                expected[size_t(i)] |= std::uint8_t(1u << (output(i, k) - 1));
    }
    for (int i = 0; i < Count; ++i)
        QVERIFY2(f.fleet[i].relaysBecome(expected[size_t(i)]),
                 qPrintable(QStringLiteral("box %1: %2").arg(i + 1).arg(f.fleet[i].relays(), 8, 2, QChar('0'))));
    // settled: nothing more arrives later
    QTest::qWait(500);
    QHash<QString, QByteArray> retained;
    QVERIFY2(f.retainedBecome(
                 [&](const auto& r) {
                     return statesRetained(r, [&](int i, int k) { return (expected[size_t(i)] >> (k - 1)) & 1; });
                 },
                 &retained),
             qPrintable(QStringList(retained.keys()).join(' ')));
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(f.fleet[i].relays(), expected[size_t(i)]);
        // each command ran once: a relay changed as often as the commands that reached it changed it
        for (int k = 1; k <= 8; ++k) {
            int changes = 0;
            bool on = false;
            for (const auto& [c, payload] : commands) {
                const bool hits = c < 0 ? (!onlyFirst || i == 0) : output(i, c) == k;
                if (!hits)
                    continue;
                const bool want = c < 0 ? (payload == "PRESS" ? false : on)
                                        : (payload == "ON"    ? true
                                           : payload == "OFF" ? false
                                                              : on);
                changes += want != on;
                on = want;
            }
            QCOMPARE(f.fleet[i].relayChanges(k), changes);
        }
    }
    QVERIFY(f.fleet.stopAll());
}

void TestFleetBroker::brokerRestartBringsEverythingBackOnce_data()
{
    QTest::addColumn<bool>("persistent");
    QTest::newRow("broker forgets what it retained") << false;
    QTest::newRow("broker keeps it on disk") << true;
}

// Per instance: output 1 on and off again, output 2 on; then the broker restarts, and output 3 is
// switched on. A command delivered again after the reconnect would show as output 1 on, or as a change
// more on the wire.
void TestFleetBroker::brokerRestartBringsEverythingBackOnce()
{
    QFETCH(bool, persistent);
    FleetOnBroker f;
    QVERIFY(f.start(persistent));
    QVERIFY(f.retainedBecome([](const auto& r) { return complete(discovery(r), Count); }));
    BrokerWatch home("fleet-home", f.broker.user, f.broker.password.toUtf8());
    for (int i = 0; i < Count; ++i)
        home.subscribe(baseTopic(i) + "/status");
    QVERIFY(home.connectTo("127.0.0.1", f.broker.port));
    for (int i = 0; i < Count; ++i) {
        QVERIFY(home.publish(setTopic(i, 1), "ON"));
        QVERIFY(f.fleet[i].relaysBecome(0b01));
        QVERIFY(home.publish(setTopic(i, 1), "OFF"));
        QVERIFY(f.fleet[i].relaysBecome(0b00));
        QVERIFY(home.publish(setTopic(i, 2), "ON"));
    }
    for (int i = 0; i < Count; ++i)
        QVERIFY(f.fleet[i].relaysBecome(0b10));
    const auto on = [](int, int k) { return k == 2; };
    QVERIFY(f.retainedBecome([&](const auto& r) { return statesRetained(r, on); }));

    const qint64 restartedAt = home.elapsedMs();
    QVERIFY(f.broker.restart());
    QHash<QString, QByteArray> retained;
    QVERIFY2(f.retainedBecome([&](const auto& r) { return statesRetained(r, on) && complete(discovery(r), Count); },
                              &retained, 30000),
             qPrintable(QStringLiteral("%1 retained after the restart").arg(retained.size())));
    // the client that rode through the restart saw every instance come online again
    QVERIFY(BrokerWatch::waitUntil([&] { return home.subscribed(); }, 10000));
    QVERIFY(home.connects() >= 2);
    for (int i = 0; i < Count; ++i) {
        const QString status = baseTopic(i) + "/status";
        QVERIFY2(BrokerWatch::waitUntil(
                     [&] {
                         for (const BrokerWatch::Message& m : home.messages())
                             if (m.topic == status && m.atMs > restartedAt && m.payload == "online")
                                 return true;
                         return false;
                     },
                     10000),
                 qPrintable(status));
    }
    QTest::qWait(1500); // a command delivered again would come with the session
    for (int i = 0; i < Count; ++i)
        QCOMPARE(f.fleet[i].relays(), std::uint8_t(0b10));
    // A broker that kept "online" on disk shows it whether or not the instance came back: a command
    // that reaches its box, and its state published again, show that it did.
    for (int i = 0; i < Count; ++i)
        QVERIFY(home.publish(setTopic(i, 3), "ON"));
    for (int i = 0; i < Count; ++i)
        QVERIFY(f.fleet[i].relaysBecome(0b110));
    QVERIFY(f.retainedBecome(
        [&](const auto& r) { return statesRetained(r, [](int, int k) { return k == 2 || k == 3; }); }));
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(f.fleet[i].relayChanges(1), 2);
        QCOMPARE(f.fleet[i].relayChanges(2), 1);
        QCOMPARE(f.fleet[i].relayChanges(3), 1);
        for (int k = 4; k <= 8; ++k)
            QCOMPARE(f.fleet[i].relayChanges(k), 0);
    }
    QVERIFY(f.fleet.stopAll());
}

QTEST_GUILESS_MAIN(TestFleetBroker)
#include "tst_fleetbroker.moc"
