#include "ImapSmtpClient.h"
#include "MailMessage.h"
#include "MailServers.h"
#include "RealMail.h"
#include "TcpProxy.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <sys/stat.h>

Q_DECLARE_METATYPE(MailFailure::Reason)

static QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static QByteArray plainMail(const QString& from, const QString& subject, const QString& body)
{
    return QStringLiteral("From: %1\r\nTo: sorvik@example.ee\r\nSubject: %2\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n%3\r\n")
        .arg(from, subject, body)
        .toUtf8();
}

class TestImapSmtp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void wholePoll();
    void signedMultipartThroughTheServer();
    void forgedAndVouchedSenders();
    void tls();
    void smtpStartTls();
    void plainToAnotherHostRefused();
    void wrongPassword();
    void serverDown();
    void silentServerTimesOut();
    void cutDuringFetchLosesNothing();
    void anyMailIsReadWhole();
    void bodyWithoutAMediaType_data();
    void bodyWithoutAMediaType();
    void cutAtEveryOffsetRunsEachCommandOnce_data();
    void cutAtEveryOffsetRunsEachCommandOnce();
    void smtpRefusalTellsTheServersReply_data();
    void smtpRefusalTellsTheServersReply();
    void repliesAreUtf8_data();
    void repliesAreUtf8();
    void pollsDuringLogonDialogRunNothing();
    void noPromptFailsAsCancel_data();
    void noPromptFailsAsCancel();
    void passwordFileWithoutKeyring_data();
    void passwordFileWithoutKeyring();
    void changedPasswordFileReadAfterRefusal();
    void serverWithoutUidPlus();

    void init();

private:
    TestCertificates m_certs;
    QTemporaryDir m_certDir;
    // One plain dovecot and one sink for every test that needs no other server, emptied before each.
    Dovecot m_dovecot;
    SmtpSink m_sink;
};

void TestImapSmtp::initTestCase()
{
    QVERIFY(m_certs.make(m_certDir.path()));
    QVERIFY(m_dovecot.start());
    QVERIFY(m_sink.start());
}

void TestImapSmtp::init()
{
    m_dovecot.clear();
    m_sink.clear();
}

void TestImapSmtp::wholePoll()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    const QString old = dovecot.deliver(plainMail("boss@example.ee", "vana", "[KOORMUS_8_SISSE_KOHE]"), true);
    dovecot.deliver(plainMail("Ülemus <boss@example.ee>", "kaspurint", "Tere\r\n[KOORMUS_1_SISSE_KOHE]\r\n[SEISUND]"));
    dovecot.deliver(plainMail("teine@example.ee", "muu teema", "[KOORMUS_2_SISSE_KOHE]"));
    // blanks count: neither is the keyword
    dovecot.deliver(plainMail("boss@example.ee", "kaspurint ", "[KOORMUS_3_SISSE_KOHE]"));
    dovecot.deliver(plainMail("boss@example.ee", " kaspurint", "[KOORMUS_4_SISSE_KOHE]"));
    RealMail f(dovecot.imapPort, sink.port);
    f.t.ParoolLubatud = 1;
    f.t.Subjekt = "kaspurint";
    f.t.Confirm = 1;
    f.poll();
    QVERIFY2(!f.logText().contains("viga"), qPrintable(f.logText()));
    QVERIFY(f.recorder.failures.isEmpty());
    QVERIFY2(f.box.relay(1), qPrintable(f.logText()));
    for (int n : {2, 3, 4, 8})
        QVERIFY(!f.box.relay(n));
    QCOMPARE(dovecot.remaining(), QStringList{old}); // fetched mail gone, read mail untouched
    QTRY_COMPARE(sink.received().size(), 1);
    const SmtpSink::Received status = sink.received()[0];
    QCOMPARE(status.recipients, QStringList{"boss@example.ee"});
    const ParsedMail reply = parseMail(status.raw);
    QCOMPARE(reply.subject, QString("Sorviku hetkeseis"));
    QCOMPARE(reply.sender, QString("sorvik@example.ee"));
    // the reply ends with the system-time line, also as it comes off the wire
    QCOMPARE(reply.body, f.mail.statusBody());
    QVERIFY(status.raw.contains("Auto-Submitted: auto-replied"));
    // the confirmation is not sent: the last command was a report
    QVERIFY(f.logText().endsWith("Mailiserverist edukalt välja logitud\r\n---------------------\r\n"));
    QVERIFY(f.client.imapRequests() > 0);
}

