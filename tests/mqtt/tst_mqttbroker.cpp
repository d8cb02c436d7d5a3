/*
 * Checks the Mosquitto test broker through a small probe client: who may log in, and what survives
 * a restart. The certificates are made once before the tests and used by the login test; the tests
 * start brokers of their own.
 */
#include "MosquittoBroker.h"
#include "MqttProbe.h"

#include <QTest>

// The test broker itself: what the link's tests rely on it to do.
class TestMqttBroker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void passwordDecidesLogin_data();
    void passwordDecidesLogin();
    void restartKeepsPortsAndRetainedOnlyWhenPersistent_data();
    void restartKeepsPortsAndRetainedOnlyWhenPersistent();

private:
    // Declared before the certificates, so it is destroyed after them.
    QTemporaryDir m_certDir;
    TestCertificates m_certs;
};

// A failure here makes Qt Test skip the test functions.
void TestMqttBroker::initTestCase() { QVERIFY(m_certs.make(m_certDir.path())); }

void TestMqttBroker::passwordDecidesLogin_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("right") << true;
    QTest::newRow("wrong") << false;
}

void TestMqttBroker::passwordDecidesLogin()
{
    QFETCH(bool, rightPassword);
    MosquittoBroker broker;
    QVERIFY(broker.start(&m_certs));
    MqttProbe probe;
    QCOMPARE(probe.connect(broker.port, broker.user, rightPassword ? broker.password : "vale"), rightPassword);
}

void TestMqttBroker::restartKeepsPortsAndRetainedOnlyWhenPersistent_data()
{
    QTest::addColumn<bool>("persistent");
    QTest::newRow("in memory") << false;
    QTest::newRow("on disk") << true;
}

void TestMqttBroker::restartKeepsPortsAndRetainedOnlyWhenPersistent()
{
    QFETCH(bool, persistent);
    MosquittoBroker broker;
    broker.persistent = persistent;
    QVERIFY(broker.start());
    const quint16 port = broker.port;
    {
        // The inner scope ends the writer before the restart, so a value read later can come only
        // from the broker.
        MqttProbe writer("writer");
        QVERIFY(writer.connect(broker.port, broker.user, broker.password));
        writer.publish("t/kept", "1", true);
        // Gives the message time to arrive before the restart.
        QTest::qWait(200);
    }
    QVERIFY(broker.restart());
    QCOMPARE(broker.port, port);
    MqttProbe reader("reader");
    QVERIFY(reader.connect(broker.port, broker.user, broker.password));
    reader.subscribe("t/#");
    QCOMPARE(reader.last("t/kept"), persistent ? QByteArray("1") : QByteArray());
}

QTEST_GUILESS_MAIN(TestMqttBroker)
#include "tst_mqttbroker.moc"
