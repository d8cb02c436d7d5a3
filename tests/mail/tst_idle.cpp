#include "FakeCredentials.h"
#include "IdleWatcher.h"
#include "ImapSmtpClient.h"
#include "MailFixture.h"
#include "MailMessage.h"
#include "MailServers.h"
#include "TcpProxy.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

static QByteArray commandMail(const QString& body)
{
    return QStringLiteral("From: boss@example.ee\r\nTo: sorvik@example.ee\r\nSubject: kask\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n%1\r\n")
        .arg(body)
        .toUtf8();
}

static IdleWatcher::Timing quickTiming(int renewSeconds = 28 * 60)
{
    IdleWatcher::Timing t;
    t.firstRetrySeconds = 1;
    t.renewSeconds = renewSeconds;
    t.connectSeconds = t.answerSeconds = 10;
    return t;
}

// The program with the real client and the IDLE watcher against the test servers. The manual clock
// never moves by itself, so no timed poll runs unless a test advances it.
struct IdleMail : ProgramFixture {
    QTemporaryDir dir;
    FakeCredentials credentials;
    ImapSmtpClient client{store, credentials, &credentials};
    EventLog log{program.table(), clock, dir.filePath(QStringLiteral("sorvik.log"))};
    IdleWatcher watcher{store, credentials};
    MailControl mail{program, store, clock, client, log};
    // as Application wires it: the mail timer's minutes reach the countdown
    QMetaObject::Connection mailTimer =
        QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });

    struct Options {
        int idle = 1;
        QString host = QStringLiteral("127.0.0.1");
        int security = MailAccount::Plain;
        QString caFile;
        IdleWatcher::Timing timing = quickTiming();
        QString mailCheckInt = QStringLiteral("0");
    };

    IdleMail(quint16 imapPort, quint16 smtpPort, const Options& o)
    {
        prepareCompleteStore();
        store.set("Seaded", "Logi", "1");
        store.set("Seaded", "PrefAdrText", "boss@example.ee");
        store.set("Seaded", "Confirm", "1");
        store.set("Seaded", "Subjekt", "kask");
        store.set("Seaded", "MailEnabled", "1");
        store.set("Seaded", "MailCheckInt", o.mailCheckInt);
        MailAccount a;
        a.imapHost = o.host;
        a.smtpHost = QStringLiteral("127.0.0.1");
        a.imapPort = imapPort;
        a.smtpPort = smtpPort;
        a.imapSecurity = o.security;
        a.smtpSecurity = MailAccount::Plain;
        a.user = QStringLiteral("sorvik");
        a.fromAddress = QStringLiteral("sorvik@example.ee");
        a.caFile = o.caFile;
        a.requireAuthenticatedSender = 0;
        a.idle = o.idle;
        a.save(store);
        credentials.keyring[a.secretKey()] = QStringLiteral("salasona");
        watcher.setTiming(o.timing);
        mail.setWatcher(&watcher);
        start();
    }
    IdleMail(quint16 imapPort, quint16 smtpPort) : IdleMail(imapPort, smtpPort, Options{}) {}
    // A poll still on its way must not outlive the program it works on.
    ~IdleMail()
    {
        if (!QTest::qWaitFor([this] { return !mail.pollRunning(); }, 60000))
            qFatal("a poll did not end");
    }

    QString logText() const
    {
        QFile f(log.path());
        return f.open(QIODevice::ReadOnly) ? decodeLogBytes(f.readAll()) : QString();
    }
};

struct Servers {
    Dovecot dovecot;
    SmtpSink sink;
    bool start(const QString& tls = QStringLiteral("no"), const TestCertificates* certs = nullptr)
    {
        return dovecot.start(tls, certs) && sink.start();
    }
};

// The reason of the watcher's last failure; nothing while there is none.
static std::optional<MailFailure::Reason> lastReason(const IdleMail& f)
{
    if (!f.watcher.lastFailure())
        return std::nullopt;
    return f.watcher.lastFailure()->reason;
}