// A MIME structure of several parts, as the server hands it over: fetched whole, its command runs.
void TestImapSmtp::signedMultipartThroughTheServer()
{
    Dovecot& dovecot = m_dovecot;
    dovecot.deliver(fixture("signed.eml"));
    RealMail f(dovecot.imapPort, m_sink.port);
    f.poll();
    QVERIFY2(f.logText().contains("Saadeti käsk: KOORMUS_4_SISSE_KOHE\r\n"), qPrintable(f.logText()));
    QVERIFY(f.box.relay(4));
    QVERIFY(dovecot.remaining().isEmpty());
}

void TestImapSmtp::forgedAndVouchedSenders()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    dovecot.deliver(fixture("auth-absent.eml"));
    RealMail f(dovecot.imapPort, sink.port);
    f.t.PrefAdrOnly = 1;
    f.poll();
    QVERIFY(!f.box.relay(5));
    QVERIFY(f.logText().contains("Saatja aadressi ei kinnitatud, kirja käske ei täidetud: boss@example.ee\r\n"));
    dovecot.deliver(fixture("auth-forged-below.eml"));
    f.poll();
    QVERIFY(!f.box.relay(5));
    dovecot.deliver(fixture("auth-pass.eml"));
    f.poll();
    QVERIFY(f.box.relay(5));
    QVERIFY(dovecot.remaining().isEmpty());
}

void TestImapSmtp::tls()
{
    Dovecot dovecot;
    QVERIFY(dovecot.start("required", &m_certs));
    SmtpSink sink;
    QVERIFY(sink.start());
    dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_6_SISSE_KOHE]"));
    {
        // implicit TLS, certificate of the test CA
        RealMail f(dovecot.imapsPort, sink.port, MailAccount::Tls, m_certs.ca);
        f.poll();
        QVERIFY2(f.box.relay(6), qPrintable(f.logText()));
    }
    dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_7_SISSE_KOHE]"));
    {
        RealMail f(dovecot.imapsPort, sink.port, MailAccount::Tls, m_certs.otherCa);
        f.poll();
        QVERIFY(!f.box.relay(7));
        QVERIFY2(f.failedWith(MailFailure::Reason::CertificateUntrusted, "sertifikaati ei usaldata"),
                 qPrintable(f.logText()));
    }
    {
        // STARTTLS on the plain port, verified the same way
        RealMail f(dovecot.imapPort, sink.port, MailAccount::StartTls, m_certs.ca);
        f.poll();
        QVERIFY2(f.box.relay(7), qPrintable(f.logText()));
    }
    // a certificate of the trusted CA, but issued for another host: refused on both ports
    TestCertificates otherName = m_certs;
    otherName.cert = m_certs.otherNameCert;
    otherName.key = m_certs.otherNameKey;
    Dovecot impostor;
    QVERIFY(impostor.start("required", &otherName));
    impostor.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_5_SISSE_KOHE]"));
    for (const int security : {int(MailAccount::Tls), int(MailAccount::StartTls)}) {
        RealMail f(security == MailAccount::Tls ? impostor.imapsPort : impostor.imapPort, sink.port, security,
                   m_certs.ca);
        f.poll();
        QVERIFY(!f.box.relay(5));
        QVERIFY2(f.failedWith(MailFailure::Reason::CertificateUntrusted, "sertifikaati ei usaldata"),
                 qPrintable(f.logText()));
    }
    QCOMPARE(impostor.remaining().size(), 1);
}

void TestImapSmtp::smtpStartTls()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink sink;
    QVERIFY(sink.start(&m_certs)); // STARTTLS required before AUTH
    dovecot.deliver(plainMail("boss@example.ee", "x", "[SEISUND]"));
    RealMail f(dovecot.imapPort, sink.port, MailAccount::Plain, m_certs.otherCa);
    MailAccount a = MailAccount::load(f.store);
    a.smtpSecurity = MailAccount::StartTls;
    a.save(f.store);
    f.poll(); // the reply fails on a certificate nobody vouches for
    QVERIFY2(f.failedWith(MailFailure::Reason::CertificateUntrusted, "sertifikaati ei usaldata"),
             qPrintable(f.logText()));
    QCOMPARE(sink.received().size(), 0);
    dovecot.deliver(plainMail("boss@example.ee", "x", "[AJAD]"));
    a.caFile = m_certs.ca;
    a.save(f.store);
    f.poll();
    // the status asked for in the failed poll is answered now, before the switching times
    QTRY_COMPARE(sink.received().size(), 2);
    QCOMPARE(parseMail(sink.received()[0].raw).subject, QString("Sorviku hetkeseis"));
    QCOMPARE(parseMail(sink.received()[1].raw).subject, QString("Sorviku väljundite lülitumisajad"));
}

