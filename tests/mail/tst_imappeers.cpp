/*
 * Plays canned IMAP conversations to the mail client and checks how the poll fails, which commands
 * the client sent and whether it recovers. Each row holds the server's answers, whether the
 * connection stays open after the last one, and the expected reason, log words and commands. The
 * second half of every row polls a real Dovecot with the same client. That server and the SMTP
 * sink are started once and shared by all rows, so the mailbox has to be emptied before each.
 */
#include "MailServers.h"
#include "RealMail.h"
#include "ScriptedImapServer.h"

#include <QElapsedTimer>
#include <QTest>

// QTest::addColumn and QFETCH take only types known to QMetaType, so this must come before the
// column of reasons.
Q_DECLARE_METATYPE(MailFailure::Reason)

// IMAP servers that answer wrongly, through the real client's poll: each poll ends with a failure the
// user can read, in bounded time, and the next poll against a good server works.
class TestImapPeers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void brokenServerEndsThePoll_data();
    void brokenServerEndsThePoll();

private:
    Dovecot m_dovecot;
    SmtpSink m_sink;
};

void TestImapPeers::initTestCase()
{
    QVERIFY(m_dovecot.start());
    QVERIFY(m_sink.start());
}

// The first answer is the greeting and each later one replies to a command, so a script played to
// its end has one answer more than commands: six answers, five commands in the literal row. The $
// sits where IMAP wants the tag of the command being answered.
void TestImapPeers::brokenServerEndsThePoll_data()
{
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<MailFailure::Reason>("reason");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QStringList>("commands");
    using R = MailFailure::Reason;
    const QString lost = QStringLiteral("Ühendus meiliserveriga 127.0.0.1 katkes");
    const QString late = QStringLiteral("Meiliserver 127.0.0.1 ei vastanud õigel ajal");
    const QByteArray greeting = "* OK ready\r\n";
    // Naming the capabilities here spares the client a CAPABILITY command: these rows go from
    // LOGIN straight to SELECT.
    const QByteArray loggedIn = "$ OK [CAPABILITY IMAP4rev1] logged in\r\n";

    QTest::newRow("no greeting, then closed")
        << QByteArrayList{} << false << R::ConnectionLost << lost << QStringList{};
    QTest::newRow("greeting, then closed")
        << QByteArrayList{greeting} << false << R::ConnectionLost << lost << QStringList{};
    // The server's own words after BYE must reach the user, with reason Server and not
    // ConnectionLost.
    QTest::newRow("BYE greeting") << QByteArrayList{"* BYE too busy\r\n"} << false << R::Server
                                  << QStringLiteral("Meiliserveri 127.0.0.1 viga (ühendus): too busy") << QStringList{};
    QTest::newRow("no capabilities named, CAPABILITY answered by a bare OK")
        << QByteArrayList{greeting, "$ OK logged in\r\n", "$ OK CAPABILITY completed\r\n"} << false << R::ConnectionLost
        << lost << QStringList{"LOGIN", "CAPABILITY"};
    // the answer to a LOGOUT would spin libetpan on the closed connection: there must be no LOGOUT
    QTest::newRow("greeting that does not parse, literal cut in the answer to LOGOUT")
        << QByteArrayList{"hello there\r\n", "* 1 FETCH (BODY[] {100}\r\nabc"} << false << R::ConnectionLost << lost
        << QStringList{};
    // The size answer and the literal agree on 500 bytes, but only the 20 of the From line arrive.
    QTest::newRow("literal announced longer than what follows, then closed")
        << QByteArrayList{greeting,
                          loggedIn,
                          "* 1 EXISTS\r\n$ OK [READ-WRITE] selected\r\n",
                          "* SEARCH 1\r\n$ OK done\r\n",
                          "* 1 FETCH (UID 1 RFC822.SIZE 500)\r\n$ OK done\r\n",
                          "* 1 FETCH (UID 1 BODY[] {500}\r\nFrom: a@example.ee\r\n"}
        << false << R::ConnectionLost << lost << QStringList{"LOGIN", "SELECT", "UID SEARCH", "UID FETCH", "UID FETCH"};
    // The sizes below are computed from this text (40 bytes), so the message arrives whole and the
    // failure can only come after the fetch.
    const QByteArray mail = "From: a@example.ee\r\nSubject: x\r\n\r\nTere\r\n";
    // the deletion asks whether UIDPLUS is there: libetpan's own test read a missing list
    QTest::newRow("capability code without a list, then closed at the deletion")
        << QByteArrayList{"* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] ready\r\n",
                          loggedIn,
                          "* 1 EXISTS\r\n$ OK [CAPABILITY] selected\r\n",
                          "* SEARCH 1\r\n$ OK done\r\n",
                          "* 1 FETCH (UID 1 RFC822.SIZE " + QByteArray::number(mail.size()) + ")\r\n$ OK done\r\n",
                          "* 1 FETCH (UID 1 BODY[] {" + QByteArray::number(mail.size()) + "}\r\n" + mail +
                              ")\r\n$ OK done\r\n"}
        << false << R::ConnectionLost << lost << QStringList{"LOGIN", "SELECT", "UID SEARCH", "UID FETCH", "UID FETCH"};
    // With the connection held open, only the time limit can end this read. The next row sends the
    // same bytes and closes, which must be told apart as a lost connection.
    QTest::newRow("untagged line of 1 MB without CRLF, then silence")
        << QByteArrayList{greeting, "* " + QByteArray(1024 * 1024, 'x')} << true << R::TimedOut << late
        << QStringList{"LOGIN"};
    QTest::newRow("untagged line of 1 MB without CRLF, then closed")
        << QByteArrayList{greeting, "* " + QByteArray(1024 * 1024, 'x')} << false << R::ConnectionLost << lost
        << QStringList{"LOGIN"};
}

void TestImapPeers::brokenServerEndsThePoll()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(bool, hold);
    QFETCH(MailFailure::Reason, reason);
    QFETCH(QString, words);
    QFETCH(QStringList, commands);
    // Mail left by an earlier row would upset the check for an empty mailbox at the end.
    m_dovecot.clear();
    ScriptedImapServer server;
    server.answers = answers;
    server.holdAtEnd = hold;
    RealMail f(server.port(), m_sink.port);
    // Short limits keep the held row quick; the 20 s allowed below leave room for closing the
    // connection.
    f.client.setTimeLimits(2, 2);
    QElapsedTimer waited;
    waited.start();
    f.poll();
    // ends: by the end of the stream, or by the time limit, with the closing bounded too
    QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY2(f.failedWith(reason, words), qPrintable(f.logText()));
    // The whole list is compared, so one command too many, such as a LOGOUT, fails as well.
    QCOMPARE(server.commands, commands);

    // the same client, on a good server
    m_dovecot.deliver("From: boss@example.ee\r\nSubject: x\r\n\r\n[KOORMUS_3_SISSE_KOHE]\r\n");
    MailAccount a = MailAccount::load(f.store);
    a.imapPort = m_dovecot.imapPort;
    a.save(f.store);
    // The key is taken after the port change, so the password is filed under the key the account
    // has now.
    f.credentials.keyring[a.secretKey()] = QStringLiteral("salasona");
    f.poll();
    // The relay shows that the command was carried out, the empty mailbox that its mail was then
    // deleted.
    QVERIFY2(f.box.relay(3), qPrintable(f.logText()));
    QVERIFY(m_dovecot.remaining().isEmpty());
}

QTEST_GUILESS_MAIN(TestImapPeers)
#include "tst_imappeers.moc"
