/*
 * Runs whole mail polls against a fake mailbox and checks what they leave behind: log text, relay
 * states, sent replies, deleted mail and stored values. A test function builds its own
 * MailFixture, so nothing carries over between tests or data rows, while two polls inside one test
 * share the fixture's log, mailbox and relays. The usual path is to change settings, queue mails,
 * arm a failure if needed, call poll() and compare. Countdown tests move the fixture's clock by
 * hand. Tests of overlapping polls give the fake mailbox a delay and wait with QTRY macros, so the
 * order of their steps matters.
 */
#include "MailFixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>

// Something that asks for a poll.
using Stimulus = std::function<void(MailFixture&)>;

// Qt Test calls the private slots in the order declared here. A slot whose name ends in _data is
// no test: it fills the table for the slot of the same name without the suffix, which then runs
// once per row.
class TestSession : public QObject {
    Q_OBJECT

private slots:
    void goldenLogWithoutMail();
    void goldenLogOneCommandConfirmed();
    void goldenLogFailedSignOn();
    void filters_data();
    void filters();
    void refusedMailIsNeverDecoded_data();
    void refusedMailIsNeverDecoded();
    void longBodyIsCut_data();
    void longBodyIsCut();
    void readMailUntouched();
    void twoMessagesOneConfirmationList();
    void confirmationAfterAnEarlierMessage_data();
    void confirmationAfterAnEarlierMessage();
    void failures_data();
    void failures();
    void outOfRangeGoesThroughFailurePath();
    void everyReplyLeavesACommittedStore_data();
    void everyReplyLeavesACommittedStore();
    void unwritableStoreEndsThePoll();
    void eventsRunDuringAPollThatNeverWaits();
    void countdown_data();
    void countdown();
    void clickRestartsTheCountdown();
    void secondPollLeavesFirstSessionAlone();
    void pollsAskedForDuringAPoll_data();
    void pollsAskedForDuringAPoll();
    void signOffFailureKeepsRunning();
};

// Compares raw bytes because line ends and encoding are part of the expected log: ä is the single
// byte E4, not UTF-8. A hex escape takes in as many hex digits as follow it, which works here
// since the next letter is l; before a letter from a to f the literal would have to be split.
void TestSession::goldenLogWithoutMail()
{
    MailFixture f;
    f.poll();
    QCOMPARE(f.logBytes(), QByteArray("12-21-2003; 12:00:00; Mailiseanss algas\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverist edukalt v\xe4lja logitud\r\n"
                                      "---------------------\r\n"));
    QVERIFY(!f.mailbox.signedOn);
    QVERIFY(!f.mail.signedOn());
}

void TestSession::goldenLogOneCommandConfirmed()
{
    MailFixture f;
    f.t.Confirm = 1;
    f.mailbox.add("kaspurint", "boss@example.ee", "Tere\r\n[KOORMUS_1_SISSE_KOHE]\r\n");
    f.poll();
    // The order matters as well as the text: the command is logged before its confirmation, and
    // both before the sign-off.
    QCOMPARE(f.logBytes(), QByteArray("12-21-2003; 12:00:00; Mailiseanss algas\r\n"
                                      "12-21-2003; 12:00:00; Saadeti k\xe4sk: KOORMUS_1_SISSE_KOHE\r\n"
                                      "12-21-2003; 12:00:00; Saadeti k\xe4su t\xe4itmise kinnitus\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverist edukalt v\xe4lja logitud\r\n"
                                      "---------------------\r\n"));
    QVERIFY(f.box.relay(1));
    QCOMPARE(f.mailbox.sent.size(), 1);
    QCOMPARE(f.mailbox.sent[0].body, QString("Täideti järgnevad käsud:\r\nKOORMUS_1_SISSE_KOHE\r\n"));
    QVERIFY(f.mailbox.remainingIds().isEmpty());
    // The store is read after the clock has moved on 10 ms, so that work due within that time on
    // the fixture's clock is done.
    f.clock.advance(10);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 1"), QString("1"));
}

