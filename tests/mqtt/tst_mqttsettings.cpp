/*
 * Checks how the MQTT settings are read from a store, written back and judged, and where the
 * broker's password is looked for. No broker or network takes part: each test fills a MemoryStore
 * of its own, loads MqttSettings from it and compares the fields or the text of problem(). The
 * password test goes further and places a real file in a temporary directory, then asks
 * PasswordSources for it.
 */
#include "FakeCredentials.h"
#include "FakePrompts.h"
#include "MailFixture.h"
#include "MemoryStore.h"
#include "MqttSettings.h"
#include "StoreKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMqttSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsOfAnEmptyStore();
    void portFollowsTls_data();
    void portFollowsTls();
    void savedSettingsReadBack();
    void problems_data();
    void problems();
    void brokerPasswordHasPlacesOfItsOwn_data();
    void brokerPasswordHasPlacesOfItsOwn();
};

// Client id and base topic both take in the host name, so two machines with untouched settings
// don't meet on one broker.
void TestMqttSettings::defaultsOfAnEmptyStore()
{
    MemoryStore store;
    const MqttSettings m = MqttSettings::load(store);
    QCOMPARE(m.enabled, false);
    QCOMPARE(m.port, 1883);
    QCOMPARE(m.tls, false);
    QCOMPARE(m.clientId, "sorvik-" + mqttHostName());
    QCOMPARE(m.baseTopic, "sorvik/" + mqttHostName());
    QCOMPARE(m.discoveryPrefix, QStringLiteral("homeassistant"));
    QCOMPARE(m.plainAllowed, false);
    QVERIFY(!mqttHostName().isEmpty());
    // The host name is one level of the base topic; a slash in it would split that level in two,
    // and an empty name would leave the topic ending in a slash.
    QVERIFY(!mqttHostName().contains('/'));
}

// An explicit port wins over the TLS default. One that is no number counts as not set, so "x" with
// TLS gives 8883 and not 0.
void TestMqttSettings::portFollowsTls_data()
{
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain default") << "0"
                                   << "" << 1883;
    QTest::newRow("tls default") << "1"
                                 << "" << 8883;
    QTest::newRow("tls, port set") << "1"
                                   << "9999" << 9999;
    QTest::newRow("unreadable port") << "1"
                                     << "x" << 8883;
}

void TestMqttSettings::portFollowsTls()
{
    QFETCH(QString, tls);
    QFETCH(QString, port);
    QFETCH(int, expected);
    MemoryStore store;
    store.set(Sections::Mqtt, MqttKeys::Tls, tls);
    // An empty port is not written at all, so those rows test an absent key rather than an empty
    // value.
    if (!port.isEmpty())
        store.set(Sections::Mqtt, MqttKeys::Port, port);
    QCOMPARE(MqttSettings::load(store).port, expected);
}

// The fields get values that differ from the defaults, so one forgotten in save() or load() would
// show. 8884, for example, is neither 1883 nor 8883, and falling back to a default could not pass
// for reading it.
void TestMqttSettings::savedSettingsReadBack()
{
    MemoryStore store;
    MqttSettings m;
    m.enabled = true;
    m.host = "broker.example.net";
    m.port = 8884;
    m.tls = true;
    m.caFile = "/etc/ca.pem";
    m.user = "maja";
    m.clientId = "relee-1";
    m.baseTopic = "maja/relee";
    m.discoveryPrefix = "ha";
    m.plainAllowed = true;
    m.save(store);
    QCOMPARE(MqttSettings::load(store), m);
    QCOMPARE(store.value(Sections::Mqtt, MqttKeys::Enabled), QStringLiteral("1"));
    // the password has no key of its own in the store
    for (const QString& key : store.keys(Sections::Mqtt))
        QVERIFY2(!key.contains("assword") || key == MqttKeys::PasswordFile, qPrintable(key));
}