void TestImapSmtp::plainToAnotherHostRefused()
{
    RealMail f(143, 25);
    MailAccount a = MailAccount::load(f.store);
    a.imapHost = "192.0.2.10";
    a.save(f.store);
    f.credentials.keyring[a.secretKey()] = "salasona";
    f.poll();
    QVERIFY2(f.failedWith(MailFailure::Reason::PlainNotAllowed,
                          "Krüpteerimata ühendus meiliserveriga 192.0.2.10 ei ole lubatud"),
             qPrintable(f.logText()));
    QVERIFY2(f.logText().contains("; Mailiserverisse sisselogimise viga\r\nKrüpteerimata ühendus meiliserveriga "
                                  "192.0.2.10 ei ole lubatud: ilma TLS-ita võib ühenduda ainult selle arvutiga\r\n"),
             qPrintable(f.logText()));
    QVERIFY(!f.logText().contains("salasona"));
}

void TestImapSmtp::wrongPassword()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_3_SISSE_KOHE]"));
    RealMail f(dovecot.imapPort, sink.port);
    f.credentials.keyring.first() = "vale";
    f.poll(); // the logon dialog is cancelled
    QVERIFY2(f.failedWith(MailFailure::Reason::LogonRefused, "keeldus sisselogimisest"), qPrintable(f.logText()));
    QCOMPARE(f.credentials.logonReasons.size(), 1);
    QVERIFY(!f.box.relay(3));
    QCOMPARE(dovecot.remaining().size(), 1);
    QVERIFY(!f.logText().contains("vale\r\n"));
    f.credentials.logonAnswers = {"salasona"};
    f.poll(); // asked again, the right password works and is kept in the keyring
    QVERIFY2(f.box.relay(3), qPrintable(f.logText()));
    QCOMPARE(f.credentials.keyring.first(), QString("salasona"));
    QVERIFY(dovecot.remaining().isEmpty());
}

void TestImapSmtp::serverDown()
{
    Dovecot dovecot;
    QVERIFY(dovecot.start());
    SmtpSink& sink = m_sink;
    const quint16 port = dovecot.imapPort;
    dovecot.stop();
    RealMail f(port, sink.port);
    f.poll();
    QVERIFY2(f.failedWith(MailFailure::Reason::Unreachable, "ei ole kättesaadav"), qPrintable(f.logText()));
    Dovecot again;
    QVERIFY(again.start());
    again.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_2_SISSE_KOHE]"));
    MailAccount a = MailAccount::load(f.store);
    a.imapPort = again.imapPort;
    a.save(f.store);
    f.poll();
    QVERIFY2(f.box.relay(2), qPrintable(f.logText()));
}

void TestImapSmtp::silentServerTimesOut()
{
    // accepts the connection and never says a word
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
    RealMail f(silent.serverPort(), 25);
    f.client.setTimeLimits(2, 2);
    QElapsedTimer waited;
    waited.start();
    f.poll();
    QVERIFY2(f.failedWith(MailFailure::Reason::TimedOut, "ei vastanud õigel ajal"), qPrintable(f.logText()));
    QVERIFY(waited.elapsed() < 10000);
}

void TestImapSmtp::cutDuringFetchLosesNothing()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    TcpProxy proxy(dovecot.imapPort);
    for (int n = 1; n <= 4; ++n)
        dovecot.deliver(plainMail("boss@example.ee", QString::number(n),
                                  QStringLiteral("[KOORMUS_%1_SISSE_KOHE]\r\n").arg(n) + QString(3000, 'x')));
    RealMail f(proxy.port(), sink.port);
    // cut once the server has sent the greeting, the login answers and a message and a half
    proxy.cutAfterServerBytes = 6000;
    f.poll();
    QVERIFY2(f.failed(), qPrintable(f.logText()));
    QCOMPARE(dovecot.remaining().size(), 4); // nothing deleted after a failed poll
    const int executedFirst = f.logText().count("Saadeti käsk: KOORMUS_");
    for (int n = 1; n <= 8; ++n)
        f.t.OutputState[n] = 0;
    f.program.SendRelayFrame();
    f.poll();
    QVERIFY2(!f.logText().endsWith("viga\r\n"), qPrintable(f.logText()));
    // every command ran exactly once over both polls
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_")), 4);
    QVERIFY(executedFirst < 4);
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(int(f.logText().count(QStringLiteral("KOORMUS_%1_SISSE_KOHE").arg(n))), 1);
}