void TestSession::goldenLogFailedSignOn()
{
    MailFixture f;
    f.mailbox.failAt(FakeMailbox::Op::SignOn, {MailFailure::Reason::LogonRefused, "Sisselogimine keelati"});
    f.poll();
    // The failure is expected twice, as a stamped line with the mailbox's own text unstamped below
    // it, and the closing lines of the session follow even though the sign-on failed.
    QCOMPARE(f.logBytes(), QByteArray("12-21-2003; 12:00:00; Mailiseanss algas\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverisse sisselogimise viga\r\n"
                                      "Sisselogimine keelati\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverisse sisselogimise viga\r\n"
                                      "Sisselogimine keelati\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverist edukalt v\xe4lja logitud\r\n"
                                      "---------------------\r\n"));
    QVERIFY(!f.mail.signedOn());
}

void TestSession::filters_data()
{
    // In the rows below, 0 in either flag column skips that filter, 1 compares exactly, and 2
    // rejects even a mail that would match.
    QTest::addColumn<int>("ParoolLubatud");
    QTest::addColumn<int>("prefOnly");
    QTest::addColumn<QString>("pref1");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("executed");
    QTest::addColumn<QStringList>("recipients"); // of the status reply
    QTest::newRow("keyword equal") << 1 << 0 << ""
                                   << "kaspurint"
                                   << "x@y.ee" << true << QStringList{"boss@example.ee"};
    QTest::newRow("keyword, other case") << 1 << 0 << ""
                                         << "Kaspurint"
                                         << "x@y.ee" << false << QStringList{};
    QTest::newRow("keyword with reply marker") << 1 << 0 << ""
                                               << "Re: kaspurint"
                                               << "x@y.ee" << false << QStringList{};
    // The test sets the keyword in every row, so an empty subject passes here because of flag 0,
    // not because there is nothing to compare with.
    QTest::newRow("no keyword test, empty subject") << 0 << 0 << ""
                                                    << ""
                                                    << "x@y.ee" << true << QStringList{"boss@example.ee"};
    QTest::newRow("keyword flag 2 rejects") << 2 << 0 << ""
                                            << "kaspurint"
                                            << "boss@example.ee" << false << QStringList{};
    QTest::newRow("first address") << 0 << 1 << ""
                                   << ""
                                   << "boss@example.ee" << true << QStringList{"boss@example.ee"};
    QTest::newRow("second address") << 0 << 1 << "teine@example.ee"
                                    << ""
                                    << "teine@example.ee" << true << QStringList{"boss@example.ee"};
    QTest::newRow("address case counts") << 0 << 1 << ""
                                         << ""
                                         << "Boss@example.ee" << false << QStringList{};
    QTest::newRow("stranger") << 0 << 1 << ""
                              << ""
                              << "x@y.ee" << false << QStringList{};
    // Here pref1 and the sender are both empty, so a plain comparison would call them equal and
    // let a mail without a sender through.
    QTest::newRow("no sender never matches an empty address") << 0 << 1 << ""
                                                              << ""
                                                              << "" << false << QStringList{};
    QTest::newRow("address flag 2 rejects") << 0 << 2 << ""
                                            << ""
                                            << "boss@example.ee" << false << QStringList{};
}

void TestSession::filters()
{
    QFETCH(int, ParoolLubatud);
    QFETCH(int, prefOnly);
    QFETCH(QString, pref1);
    QFETCH(QString, subject);
    QFETCH(QString, sender);
    QFETCH(bool, executed);
    QFETCH(QStringList, recipients);
    MailFixture f;
    f.t.ParoolLubatud = ParoolLubatud;
    f.t.Subjekt = "kaspurint";
    f.t.PrefAdrOnly = prefOnly;
    f.t.PrefAdrText1 = pref1;
    // One command switches a relay and the other asks for a status reply, so a run shows up both
    // in the box and in the sent mail.
    f.mailbox.add(subject, sender, "[KOORMUS_2_SISSE_KOHE][SEISUND]");
    f.poll();
    QCOMPARE(f.box.relay(2), executed);
    QStringList sentTo;
    for (const OutgoingMail& m : f.mailbox.sent)
        sentTo << m.recipient;
    QCOMPARE(sentTo, recipients);
    QVERIFY(f.mailbox.remainingIds().isEmpty()); // deleted whether executed or not
    QCOMPARE(f.logText().contains("Saadeti käsk"), executed);
    // The fake mailbox gives the first mail id 1, so a body that was read is listed as {1}. For a
    // refused mail the list must be empty, not merely the relay off.
    QCOMPARE(f.mailbox.bodyReads, executed ? QList<int>{1} : QList<int>{});
}