void TestMqttSettings::problems_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("plainAllowed");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected"); // a word of the problem, empty: none
    QTest::newRow("loopback plain") << "127.0.0.1" << false << false << "sorvik/a"
                                    << "";
    QTest::newRow("localhost plain") << "localhost" << false << false << "sorvik/a"
                                     << "";
    QTest::newRow("remote plain refused") << "broker.example.net" << false << false << "sorvik/a"
                                          << "Krüpteerimata";
    QTest::newRow("remote plain allowed") << "broker.example.net" << false << true << "sorvik/a"
                                          << "";
    QTest::newRow("remote tls") << "broker.example.net" << true << false << "sorvik/a"
                                << "";
    // TLS is on here so that the absent address is the only thing to complain about; without it
    // the rule on plain connections could come into play.
    QTest::newRow("no host") << "" << true << false << "sorvik/a"
                             << "aadress puudub";
    // "#" and "+" are wildcards for subscribing, and MQTT forbids them in a topic that is
    // published to.
    QTest::newRow("wildcard base") << "127.0.0.1" << false << false << "sorvik/#"
                                   << "baasteema";
    QTest::newRow("plus in base") << "127.0.0.1" << false << false << "a+b"
                                  << "baasteema";
}

void TestMqttSettings::problems()
{
    QFETCH(QString, host);
    QFETCH(bool, tls);
    QFETCH(bool, plainAllowed);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    MemoryStore store;
    store.set(Sections::Mqtt, MqttKeys::Host, host);
    store.set(Sections::Mqtt, MqttKeys::Tls, tls ? "1" : "0");
    store.set(Sections::Mqtt, MqttKeys::PlainAllowed, plainAllowed ? "1" : "0");
    store.set(Sections::Mqtt, MqttKeys::BaseTopic, base);
    // An empty text means that the settings can be used; otherwise the row asks only for a telling
    // word, so the rest of the sentence may change.
    const QString problem = MqttSettings::load(store).problem();
    if (expected.isEmpty())
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    else
        QVERIFY2(problem.contains(expected), qPrintable(problem));
}

// The same password lies in a file in all four rows and only the place differs. The two places of
// the mail password must give nothing, or the broker would be sent the wrong secret.
void TestMqttSettings::brokerPasswordHasPlacesOfItsOwn_data()
{
    QTest::addColumn<QString>("credentialFile"); // in $CREDENTIALS_DIRECTORY; empty: none
    QTest::addColumn<QString>("fileSection");    // whose PasswordFile names the private file; empty: none
    QTest::addColumn<QString>("found");
    QTest::newRow("own credential") << "sorvik-mqtt-password"
                                    << ""
                                    << "maakleri";
    QTest::newRow("the mail's credential") << "sorvik-mail-password"
                                           << ""
                                           << "";
    QTest::newRow("own password file") << ""
                                       << "MQTT"
                                       << "maakleri";
    QTest::newRow("the mail's password file") << ""
                                              << "Postikonto"
                                              << "";
}

void TestMqttSettings::brokerPasswordHasPlacesOfItsOwn()
{
    QFETCH(QString, credentialFile);
    QFETCH(QString, fileSection);
    QFETCH(QString, found);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("credentials"));
    MemoryStore store;
    FakeCredentials keyring;
    FakePrompts notices;
    PasswordSources sources(store, keyring, notices, dir.filePath("credentials"), std::chrono::milliseconds(300),
                            MqttSettings::passwordSecret());
    // Turned on because the rows that find nothing also check the notice shown to the user.
    sources.setReportMissing(true);
    // With no credential name the file lies outside the credentials directory, so only a
    // PasswordFile key that names it can lead there.
    const QString path =
        credentialFile.isEmpty() ? dir.filePath("secret") : dir.filePath("credentials/" + credentialFile);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The line end is part of the file but must not be part of the password, which is expected
    // back as "maakleri" alone.
    file.write("maakleri\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    if (!fileSection.isEmpty())
        store.set(fileSection, "PasswordFile", path);
    std::optional<QString> password;
    // The coroutine reaches the locals through a temporary lambda that lives only to the end of
    // this statement, so runTask() has to see the task through before it returns. The next line
    // also counts on the result being there.
    runTask([&]() -> QCoro::Task<void> { password = co_await sources.storedPassword("mqtt:sorvik@127.0.0.1"); }());
    // No password and an empty one are treated alike here.
    QCOMPARE(password.value_or(QString()), found);
    if (found.isEmpty()) {
        QVERIFY(!notices.shown.isEmpty());
        // The notice has to name both ways to supply the password: the credential file and the
        // store key.
        const QString told = notices.shown.last().text;
        QVERIFY2(told.contains("MQTT maakleri parool puudub") && told.contains("sorvik-mqtt-password") &&
                     told.contains("MQTT/PasswordFile"),
                 qPrintable(told));
    }
}

QTEST_GUILESS_MAIN(TestMqttSettings)
#include "tst_mqttsettings.moc"