void TestImapSmtp::cutAtEveryOffsetRunsEachCommandOnce_data()
{
    QTest::addColumn<bool>("smtp");
    QTest::newRow("IMAP connection cut") << false;
    QTest::newRow("SMTP connection cut") << true;
}

// A three-message poll cut after every n bytes of the server's answers, then a clean poll: each switch
// command ran exactly once, every asked-for reply arrived, and nothing of ours is left in the mailbox.
void TestImapSmtp::cutAtEveryOffsetRunsEachCommandOnce()
{
    QFETCH(bool, smtp);
    // a few minutes of work: CTest runs it as an entry of its own, beside the others
    const QByteArray stride = qgetenv("SORVIK_CUT_STRIDE");
    if (stride.isEmpty())
        QSKIP("runs as tst_imapsmtp_cuts");
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    TcpProxy imapProxy(dovecot.imapPort);
    TcpProxy smtpProxy(sink.port);
    TcpProxy& cutting = smtp ? smtpProxy : imapProxy;
    const QString read = dovecot.deliver(plainMail("boss@example.ee", "vana", "[KOORMUS_8_SISSE_KOHE]"), true);
    const auto deliverThree = [&] {
        dovecot.deliver(plainMail("boss@example.ee", "1", "[KOORMUS_1_SISSE_KOHE]"));
        dovecot.deliver(plainMail("boss@example.ee", "2", "[KOORMUS_2_SISSE_KOHE][SEISUND][KOORMUS_3_SISSE_KOHE]"));
        dovecot.deliver(plainMail("boss@example.ee", "3", "[KOORMUS_4_SISSE_KOHE]"));
    };
    qint64 total = 0;
    {
        deliverThree();
        RealMail f(imapProxy.port(), smtpProxy.port());
        f.poll();
        QVERIFY2(!f.logText().contains("viga"), qPrintable(f.logText()));
        QVERIFY(f.recorder.failures.isEmpty());
        total = cutting.serverBytes;
    }
    QVERIFY(total > 100);
    const qint64 step = std::max(1, stride.toInt());
    for (qint64 cut = 1; cut < total; cut += step) {
        deliverThree();
        const int repliesBefore = sink.receivedCount();
        RealMail f(imapProxy.port(), smtpProxy.port());
        cutting.cutAfterServerBytes = cut;
        f.poll();
        cutting.cutAfterServerBytes = 0;
        f.poll();
        const QString log = f.logText();
        QVERIFY2(log.endsWith("Mailiserverist edukalt välja logitud\r\n---------------------\r\n"),
                 qPrintable(QString::number(cut) + "\n" + log));
        for (int n = 1; n <= 4; ++n)
            QVERIFY2(log.count(QStringLiteral("Saadeti käsk: KOORMUS_%1_SISSE_KOHE\r\n").arg(n)) == 1,
                     qPrintable(QString::number(cut) + "\n" + log));
        QCOMPARE(int(f.box.relays()), 0x0f);
        QCOMPARE(dovecot.remaining(), QStringList{read});
        // a reply whose acknowledgement was cut may arrive twice; it never goes missing
        QVERIFY(sink.receivedCount() > repliesBefore);
        QVERIFY(sink.receivedCount() <= repliesBefore + 2);
    }
}