void TestSession::refusedMailIsNeverDecoded_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("vouched");
    QTest::addColumn<bool>("senderLine"); // "Saatja aadressi ei kinnitatud"
    QTest::newRow("subject refused") << "muu"
                                     << "boss@example.ee" << true << false;
    QTest::newRow("stranger") << "kaspurint"
                              << "x@y.ee" << true << false;
    // Subject and address both pass in this row, so the missing vouch alone causes the refusal. It
    // is also the one row that expects the log line about the sender.
    QTest::newRow("allowed sender, not vouched") << "kaspurint"
                                                 << "boss@example.ee" << false << true;
}

void TestSession::refusedMailIsNeverDecoded()
{
    // the filters judge by the headers: a refused mail's body is never asked for, the next one's is
    QFETCH(QString, subject);
    QFETCH(QString, sender);
    QFETCH(bool, vouched);
    QFETCH(bool, senderLine);
    MailFixture f;
    f.t.ParoolLubatud = 1;
    f.t.Subjekt = "kaspurint";
    f.t.PrefAdrOnly = 1;
    const int refused = f.mailbox.add(subject, sender, "[KOORMUS_1_SISSE_KOHE]");
    if (!vouched)
        f.mailbox.unvouchedIds << refused;
    const int accepted = f.mailbox.add("kaspurint", "boss@example.ee", "[KOORMUS_2_SISSE_KOHE]");
    f.poll();
    // Comparing the whole list proves two things at once: the refused body was not read, and the
    // accepted one was read once.
    QCOMPARE(f.mailbox.bodyReads, QList<int>{accepted});
    QVERIFY(!f.box.relay(1));
    QVERIFY(f.box.relay(2));
    QCOMPARE(f.logText().contains("Saatja aadressi ei kinnitatud, kirja käske ei täidetud: " + sender), senderLine);
    QVERIFY(f.mailbox.remainingIds().isEmpty()); // refused mail is deleted all the same
}

void TestSession::longBodyIsCut_data()
{
    QTest::addColumn<qsizetype>("length"); // of the body before its last command
    QTest::addColumn<bool>("cut");
    // The command is 22 characters long, and so is the one that opens the body, as they differ in
    // one digit.
    const qsizetype command = QString("[KOORMUS_2_SISSE_KOHE]").size();
    QTest::newRow("the last command ends at the limit") << MailBodyTextLimit - command << false;
    // One character more of padding puts the closing bracket outside the limit, and a command
    // without its bracket must not run.
    QTest::newRow("its bracket is one past it") << MailBodyTextLimit - command + 1 << true;
    QTest::newRow("five times the limit") << 5 * MailBodyTextLimit << true;
}

void TestSession::longBodyIsCut()
{
    QFETCH(qsizetype, length);
    QFETCH(bool, cut);
    MailFixture f;
    QString body = "[KOORMUS_1_SISSE_KOHE]";
    // The length from the table includes the opening command, so the padding is 22 less. With a
    // limit of L the first row gives 22 + (L - 44) + 22 = L characters, which is just not cut.
    body += QString(length - body.size(), QLatin1Char('a'));
    body += "[KOORMUS_2_SISSE_KOHE]";
    f.mailbox.add("", "boss@example.ee", body);
    f.poll();
    // A cut body is not refused as a whole: commands before the limit still run, and the mail is
    // deleted as usual.
    QVERIFY(f.box.relay(1));
    QCOMPARE(f.box.relay(2), !cut);
    const QString line = "Kirja sisu oli üle 1 MB; käske loeti ainult esimesest megabaidist\r\n";
    QCOMPARE(int(f.logText().count(line)), cut ? 1 : 0);
    QVERIFY(f.mailbox.remainingIds().isEmpty());
}