// What the user reads of the watcher's last failure.
static QString lastDescription(const IdleMail& f)
{
    return f.watcher.lastFailure() ? f.watcher.lastFailure()->description : QString();
}

static bool reachesIdle(const IdleMail& f)
{
    return QTest::qWaitFor([&f] { return f.watcher.state() == IdleWatcher::State::Idling; }, 10000);
}

class TestIdle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void commandDuringIdle();
    void serverRestartSurvived();
    void retriesGrowUpToThePollInterval();
    void hugeIntervalCapsNothing();
    void idleRenewedOnTheSameConnection();
    void mailControlOffClosesSession_data();
    void mailControlOffClosesSession();
    void idleOffWaitsForTimedPoll();
    void serverWithoutIdle();
    void tlsRules_data();
    void tlsRules();
    void plainOnlyToThisMachine();
    void refusedPasswordWaitsForThePoll();
    void requestsWhilePolling_data();
    void requestsWhilePolling();
    void exitDoesNotWaitForASilentServer();

private:
    TestCertificates m_certs;
    QTemporaryDir m_certDir;
};

void TestIdle::initTestCase() { QVERIFY(m_certs.make(m_certDir.path())); }

void TestIdle::commandDuringIdle()
{
    Servers s;
    QVERIFY(s.start());
    IdleMail f(s.dovecot.imapPort, s.sink.port);
    QVERIFY(reachesIdle(f));
    QTRY_COMPARE(s.dovecot.sessions(), 1);
    QVERIFY(!f.logText().contains("Mailiseanss algas")); // nothing waiting: no poll at connect
    f.t.MailIntervalMinutes = 2;

    // executed and answered within 5 s of the delivery, not at the timed poll minutes later
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    s.dovecot.deliver(commandMail("[KOORMUS_3_SISSE_KOHE]"));
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(3), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(s.sink.received().size(), 1, std::max<int>(1, 5000 - sinceDelivery.elapsed()));
    QVERIFY(sinceDelivery.elapsed() < 5000);
    const ParsedMail reply = parseMail(s.sink.received()[0].raw);
    QCOMPARE(reply.subject, QString("Sorviku käsu täitmise kinnitusteade"));
    QVERIFY(reply.body.contains("KOORMUS_3_SISSE_KOHE"));
    QCOMPARE(f.t.MailIntervalMinutes, 5); // the same poll as a click: the countdown starts again
    QTRY_VERIFY(f.logText().endsWith("Mailiserverist edukalt välja logitud\r\n---------------------\r\n"));
    QVERIFY2(!f.logText().contains("viga"), qPrintable(f.logText()));
    QCOMPARE(s.dovecot.remaining(), QStringList());
    // the poll's own session came and went; the watcher's stays
    QTRY_COMPARE(s.dovecot.sessions(), 1);
    QCOMPARE(f.watcher.state(), IdleWatcher::State::Idling);
    QCOMPARE(f.watcher.connections(), 1);

    // a second command on the same watcher connection
    s.dovecot.deliver(commandMail("[KOORMUS_3_VALJA_KOHE]"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.box.relay(3), 5000);
    // the poll's own flag changes and deletions are no new mail: they start no further poll
    QTRY_VERIFY(!f.mail.pollRunning());
    QTest::qWait(1500);
    QCOMPARE(f.logText().count("Mailiseanss algas"), 2);
}

void TestIdle::serverRestartSurvived()
{
    Servers s;
    QVERIFY(s.start());
    IdleMail f(s.dovecot.imapPort, s.sink.port);
    QVERIFY(reachesIdle(f));
    QVERIFY(s.dovecot.restart());
    QTRY_COMPARE_WITH_TIMEOUT(f.watcher.connections(), 2, 30000);
    QCOMPARE(f.watcher.state(), IdleWatcher::State::Idling);
    QTRY_COMPARE(s.dovecot.sessions(), 1);

    s.dovecot.deliver(commandMail("[KOORMUS_5_SISSE_KOHE]"));
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(5), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(s.sink.received().size(), 1, 5000);
    // the reply goes out before the poll deletes what it handled
    QTRY_COMPARE(s.dovecot.remaining(), QStringList());
}

void TestIdle::retriesGrowUpToThePollInterval()
{
    Servers s;
    QVERIFY(s.sink.start());
    s.dovecot.imapPort = freePort(); // nobody listens there yet
    IdleMail f(s.dovecot.imapPort, s.sink.port);
    QList<int> delays;
    connect(&f.watcher, &IdleWatcher::stateChanged, this, [&](IdleWatcher::State state) {
        if (state == IdleWatcher::State::Waiting)
            delays << f.watcher.retrySeconds();
    });
    f.watcher.follow(true, 4); // a poll interval of 4 s
    QTRY_VERIFY_WITH_TIMEOUT(delays.size() >= 5, 30000);
    QCOMPARE(delays.mid(0, 5), (QList<int>{1, 2, 4, 4, 4}));
    QCOMPARE(lastReason(f), MailFailure::Reason::Unreachable);
    QVERIFY(lastDescription(f).contains("ei ole kättesaadav"));

    // mail that came while the server was away runs as soon as the watcher is back
    QVERIFY(s.dovecot.start());
    s.dovecot.deliver(commandMail("[KOORMUS_8_SISSE_KOHE]")); // the watcher is still waiting to retry
    QVERIFY(reachesIdle(f));
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(8), 5000);
}