void TestImapSmtp::anyMailIsReadWhole()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    // 25 MB: one attached photo's worth of base64, lines of 76
    QByteArray big = "From: x@y.ee\r\nSubject: pilt\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n[KOORMUS_1_SISSE_KOHE]\r\n--b\r\n"
                     "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray line = QByteArray(76, 'Q') + "\r\n";
    big.reserve(26 * 1024 * 1024);
    while (big.size() < 25 * 1024 * 1024)
        big += line;
    big += "--b--\r\n";
    dovecot.deliver(big);
    // 1 MB HTML on one line, and a body whose lines look like tagged server answers
    dovecot.deliver("From: x@y.ee\r\nSubject: html\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" +
                    QByteArray(1024 * 1024, 'a') + "[KOORMUS_2_SISSE_KOHE]</p>\r\n");
    QByteArray fake = "From: x@y.ee\r\nSubject: ok\r\n\r\n";
    for (int n = 1; n <= 200; ++n)
        fake += "A" + QByteArray::number(n).rightJustified(3, '0') + " OK FETCH completed\r\n* 1 EXISTS\r\n";
    fake += "[KOORMUS_3_SISSE_KOHE]\r\n";
    dovecot.deliver(fake);
    dovecot.deliver(plainMail("boss@example.ee", "tavaline", "[KOORMUS_4_SISSE_KOHE]"));
    dovecot.deliver(plainMail("stranger@example.ee", "tavaline", "[KOORMUS_5_SISSE_KOHE]"));
    RealMail f(dovecot.imapPort, sink.port);
    f.t.PrefAdrOnly = 1; // only boss@example.ee, and stranger's mail fails the filter
    MailAccount a = MailAccount::load(f.store);
    a.requireAuthenticatedSender = 0;
    a.save(f.store);
    f.poll();
    QVERIFY2(!f.logText().contains("viga"), qPrintable(f.logText()));
    QVERIFY(f.recorder.failures.isEmpty());
    QVERIFY(f.box.relay(4));
    for (int n : {1, 2, 3, 5})
        QVERIFY(!f.box.relay(n));
    QCOMPARE(f.client.bodiesDecoded(), 1); // the strangers' bodies, the 1 MB HTML too, are never decoded
    QVERIFY(dovecot.remaining().isEmpty());

    // the same mail from an allowed sender runs every command
    for (const QByteArray& raw : {big, fake})
        dovecot.deliver(QByteArray(raw).replace("From: x@y.ee", "From: boss@example.ee"));
    f.poll();
    QVERIFY2(!f.logText().endsWith("viga\r\n"), qPrintable(f.logText()));
    QVERIFY(f.box.relay(1));
    QVERIFY(f.box.relay(3));
    QCOMPARE(f.client.bodiesDecoded(), 2);
    QVERIFY(dovecot.remaining().isEmpty());
}

void TestImapSmtp::bodyWithoutAMediaType_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("runs");
    QTest::newRow("text") << QByteArray("Content-Type: text\r\n") << QByteArray("[KOORMUS_1_SISSE_KOHE]\r\n") << true;
    QTest::newRow("<html>, UTF-8") << QByteArray("Content-Type: <html>; charset=utf-8\r\n")
                                   << QByteArray("T\xc3\xb6\xc3\xb6 [KOORMUS_1_SISSE_KOHE]\r\n") << true;
    QTest::newRow("empty") << QByteArray("Content-Type:\r\n") << QByteArray("[KOORMUS_1_SISSE_KOHE]\r\n") << true;
    // the command is in the picture's bytes: read as text, it would run
    QTest::newRow("a picture alone") << QByteArray("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n")
                                     << QByteArray("W0tPT1JNVVNfMV9TSVNTRV9LT0hFXQ==\r\n") << false;
}

// As the server hands such mail over: read as plain text, or, with no text in it, logged and deleted.
void TestImapSmtp::bodyWithoutAMediaType()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, content);
    QFETCH(bool, runs);
    Dovecot& dovecot = m_dovecot;
    dovecot.deliver("From: boss@example.ee\r\nTo: sorvik@example.ee\r\nSubject: pilt \r\nMIME-Version: 1.0\r\n" +
                    headers + "\r\n" + content);
    RealMail f(dovecot.imapPort, m_sink.port);
    f.poll();
    QVERIFY(f.recorder.failures.isEmpty());
    QCOMPARE(f.box.relay(1), runs);
    const QString unread = "Kirjast ei saanud teksti lugeda; kiri kustutatakse: boss@example.ee, teema \"pilt \"\r\n";
    QCOMPARE(f.logText().contains(unread), !runs);
    QVERIFY(dovecot.remaining().isEmpty());
}

void TestImapSmtp::smtpRefusalTellsTheServersReply_data()
{
    QTest::addColumn<QStringList>("options"); // the sink's
    QTest::addColumn<MailFailure::Reason>("reason");
    QTest::addColumn<QString>("description");
    QTest::newRow("recipient refused")
        << QStringList{"--refuse-rcpt", "boss@example.ee"} << MailFailure::Reason::MessageRefused
        << "Meiliserver 127.0.0.1 ei võtnud kirja vastu: 550 5.1.1 <boss@example.ee>: Recipient address rejected: "
           "User unknown";
    QTest::newRow("message refused after its data, in two lines")
        << QStringList{"--refuse-data", "boss@example.ee"} << MailFailure::Reason::MessageRefused
        << "Meiliserver 127.0.0.1 ei võtnud kirja vastu: 554 5.7.1 Message refused: 5.7.1 it looks like spam";
}