void TestSession::readMailUntouched()
{
    MailFixture f;
    // The false argument makes this mail count as already read. The poll must neither run nor
    // delete it, so its id is the one left at the end.
    const int old = f.mailbox.add("", "boss@example.ee", "[KOORMUS_3_SISSE_KOHE]", false);
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_4_SISSE_KOHE]");
    f.poll();
    QVERIFY(!f.box.relay(3));
    QVERIFY(f.box.relay(4));
    QCOMPARE(f.mailbox.remainingIds(), QList<int>{old});
}

// The list of done commands belongs to the session, not to the message: the second mail's
// confirmation repeats the first mail's command. It starts empty again with the next poll.
void TestSession::twoMessagesOneConfirmationList()
{
    MailFixture f;
    f.t.Confirm = 1;
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_1_SISSE_KOHE]");
    f.mailbox.add("", "teine@example.ee", "[KOORMUS_2_SISSE_KOHE]");
    f.poll();
    QCOMPARE(f.mailbox.sent.size(), 2);
    QCOMPARE(f.mailbox.sent[1].body,
             QString("Täideti järgnevad käsud:\r\nKOORMUS_1_SISSE_KOHE\r\nKOORMUS_2_SISSE_KOHE\r\n"));
    // Relay n is bit n - 1 of this mask, so relays 1 and 2 give 1 + 2 = 0x03.
    QCOMPARE(int(f.box.relays()), 0x03);
    // the next session starts a fresh list
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_3_SISSE_KOHE]");
    f.poll();
    // The fixture keeps its sent mail over both polls, so the first reply of the second session is
    // at index 2.
    QCOMPARE(f.mailbox.sent[2].body, QString("Täideti järgnevad käsud:\r\nKOORMUS_3_SISSE_KOHE\r\n"));
}

void TestSession::confirmationAfterAnEarlierMessage_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("confirmations");
    // The second mail adds nothing to the list, but the last command word is still a switch
    // command, so the same list is sent a second time.
    QTest::newRow("switch command left by the first message")
        << "[KOORMUS_1_SISSE_KOHE]"
        << QStringList{"Täideti järgnevad käsud:\r\nKOORMUS_1_SISSE_KOHE\r\n",
                       "Täideti järgnevad käsud:\r\nKOORMUS_1_SISSE_KOHE\r\n"};
    // With the report as the last command word, neither mail is confirmed, not even the first,
    // which did switch relay 1.
    QTest::newRow("report command left by the first message") << "[KOORMUS_1_SISSE_KOHE][SEISUND]" << QStringList{};
}

// The second body holds no command: whether it is confirmed depends on the command word the first left.
void TestSession::confirmationAfterAnEarlierMessage()
{
    QFETCH(QString, first);
    QFETCH(QStringList, confirmations);
    MailFixture f;
    f.t.Confirm = 1;
    f.mailbox.add("", "boss@example.ee", first);
    f.mailbox.add("", "boss@example.ee", "Aitäh!");
    f.poll();
    // The status reply to SEISUND is in the sent mail too, so confirmations are picked out by
    // their subject.
    QStringList sent;
    for (const OutgoingMail& m : f.mailbox.sent)
        if (m.subject == "Sorviku käsu täitmise kinnitusteade")
            sent << m.body;
    QCOMPARE(sent, confirmations);
}

void TestSession::failures_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("relaysAfterFirst");
    QTest::addColumn<int>("relaysAfterSecond"); // switched by the second poll alone
    // The fetch fails before a command has run, so the first poll leaves the relays at 0x00, and
    // the second runs the three messages: 1 + 2 + 4 = 0x07.
    QTest::newRow("fetch") << int(FakeMailbox::Op::Fetch) << 1 << 0x00 << 0x07;
    // message 1 ran whole; message 2 runs again from its failed reply on
    QTest::newRow("reply of the second message") << int(FakeMailbox::Op::Send) << 1 << 0x01 << 0x06;
    // By the time the delete fails, the three messages have run. They are still in the mailbox for
    // the second poll, which must recognise them as done and switch nothing.
    QTest::newRow("delete") << int(FakeMailbox::Op::Delete) << 1 << 0x07 << 0x00;
}