// A stored interval far beyond the list's three: the retries still grow, as under a long poll interval.
void TestIdle::hugeIntervalCapsNothing()
{
    Servers s;
    QVERIFY(s.sink.start());
    IdleMail::Options o;
    o.mailCheckInt = QStringLiteral("10000000");
    QList<int> delays;
    IdleMail f(freePort(), s.sink.port, o);
    connect(&f.watcher, &IdleWatcher::stateChanged, this, [&](IdleWatcher::State state) {
        if (state == IdleWatcher::State::Waiting)
            delays << f.watcher.retrySeconds();
    });
    QTRY_VERIFY_WITH_TIMEOUT(delays.size() >= 3, 30000);
    QCOMPARE(delays.mid(0, 3), (QList<int>{1, 2, 4}));
}

void TestIdle::idleRenewedOnTheSameConnection()
{
    Servers s;
    QVERIFY(s.start());
    TcpProxy proxy(s.dovecot.imapPort);
    IdleMail::Options o;
    o.timing = quickTiming(1);
    IdleMail f(proxy.port(), s.sink.port, o);
    QTRY_VERIFY_WITH_TIMEOUT(proxy.fromClients.count("IDLE\r\n") >= 3, 15000);
    QVERIFY(proxy.fromClients.count("DONE\r\n") >= 2);
    QCOMPARE(proxy.connections, 1);
    QCOMPARE(f.watcher.connections(), 1);

    s.dovecot.deliver(commandMail("[KOORMUS_2_SISSE_KOHE]"));
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(2), 5000);
}

void TestIdle::mailControlOffClosesSession_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("switched off in the settings") << "settings";
    QTest::newRow("all-off") << "alloff";
    QTest::newRow("shutdown") << "shutdown";
}

void TestIdle::mailControlOffClosesSession()
{
    QFETCH(QString, how);
    Servers s;
    QVERIFY(s.start());
    IdleMail f(s.dovecot.imapPort, s.sink.port);
    QVERIFY(reachesIdle(f));
    QTRY_COMPARE(s.dovecot.sessions(), 1);
    if (how == "settings") {
        // what the settings dialog's confirmation does with the check box cleared
        f.store.set("Seaded", "MailEnabled", "0");
        f.t.MailEnabled = 0;
        f.program.armMailTimer();
    } else if (how == "alloff") {
        f.program.allOff();
    } else {
        f.program.unload();
    }
    QCOMPARE(f.watcher.state(), IdleWatcher::State::Off);
    QTRY_COMPARE_WITH_TIMEOUT(s.dovecot.sessions(), 0, 5000);
}