// The server's own reply reaches the log, not libcurl's "Weird server reply".
void TestImapSmtp::smtpRefusalTellsTheServersReply()
{
    QFETCH(QStringList, options);
    QFETCH(MailFailure::Reason, reason);
    QFETCH(QString, description);
    Dovecot& dovecot = m_dovecot;
    SmtpSink sink;
    QVERIFY(sink.start(nullptr, options));
    dovecot.deliver(plainMail("boss@example.ee", "x", "[SEISUND][KOORMUS_1_SISSE_KOHE]"));
    RealMail f(dovecot.imapPort, sink.port);
    f.poll();
    QVERIFY2(f.failedWith(reason, description), qPrintable(f.logText()));
    QCOMPARE(f.recorder.failures.last().description, description);
    QVERIFY(!f.box.relay(1)); // the failed reply ended the poll
    QCOMPARE(sink.receivedCount(), 0);
    QCOMPARE(dovecot.remaining().size(), 1);
}

void TestImapSmtp::repliesAreUtf8_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("confirm");
    QTest::addColumn<int>("logging");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text"); // a pattern the whole decoded text matches, LF line ends
    const auto exactly = [](const QString& text) { return QRegularExpression::escape(text); };
    // the system-time line ends the text: no line break after it
    const QString systemTime = exactly("Süsteemi aeg: ") + "[^\n]+";
    QTest::newRow("seisund") << "[SEISUND]" << 0 << 1 << "Sorviku hetkeseis"
                             << exactly("Väljund 1   : käsitsi juhtimisel, hetkel välja lülitatud\n") + ".*" +
                                    exactly("hetkel välja lülitatud\n") + systemTime;
    QTest::newRow("ajad") << "[AJAD]" << 0 << 1 << "Sorviku väljundite lülitumisajad"
                          << ".*" + exactly("\nvälja - 0 - 0\n") + systemTime;
    // the log's last line break, an empty line, the system-time line
    QTest::newRow("logi") << "[LOGI]" << 0 << 1 << "Sorviku logi"
                          << ".*" + exactly("Saadeti käsk: LOGI\n\n") + systemTime;
    QTest::newRow("logi without a log file")
        << "[LOGI]" << 0 << 0 << "Sorviku logi" << exactly("Logifail puudub või on tühi\n");
    QTest::newRow("kinnitus") << "[KOORMUS_1_SISSE_KOHE]" << 1 << 1 << "Sorviku käsu täitmise kinnitusteade"
                              << exactly("Täideti järgnevad käsud:\nKOORMUS_1_SISSE_KOHE\n");
    QTest::newRow("viganekäsk") << "[KOORMUS]" << 0 << 1 << "Sorvik ei saan'd  komandole pihta"
                                << exactly("Imelik käsk: KOORMUS");
    QTest::newRow("aegpuudu")
        << "[KOORMUS_4_AUTO]" << 0 << 1 << "Sorvik ei saan'd  käsku täita"
        << exactly("Saadeti käsk: KOORMUS_4_AUTO kuid selle väljundi jaoks pole aegu veel määratud\n");
}

// Each reply as another program reads it: Python's email package decodes the sink's copy.
void TestImapSmtp::repliesAreUtf8()
{
    QFETCH(QString, body);
    QFETCH(int, confirm);
    QFETCH(int, logging);
    QFETCH(QString, subject);
    QFETCH(QString, text);
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    dovecot.deliver(plainMail("boss@example.ee", "x", body));
    RealMail f(dovecot.imapPort, sink.port);
    f.t.Confirm = confirm;
    f.t.Logi = logging;
    f.t.KeyName[1] = QStringLiteral("Väljund 1   ");
    f.poll();
    QTRY_COMPARE(sink.received().size(), 1);
    QTemporaryDir dir;
    const QString path = dir.filePath("reply.eml");
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::WriteOnly));
    raw.write(sink.received()[0].raw);
    raw.close();
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import email, email.policy, sys\n"
                  "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                  "p = m.get_body(('plain',))\n"
                  "sys.stdout.buffer.write((str(m['subject']) + '\\0' + p.get_content_charset() + '\\0' + "
                  "p.get_content()).encode('utf-8'))\n",
                  path});
    QVERIFY(python.waitForFinished(20000));
    QCOMPARE(python.exitCode(), 0);
    const QStringList parts = QString::fromUtf8(python.readAllStandardOutput()).split(QChar(0));
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts[0], subject);
    QCOMPARE(parts[1], QString("utf-8"));
    QString decoded = parts[2];
    decoded.replace("\r\n", "\n");
    const QRegularExpression whole(QRegularExpression::anchoredPattern(text),
                                   QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(whole.match(decoded).hasMatch(), qPrintable(decoded));
}