void TestSession::failures()
{
    QFETCH(int, op);
    QFETCH(int, nth);
    QFETCH(int, relaysAfterFirst);
    QFETCH(int, relaysAfterSecond);
    MailFixture f;
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_1_SISSE_KOHE]");
    f.mailbox.add("", "boss@example.ee", "[SEISUND][KOORMUS_2_SISSE_KOHE]");
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_3_SISSE_KOHE]");
    f.mailbox.failAt(FakeMailbox::Op(op), {MailFailure::Reason::ConnectionLost, "Ühendus katkes"}, nth);
    f.poll();
    QCOMPARE(int(f.box.relays()), relaysAfterFirst);
    // In the reply row message 1 has run whole and is still not deleted: deleting waits until the
    // messages have been worked through. That is why a later poll has to know which commands are
    // already done.
    QVERIFY(f.mailbox.deletedIds.isEmpty());
    QCOMPARE(int(f.logText().count("Mailiserverisse sisselogimise viga\r\nÜhendus katkes\r\n")), 2);
    QVERIFY(f.logText().endsWith("Mailiserverist edukalt välja logitud\r\n---------------------\r\n"));
    QVERIFY(!f.mail.signedOn());

    // the next poll works, and runs nothing a second time
    for (int n = 1; n <= 8; ++n)
        f.t.OutputState[n] = 0;
    // Sends the cleared states out to the box. Without this the relays left on by the first poll
    // would be counted as switched by the second.
    f.program.SendRelayFrame();
    f.poll();
    QCOMPARE(int(f.box.relays()), relaysAfterSecond);
    // over both polls: one status reply, and every command ran once
    QCOMPARE(f.mailbox.sent.size(), 1);
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_1_SISSE_KOHE")), 1);
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_2_SISSE_KOHE")), 1);
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_3_SISSE_KOHE")), 1);
}

// A number outside 1 to 8 ends the poll like a lost connection does: the valid command in the next
// mail does not run, and neither mail is deleted.
void TestSession::outOfRangeGoesThroughFailurePath()
{
    MailFixture f;
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_9_SISSE_KOHE]");
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_1_SISSE_KOHE]");
    f.poll();
    QVERIFY(!f.box.relay(1));
    QVERIFY(f.mailbox.deletedIds.isEmpty());
    QVERIFY(f.logText().contains(
        f.line("Mailiserverisse sisselogimise viga") +
        "Väljundi number 9 on väljaspool lubatud vahemikku 1 kuni 8 (käsk KOORMUS_9_SISSE_KOHE)\r\n"));
}

void TestSession::everyReplyLeavesACommittedStore_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("confirm");
    QTest::addColumn<int>("sends");
    // "section/key=value" on disk when the first reply leaves
    QTest::addColumn<QString>("committed");
    QTest::newRow("time, then a report") << "[KOORMUS_3_SISSE_07:30:00_21.12.2099][SEISUND]" << 0 << 1
                                         << "Sisseajad/Sisseaeg 43=07:30:00";
    QTest::newRow("switch, confirmed") << "[KOORMUS_2_SISSE_KOHE]" << 1 << 1 << "Väljundid/Väljundid 2=1";
    // The first reply answers AJAD, before the command for output 6 has run, so the value looked
    // up on disk is the one KOORMUS_4_KASI changed. The confirmation is the second reply.
    QTest::newRow("manual control, then a report, confirmed")
        << "[KOORMUS_4_KASI][AJAD][KOORMUS_6_VALJA_08:00:00_01.01.2099]" << 1 << 2 << "Juhtimine/Juhtimine 4=0";
    // Number 0 reaches output 8 although the command does not name it. Confirm is 0, so the one
    // reply is the answer to the bad command.
    QTest::newRow("switch, then a bad command") << "[KOORMUS_0_SISSE][KOORMUS]" << 0 << 1 << "Väljundid/Väljundid 8=1";
    // Output 5 has been given a time before its AUTO command, output 7 has not; the refusal for 7
    // is the one reply here.
    QTest::newRow("automatic control, then one refused")
        << "[KOORMUS_5_SISSE_07:30:00_21.12.2099][KOORMUS_5_AUTO][KOORMUS_7_AUTO]" << 0 << 1
        << "Juhtimine/Juhtimine 5=1";
}