void TestIdle::idleOffWaitsForTimedPoll()
{
    Servers s;
    QVERIFY(s.start());
    IdleMail::Options o;
    o.idle = 0;
    IdleMail f(s.dovecot.imapPort, s.sink.port, o);
    QCOMPARE(f.watcher.state(), IdleWatcher::State::Off);
    s.dovecot.deliver(commandMail("[KOORMUS_4_SISSE_KOHE]"));
    QTest::qWait(2000); // long enough for a watcher to have acted
    QVERIFY(!f.box.relay(4));
    QCOMPARE(s.dovecot.sessions(), 0);
    QCOMPARE(f.watcher.connections(), 0);

    f.clock.advance(4 * 60000);
    QVERIFY(!f.box.relay(4));
    f.clock.advance(60000); // the fifth minute: the timed poll
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(4), 10000);
    QCOMPARE(f.watcher.state(), IdleWatcher::State::Off);
}

void TestIdle::serverWithoutIdle()
{
    Servers s;
    s.dovecot.extraConfig = "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE LITERAL+ UIDPLUS";
    QVERIFY(s.start());
    IdleMail f(s.dovecot.imapPort, s.sink.port);
    QTRY_COMPARE_WITH_TIMEOUT(f.watcher.state(), IdleWatcher::State::NoIdle, 10000);
    QTRY_COMPARE(s.dovecot.sessions(), 0);
    // polls go on as before, and do not wake the watcher again
    s.dovecot.deliver(commandMail("[KOORMUS_6_SISSE_KOHE]"));
    f.clock.advance(5 * 60000);
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(6), 10000);
    QTRY_VERIFY(f.logText().endsWith("---------------------\r\n"));
    QCOMPARE(f.watcher.state(), IdleWatcher::State::NoIdle);
    QCOMPARE(f.watcher.connections(), 0);
}

void TestIdle::tlsRules_data()
{
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("implicitPort");
    QTest::addColumn<bool>("ourCa");
    QTest::addColumn<bool>("watching");
    QTest::newRow("TLS, our CA") << int(MailAccount::Tls) << true << true << true;
    QTest::newRow("STARTTLS, our CA") << int(MailAccount::StartTls) << false << true << true;
    QTest::newRow("TLS, someone else's CA") << int(MailAccount::Tls) << true << false << false;
    QTest::newRow("STARTTLS, someone else's CA") << int(MailAccount::StartTls) << false << false << false;
}

void TestIdle::tlsRules()
{
    QFETCH(int, security);
    QFETCH(bool, implicitPort);
    QFETCH(bool, ourCa);
    QFETCH(bool, watching);
    Servers s;
    QVERIFY(s.start("yes", &m_certs));
    IdleMail::Options o;
    o.security = security;
    o.caFile = ourCa ? m_certs.ca : m_certs.otherCa;
    IdleMail f(implicitPort ? s.dovecot.imapsPort : s.dovecot.imapPort, s.sink.port, o);
    if (watching) {
        QVERIFY(reachesIdle(f));
        QTRY_COMPARE(s.dovecot.sessions(), 1);
        s.dovecot.deliver(commandMail("[KOORMUS_7_SISSE_KOHE]"));
        QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(7), 5000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(lastReason(f), MailFailure::Reason::CertificateUntrusted, 10000);
        QVERIFY(lastDescription(f).contains("sertifikaati ei usaldata"));
        QVERIFY(f.watcher.state() == IdleWatcher::State::Waiting ||
                f.watcher.state() == IdleWatcher::State::Connecting);
        QCOMPARE(f.watcher.connections(), 0);
        QCOMPARE(s.dovecot.sessions(), 0); // the password never went over the connection
    }
}

void TestIdle::plainOnlyToThisMachine()
{
    IdleMail::Options o;
    o.host = QStringLiteral("192.0.2.7"); // another host, without TLS: refused before any connection
    IdleMail f(143, 1, o);
    QTRY_COMPARE_WITH_TIMEOUT(lastReason(f), MailFailure::Reason::PlainNotAllowed, 5000);
    QVERIFY(lastDescription(f).contains("Krüpteerimata ühendus"));
    QCOMPARE(f.watcher.connections(), 0);
    QVERIFY(f.watcher.state() != IdleWatcher::State::Idling);
}