// A timer tick and a click while the logon dialog waits for the password: neither starts a poll.
void TestImapSmtp::pollsDuringLogonDialogRunNothing()
{
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_2_SISSE_KOHE][SEISUND]"));
    RealMail f(dovecot.imapPort, sink.port);
    f.credentials.keyring.clear();
    f.credentials.logonAnswers = {"salasona"};
    f.credentials.whileDialogOpen = [&f] {
        f.t.MailIntervalMinutes = 1; // the last minute of the countdown runs out meanwhile
        f.mail.onPostiKellTick();
        f.mail.onImage1Click();
    };
    f.poll();
    QTRY_COMPARE(sink.received().size(), 1);
    QCOMPARE(f.credentials.logonReasons.size(), 1); // one dialog, not three
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_2_SISSE_KOHE")), 1);
    QVERIFY(f.box.relay(2));
    // the two refused polls leave their entries after the block of the poll that ran
    const QString refused =
        f.clock.now().toString("MM-dd-yyyy; HH:mm:ss; ") + "Mailiserverisse sisselogimise viga\r\n\r\n";
    QVERIFY2(
        f.logText().endsWith("Mailiserverist edukalt välja logitud\r\n---------------------\r\n" + refused + refused),
        qPrintable(f.logText()));
}

// Where the dialog would be asked, a client without one fails the poll just as the user's Cancel does:
// same failure, same log, the mail left alone, nothing stored, and nothing left waiting.
void TestImapSmtp::noPromptFailsAsCancel_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<MailFailure::Reason>("reason");
    QTest::addColumn<QString>("words");
    QTest::newRow("account") << "account" << MailFailure::Reason::AccountMissing
                             << "Postikonto on seadistamata: sisselogimine katkestati";
    QTest::newRow("password") << "password" << MailFailure::Reason::LogonCancelled << "Sisselogimine katkestati";
    QTest::newRow("refused") << "refused" << MailFailure::Reason::LogonRefused << "keeldus sisselogimisest";
}

void TestImapSmtp::noPromptFailsAsCancel()
{
    QFETCH(QString, missing);
    QFETCH(MailFailure::Reason, reason);
    QFETCH(QString, words);
    Dovecot& dovecot = m_dovecot;
    SmtpSink& sink = m_sink;
    dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_3_SISSE_KOHE]"));
    RealMail cancelled(dovecot.imapPort, sink.port);
    RealMail unprompted(dovecot.imapPort, sink.port, MailAccount::Plain, {}, false);
    for (RealMail* f : {&cancelled, &unprompted}) {
        if (missing == "account")
            f->store.set("Postikonto", "ImapHost", "");
        else if (missing == "password")
            f->credentials.keyring.clear();
        else
            f->credentials.keyring.first() = "vale";
    }
    const MailAccount account = MailAccount::load(unprompted.store);
    const auto keyring = unprompted.credentials.keyring;
    for (RealMail* f : {&cancelled, &unprompted}) {
        QElapsedTimer elapsed;
        elapsed.start();
        f->poll();
        // short of the client's 20 s connect limit: nothing was waited out
        QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(f->failedWith(reason, words), qPrintable(f->logText()));
        QVERIFY(!f->box.relay(3));
        QCOMPARE(MailAccount::load(f->store), account);
        QCOMPARE(f->credentials.keyring, keyring);
    }
    QCOMPARE(cancelled.credentials.logonReasons.size(), 1);
    QVERIFY(unprompted.credentials.logonReasons.isEmpty());
    QCOMPARE(unprompted.recorder.failures.last().description, cancelled.recorder.failures.last().description);
    QCOMPARE(unprompted.logText(), cancelled.logText());
    // no dialog is left waiting: the next poll runs, and fails the same way
    unprompted.poll();
    QCOMPARE(unprompted.recorder.failures.size(), 2);
    QCOMPARE(unprompted.recorder.failures.last().reason, reason);
    QCOMPARE(dovecot.remaining().size(), 1);
}