// A reply leaves only once what the commands before it changed is on disk with their journal records:
// killed while it is sent, a restarted poll finds them done and their changes kept.
void TestSession::everyReplyLeavesACommittedStore()
{
    QFETCH(QString, body);
    QFETCH(int, confirm);
    QFETCH(int, sends);
    QFETCH(QString, committed);
    MailFixture f;
    f.store.set("Seaded", "Confirm", QString::number(confirm));
    f.t.Confirm = confirm;
    // Output 4 starts with control mode 1 so that the 0 written by KOORMUS_4_KASI is a real change
    // and not the value it already had.
    f.t.ControlMode[4] = 1;
    f.mailbox.add("", "boss@example.ee", body);
    QStringList uncommittedAt;
    QStringList seen;
    // The check has to run while a reply is leaving, since a look at the store after the poll
    // could not tell whether the commit came before or after the sending. The callback holds
    // references to locals, which live until the poll is over.
    f.mailbox.onSend = [&](const OutgoingMail& mail) {
        if (f.store.uncommitted())
            uncommittedAt << mail.subject;
        // For example, Väljundid/Väljundid 2=1 is split at = and then at /, which gives section
        // Väljundid, key Väljundid 2 and expected value 1.
        const QString where = committed.section('=', 0, 0);
        seen << f.store.committedValue(where.section('/', 0, 0), where.section('/', 1));
    };
    f.poll();
    QCOMPARE(f.mailbox.sent.size(), sends);
    QCOMPARE(uncommittedAt, QStringList{});
    // value(0) yields an empty string if no reply left, so the test then fails with a message
    // instead of stopping on an index out of range.
    QCOMPARE(seen.value(0), committed.section('=', 1));
}

void TestSession::unwritableStoreEndsThePoll()
{
    MailFixture f;
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_1_SISSE_KOHE][KOORMUS_2_SISSE_KOHE][SEISUND]");
    // The failure stays armed until clearFailures(), so a repeated commit within this poll fails
    // too.
    f.store.failOn(MemoryStore::Op::Commit);
    f.poll();
    // the first switch is made but cannot be stored: nothing runs after it, and the mail stays for later
    QVERIFY(f.box.relay(1));
    QVERIFY(!f.box.relay(2));
    QVERIFY(f.mailbox.sent.isEmpty());
    QVERIFY(f.mailbox.deletedIds.isEmpty());
    QVERIFY(f.logText().contains(f.line("Mailiserverisse sisselogimise viga") +
                                 "Meilikäsu tulemust ei saa salvestada: andmefaili ei saa kirjutada (käsk "
                                 "KOORMUS_1_SISSE_KOHE); järgmisi käske ei täideta\r\n"));

    // once the file can be written, the rest runs, and the first switch is not made again
    f.store.clearFailures();
    f.poll();
    QVERIFY(f.box.relay(2));
    QCOMPARE(f.mailbox.sent.size(), 1);
    // The log covers both polls, so a count of 1 means that the second poll passed over the first
    // switch, although its result could not be stored when it was made.
    QCOMPARE(int(f.logText().count("Saadeti käsk: KOORMUS_1_SISSE_KOHE")), 1);
    QCOMPARE(f.mailbox.remainingIds(), QList<int>{});
}