void TestIdle::refusedPasswordWaitsForThePoll()
{
    Servers s;
    QVERIFY(s.start());
    IdleMail::Options o;
    IdleMail f(s.dovecot.imapPort, s.sink.port, o);
    QVERIFY(reachesIdle(f));
    // the password in the keyring went stale: a new start is refused and not tried again on its own
    const QString key = MailAccount::load(f.store).secretKey();
    f.credentials.keyring[key] = "vana parool";
    f.program.allOff();
    f.t.MailEnabled = 1;
    f.program.armMailTimer();
    QTRY_COMPARE_WITH_TIMEOUT(f.watcher.state(), IdleWatcher::State::Refused, 10000);
    QCOMPARE(lastReason(f), MailFailure::Reason::LogonRefused);
    QVERIFY(lastDescription(f).contains("keeldus sisselogimisest"));
    QCOMPARE(s.dovecot.sessions(), 0);

    // the poll asks for the password, keeps it in the keyring, and the watcher logs in with it
    f.credentials.logonAnswers << "salasona";
    s.dovecot.deliver(commandMail("[KOORMUS_1_SISSE_KOHE]"));
    f.mail.onImage1Click();
    QTRY_VERIFY_WITH_TIMEOUT(f.box.relay(1), 30000);
    QCOMPARE(f.credentials.keyring.value(key), QString("salasona"));
    QVERIFY(reachesIdle(f));
    QCOMPARE(f.watcher.connections(), 2);
}

void TestIdle::requestsWhilePolling_data()
{
    QTest::addColumn<bool>("mailControl");
    QTest::addColumn<bool>("duringPoll");
    QTest::addColumn<int>("signOns");
    QTest::newRow("no poll running: one poll") << true << false << 1;
    QTest::newRow("during a poll: one more after it") << true << true << 2;
    QTest::newRow("mail control off: none") << false << false << 0;
}

// The watcher's word while a poll runs must neither start a second session (it would find the first
// one held and log a login failure) nor be lost (the mail may have come after that poll's fetch).
void TestIdle::requestsWhilePolling()
{
    QFETCH(bool, mailControl);
    QFETCH(bool, duringPoll);
    QFETCH(int, signOns);
    MailFixture f;
    f.t.MailEnabled = mailControl ? 1 : 0;
    f.mailbox.delayMs = 30;
    if (duringPoll) {
        f.mail.onImage1Click();
        QVERIFY(f.mail.pollRunning());
        f.mailbox.add("x", "boss@example.ee", "[KOORMUS_2_SISSE_KOHE]");
        f.mail.watcherNewMail();
        f.mail.watcherNewMail();
    } else {
        f.mailbox.add("x", "boss@example.ee", "[KOORMUS_2_SISSE_KOHE]");
        f.mail.watcherNewMail();
    }
    QTRY_VERIFY(!f.mail.pollRunning());
    QCOMPARE(f.mailbox.signOns, signOns);
    QCOMPARE(f.box.relay(2), mailControl);
    QVERIFY(!f.logText().contains("sisselogimise viga"));
}

// A server that takes the connection and never greets holds the watcher in its login for its time
// limits; the program's exit must not wait them out.
void TestIdle::exitDoesNotWaitForASilentServer()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    IdleMail::Options o;
    o.timing.connectSeconds = o.timing.answerSeconds = 30;
    auto f = std::make_unique<IdleMail>(silent.serverPort(), 1, o);
    QTRY_VERIFY(silent.hasPendingConnections());
    QCOMPARE(f->watcher.state(), IdleWatcher::State::Connecting);
    QElapsedTimer exit;
    exit.start();
    f.reset();
    QVERIFY2(exit.elapsed() < 10000, qPrintable(QString::number(exit.elapsed())));
}

QTEST_MAIN(TestIdle)
#include "tst_idle.moc"