// The service without windows or keyring: the password only in Postikonto/PasswordFile. A file others
// can read is refused, and the poll fails as a cancelled logon.
void TestImapSmtp::passwordFileWithoutKeyring_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("loggedOn");
    QTest::newRow("0600") << 0600 << true;
    QTest::newRow("0644") << 0644 << false;
}

void TestImapSmtp::passwordFileWithoutKeyring()
{
    QFETCH(int, mode);
    QFETCH(bool, loggedOn);
    m_dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_3_SISSE_KOHE]"));
    RealMail f(m_dovecot.imapPort, m_sink.port, MailAccount::Plain, {}, false);
    f.passwords.setReportMissing(true);
    f.credentials.keyring.clear();
    const QString path = f.dir.filePath("parool");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("salasona\n") == 9);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    f.store.set("Postikonto", "PasswordFile", path);
    f.poll();
    QCOMPARE(f.box.relay(3), loggedOn);
    QCOMPARE(m_dovecot.remaining().size(), loggedOn ? 0 : 1);
    QVERIFY(f.credentials.keyring.isEmpty()); // the file's password is not copied to the keyring
    QStringList lines;
    for (const FakePrompts::Shown& s : f.passwordNotices.shown)
        lines << s.text;
    if (loggedOn) {
        QVERIFY2(f.recorder.failures.isEmpty(), qPrintable(f.logText()));
        QVERIFY(lines.isEmpty());
    } else {
        QVERIFY2(f.failedWith(MailFailure::Reason::LogonCancelled, "Sisselogimine katkestati"),
                 qPrintable(f.logText()));
        QCOMPARE(lines, (QStringList{"Meilikonto paroolifaili " + path +
                                         " ei kasutata: grupil või teistel kasutajatel on faili õigusi (õigused "
                                         "0644); jäta need ainult omanikule (chmod 600)",
                                     "Meilikonto parool puudub: seda ei leitud süsteemi volitusest "
                                     "(sorvik-mail-password), võtmehoidjast ega paroolifailist "
                                     "(Postikonto/PasswordFile)"}));
    }
    QVERIFY(!f.logText().contains("salasona"));
}

// Without a logon dialog, a refused password is not kept: the file changed meanwhile is read at the next poll.
void TestImapSmtp::changedPasswordFileReadAfterRefusal()
{
    m_dovecot.deliver(plainMail("boss@example.ee", "x", "[KOORMUS_4_SISSE_KOHE]"));
    RealMail f(m_dovecot.imapPort, m_sink.port, MailAccount::Plain, {}, false);
    f.credentials.keyring.clear();
    const QString path = f.dir.filePath("parool");
    const auto writePassword = [&](const QByteArray& password) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(password) == password.size());
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    };
    writePassword("vana-parool\n");
    f.store.set("Postikonto", "PasswordFile", path);
    f.poll();
    QVERIFY2(f.failedWith(MailFailure::Reason::LogonRefused, {}), qPrintable(f.logText()));
    QVERIFY(!f.box.relay(4));
    writePassword("salasona\n");
    f.recorder.failures.clear();
    f.poll();
    QVERIFY2(f.recorder.failures.isEmpty(), qPrintable(f.logText()));
    QVERIFY(f.box.relay(4));
}

// A server without UIDPLUS cannot expunge only our messages: they stay in the folder, marked deleted,
// and their commands must not run again at the next poll.
void TestImapSmtp::serverWithoutUidPlus()
{
    Dovecot dovecot;
    dovecot.extraConfig = "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+";
    QVERIFY(dovecot.start());
    SmtpSink& sink = m_sink;
    dovecot.deliver(plainMail("boss@example.ee", "1", "[KOORMUS_1_SISSE_KOHE]"));
    RealMail f(dovecot.imapPort, sink.port);
    f.poll();
    QVERIFY2(f.box.relay(1), qPrintable(f.logText()));
    dovecot.deliver(plainMail("boss@example.ee", "2", "[KOORMUS_2_SISSE_KOHE]"));
    f.poll();
    f.poll();
    QVERIFY2(!f.logText().contains("viga"), qPrintable(f.logText()));
    QVERIFY(f.recorder.failures.isEmpty());
    QVERIFY(f.box.relay(2));
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_1_SISSE_KOHE")), 1);
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_2_SISSE_KOHE")), 1);
}

QTEST_GUILESS_MAIN(TestImapSmtp)
#include "tst_imapsmtp.moc"