// A mail system that answers without waiting (this one, or mail already fetched) gives the events no
// turn by itself: without turns of the poll's own, the clock would stop for the whole mailbox.
void TestSession::eventsRunDuringAPollThatNeverWaits()
{
    MailFixture f;
    constexpr int count = 3000;
    for (int n = 0; n < count; ++n)
        f.mailbox.add("", "boss@example.ee", "Tere! [TERE]");
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_2_SISSE_KOHE]");
    int turns = 0;
    QTimer events;
    // A timer with interval 0 fires each time the event loop gets round to it, so the count shows
    // how often the poll let other events run.
    QObject::connect(&events, &QTimer::timeout, [&] { ++turns; });
    events.start(0);
    QElapsedTimer took;
    took.start();
    f.poll();
    events.stop();
    const QString seen = QString("%1 turns in %2 ms").arg(turns).arg(took.elapsed());
    QVERIFY(f.box.relay(2));
    // The mails with [TERE] switch nothing but are deleted like the others, which makes 3001 in
    // all.
    QCOMPARE(int(f.mailbox.deletedIds.size()), count + 1);
    // a turn at least every few milliseconds of work, and at least one
    QVERIFY2(turns >= took.elapsed() / 50, qPrintable(seen));
    QVERIFY2(turns > 0, qPrintable(seen));
}

void TestSession::countdown_data()
{
    QTest::addColumn<int>("checkInt");
    QTest::addColumn<int>("minutes");
    QTest::newRow("5") << 0 << 5;
    QTest::newRow("10") << 1 << 10;
    QTest::newRow("15") << 2 << 15;
}

void TestSession::countdown()
{
    QFETCH(int, checkInt);
    QFETCH(int, minutes);
    MailFixture f;
    f.t.MailEnabled = 1;
    f.t.MailCheckInt = checkInt;
    f.program.armMailTimer();
    QCOMPARE(f.t.MailIntervalMinutes, minutes);
    // Stops one second short: for 5 minutes that is 299000 ms, when no sign-on may have happened
    // yet. The next 1000 ms bring it due.
    f.clock.advance(qint64(minutes) * 60000 - 1000);
    QCOMPARE(f.mailbox.signOns, 0);
    f.clock.advance(1000);
    QCOMPARE(f.mailbox.signOns, 1);
    QCOMPARE(f.t.MailIntervalMinutes, minutes);
    // The timer is not armed again by the test, so a second sign-on after one more full interval
    // shows that the countdown restarts itself.
    f.clock.advance(qint64(minutes) * 60000);
    QCOMPARE(f.mailbox.signOns, 2);
}

void TestSession::clickRestartsTheCountdown()
{
    MailFixture f;
    f.t.MailEnabled = 1;
    f.program.armMailTimer();
    f.clock.advance(3 * 60000);
    f.mail.onImage1Click();
    QCOMPARE(f.mailbox.signOns, 1);
    // This is minute 7. The countdown started at minute 0 would have run out at minute 5, so a
    // count still at 1 shows that the click replaced it.
    f.clock.advance(4 * 60000);
    QCOMPARE(f.mailbox.signOns, 1);
    f.clock.advance(60000); // 5 minutes after the click
    QCOMPARE(f.mailbox.signOns, 2);
}

void TestSession::secondPollLeavesFirstSessionAlone()
{
    MailFixture f;
    f.mailbox.delayMs = 20;
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_6_SISSE_KOHE]");
    bool firstDone = false;
    // The lambda is a coroutine and its captures live in the lambda object, not in the coroutine
    // frame. It therefore needs a name and must outlive the poll; called as a temporary, it would
    // leave the resumed coroutine with dangling references.
    auto firstPoll = [&]() -> QCoro::Task<void> {
        co_await f.mail.RunMailPoll();
        firstDone = true;
    };
    auto first = firstPoll();
    QTRY_VERIFY(f.mail.signedOn());
    // Runs the second poll to its end while the first is suspended in the mailbox's delay. It must
    // return without signing the first one off, which the next two checks look at from both sides.
    runTask(f.mail.RunMailPoll()); // the icon clicked during the first poll
    QVERIFY(f.mail.signedOn());
    QVERIFY(f.mailbox.signedOn);
    QTRY_VERIFY(firstDone);
    QVERIFY(f.box.relay(6));
    QVERIFY(f.mailbox.remainingIds().isEmpty());
    QCOMPARE(f.mailbox.calls[FakeMailbox::Op::SignOff], 1);
    QVERIFY(!f.mail.signedOn());
}

void TestSession::pollsAskedForDuringAPoll_data()
{
    QTest::addColumn<Stimulus>("start");  // what asks for the poll that runs, and maybe a second one
    QTest::addColumn<Stimulus>("during"); // what asks for one more once it fetches
    QTest::addColumn<int>("requests");
    const Stimulus click = [](MailFixture& f) { f.mail.onImage1Click(); };
    // The 5 ms between the clicks is shorter than the 20 ms delay the test sets, so the second
    // click finds the first poll still running and counts as a request of its own.
    const Stimulus doubleClick = [](MailFixture& f) {
        f.mail.onImage1Click();
        QTest::qWait(5);
        f.mail.onImage1Click();
    };
    // the countdown the click reset runs out
    const Stimulus timer = [](MailFixture& f) { f.clock.advance(5 * 60000); };
    QTest::newRow("click during the poll") << click << click << 1;
    QTest::newRow("double click 5 ms apart") << doubleClick << click << 2;
    QTest::newRow("timer during the poll") << click << timer << 1;
}

// However a second poll is asked for while one runs, it runs nothing, sends nothing, and leaves one
// entry per request after the running poll's block.
void TestSession::pollsAskedForDuringAPoll()
{
    QFETCH(Stimulus, start);
    QFETCH(Stimulus, during);
    QFETCH(int, requests);
    MailFixture f;
    f.t.Confirm = 1;
    f.mailbox.delayMs = 20;
    // A second run of this mail would show in several places: another status reply, another
    // confirmation and a second 07:30:00 among the times of output 5.
    f.mailbox.add("", "boss@example.ee", "[KOORMUS_5_SISSE_07:30:00_21.12.2003][SEISUND][KOORMUS_1_SISSE_KOHE]");
    f.t.MailEnabled = 1;
    f.program.armMailTimer();
    start(f);
    // Waits until the fetch has been called, so the next request is sure to fall inside the
    // running poll and not before or after it.
    QTRY_VERIFY(f.mailbox.calls[FakeMailbox::Op::Fetch] == 1);
    during(f);
    QTRY_VERIFY(f.logText().contains("edukalt"));
    QTRY_COMPARE(f.mailbox.calls[FakeMailbox::Op::SignOff], 1);
    QCOMPARE(f.mailbox.signOns, 1);
    QCOMPARE(f.mailbox.sent.size(), 2); // one status, one confirmation
    QCOMPARE(f.mailbox.sent[1].body,
             QString("Täideti järgnevad käsud:\r\nKOORMUS_5_SISSE_07:30:00_21.12.2003\r\nSEISUND\r\n"
                     "KOORMUS_1_SISSE_KOHE\r\n"));
    QCOMPARE(slotTime(f.t.OnTimes[5], 1), QString("07:30:00"));
    QCOMPARE(slotTime(f.t.OnTimes[5], 2), QString("0")); // the time was added once
    // Refused requests must not break into the running poll's block, so their entries come after
    // its closing rule. An entry is the failure line and an empty text line; two requests give
    // that pair twice.
    QString expected = "---------------------\r\n";
    for (int n = 0; n < requests; ++n)
        expected += f.line("Mailiserverisse sisselogimise viga") + "\r\n";
    QVERIFY2(f.logText().endsWith(expected), qPrintable(f.logText()));
    QCOMPARE(int(f.logText().count("Mailiseanss algas")), 1);
}

void TestSession::signOffFailureKeepsRunning()
{
    MailFixture f;
    // The failure hits the first sign-off alone. The session must count as closed all the same, or
    // the second poll would be taken for one asked for during a running poll.
    f.mailbox.failAt(FakeMailbox::Op::SignOff, {MailFailure::Reason::ConnectionLost, "ühendus kadus"});
    f.poll();
    QVERIFY(!f.logText().contains("edukalt"));
    QVERIFY(!f.mail.signedOn());
    f.poll();
    QVERIFY(f.logText().contains("edukalt"));
}

// Gives the tests a QCoreApplication without a GUI, whose event loop the timers and the QTRY waits
// depend on.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
