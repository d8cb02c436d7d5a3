/*
 * Checks the mails sent in reply to commands: recipient, subject, body, and what happens when
 * sending fails. A test sets up a MailFixture, then either reads a body straight from
 * statusBody(), timesBody() or systemTimeLine(), or signs on to the fake mailbox, runs SendReply()
 * or ExecuteMailCommands() and looks at what the mailbox collected. Bodies are split at CRLF and
 * mostly checked by line number, so an added or dropped line shifts the indexes after it. Outputs
 * are numbered from 1 and the lines from 0.
 */
#include "MailFixture.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

class TestReplies : public QObject {
    Q_OBJECT

private slots:
    void subjects_data();
    void subjects();
    void fixedBodies_data();
    void fixedBodies();
    void statusAllManualOff();
    void statusLineWords();
    void statusOfStoredValues_data();
    void statusOfStoredValues();
    void timesDailyAndDated();
    void timesShowTheRules();
    void logWithoutFile();
    void logWithFile();
    void logIsReadWhileOtherEventsRun();
    void logSendFailureIsIgnored();
    void otherSendFailureEndsTheExecutor();
    void noRecipientNoMail();
    void systemTimeLineInTheUsersFormats();
};

void TestReplies::subjects_data()
{
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<QString>("subject");
    QTest::newRow("kinnitus") << ReplyKind::Confirmation << "Sorviku käsu täitmise kinnitusteade";
    QTest::newRow("logi") << ReplyKind::Log << "Sorviku logi";
    QTest::newRow("seisund") << ReplyKind::Status << "Sorviku hetkeseis";
    QTest::newRow("ajad") << ReplyKind::Times << "Sorviku väljundite lülitumisajad";
    // Compared character by character, so the apostrophe and the two spaces before "komandole"
    // belong to the subject.
    QTest::newRow("viganekäsk") << ReplyKind::BadCommand << "Sorvik ei saan'd  komandole pihta";
    QTest::newRow("aegpuudu") << ReplyKind::NoTimes << "Sorvik ei saan'd  käsku täita";
}

// Every kind sends one mail to the first allowed address, under its own subject.
void TestReplies::subjects()
{
    QFETCH(ReplyKind, kind);
    QFETCH(QString, subject);
    MailFixture f;
    // Signing on comes first in each test that sends; tests that only build a body do without it.
    runTask(f.mailbox.signOn());
    runTask(f.mail.SendReply(kind));
    QCOMPARE(f.mailbox.sent.size(), 1);
    QCOMPARE(f.mailbox.sent[0].recipient, QString("boss@example.ee"));
    QCOMPARE(f.mailbox.sent[0].subject, subject);
    QCOMPARE(replySubject(kind), subject);
}

void TestReplies::fixedBodies_data()
{
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<QString>("commandWord");
    QTest::addColumn<QString>("executed");
    QTest::addColumn<QString>("body");
    // The confirmation lists all executed commands and ignores CommandWord, which holds just the
    // last of the two here. The other two kinds quote CommandWord.
    QTest::newRow("kinnitus") << ReplyKind::Confirmation << "KOORMUS_2_KASI"
                              << "KOORMUS_1_SISSE_KOHE\r\nKOORMUS_2_KASI\r\n"
                              << "Täideti järgnevad käsud:\r\nKOORMUS_1_SISSE_KOHE\r\nKOORMUS_2_KASI\r\n";
    QTest::newRow("viganekäsk") << ReplyKind::BadCommand << "KOORMUS"
                                << ""
                                << "Imelik käsk: KOORMUS";
    QTest::newRow("aegpuudu") << ReplyKind::NoTimes << "KOORMUS_4_AUTO"
                              << ""
                              << "Saadeti käsk: KOORMUS_4_AUTO kuid selle väljundi jaoks pole aegu veel määratud\r\n";
}

void TestReplies::fixedBodies()
{
    QFETCH(ReplyKind, kind);
    QFETCH(QString, commandWord);
    QFETCH(QString, executed);
    QFETCH(QString, body);
    MailFixture f;
    runTask(f.mailbox.signOn());
    // The texts are set directly, so the wording is tested without executing a command.
    f.mail.texts().CommandWord = commandWord;
    f.mail.texts().ExecutedCommands = executed;
    runTask(f.mail.SendReply(kind));
    QCOMPARE(f.mailbox.sent.size(), 1);
    QCOMPARE(f.mailbox.sent[0].body, body);
}

void TestReplies::statusAllManualOff()
{
    MailFixture f;
    const QStringList lines = f.mail.statusBody().split("\r\n");
    // Eight outputs, each line closed by CRLF, and the time line with no CRLF after it: 8 + 1 = 9
    // pieces. A line end after the time would make it 10.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines[0], QString("Väljund 1   : käsitsi juhtimisel, hetkel välja lülitatud"));
    for (int i = 0; i < 8; ++i)
        QVERIFY(lines[i].endsWith("hetkel välja lülitatud"));
    QVERIFY(lines[8].startsWith("Süsteemi aeg: "));
}

void TestReplies::statusLineWords()
{
    MailFixture f;
    f.t.KeyName[2] = "Pump";
    f.t.ControlMode[2] = 1;
    f.t.OutputState[2] = 1;
    QCOMPARE(f.mail.statusBody().split("\r\n")[1], QString("Pump: automaatjuhtimisel, hetkel sisse lülitatud"));
}

// What the box and the clock do with a stored value, not what a test for "not 0" would make of it.
void TestReplies::statusOfStoredValues_data()
{
    QTest::addColumn<double>("control");
    QTest::addColumn<double>("state");
    QTest::addColumn<QString>("line");
    QTest::newRow("1 and 1") << 1.0 << 1.0 << "automaatjuhtimisel, hetkel sisse lülitatud";
    QTest::newRow("0 and 0") << 0.0 << 0.0 << "käsitsi juhtimisel, hetkel välja lülitatud";
    // Only a stored value of exactly 1 counts as automatic or as on. Rounding would turn 0.6 into
    // 1 and a test for "not 0" would take both values, but the line must say manual and off.
    QTest::newRow("0.6 and 1.5: the clock leaves it, the box shows it off")
        << 0.6 << 1.5 << "käsitsi juhtimisel, hetkel välja lülitatud";
    QTest::newRow("2 and 2") << 2.0 << 2.0 << "käsitsi juhtimisel, hetkel välja lülitatud";
}

void TestReplies::statusOfStoredValues()
{
    QFETCH(double, control);
    QFETCH(double, state);
    QFETCH(QString, line);
    MailFixture f;
    f.t.ControlMode[4] = control;
    f.t.OutputState[4] = state;
    // Lets the clock act on the stored values first, so that the box and the mail are compared
    // after it had its chance to change them.
    f.clock.advance(10);
    QCOMPARE(f.box.relay(4), state == 1);
    QCOMPARE(f.mail.statusBody().split("\r\n")[3], "Väljund 4   : " + line);
}

void TestReplies::timesDailyAndDated()
{
    MailFixture f;
    // The flag is set on the switch-on side alone, yet the "välja" lines read "iga päev" as well.
    // The 0 before it is the time that was not set.
    dailyFlag(f.t.OnTimes[1]) = "1";
    slotTime(f.t.OnTimes[2], 1) = "07:30:00";
    slotDate(f.t.OnTimes[2], 1) = "21.12.2003";
    // A stored time may carry a date in front; only 08:15:00 of it is printed, and the date shown
    // comes from the slot's date.
    slotTime(f.t.OffTimes[2], 1) = "21.12.2003 08:15:00";
    slotDate(f.t.OffTimes[2], 1) = "21.12.2003";
    const QStringList lines = f.mail.timesBody().split("\r\n");
    // One name line and ten slots of two lines make 21 lines for an output; the last 1 is the time
    // line, at index 168.
    QCOMPARE(lines.size(), 8 * 21 + 1);
    QCOMPARE(lines[0], QString("Väljund 1   "));
    QCOMPARE(lines[1], QString(" 1: sisse - 0iga päev"));
    QCOMPARE(lines[2], QString("välja - 0iga päev"));
    QCOMPARE(lines[19], QString(" 10: sisse - 0iga päev"));
    QCOMPARE(lines[21], QString("Väljund 2   "));
    QCOMPARE(lines[22], QString(" 1: sisse - 07:30:00 - 21.12.2003"));
    QCOMPARE(lines[23], QString("välja - 08:15:00 - 21.12.2003"));
    QCOMPARE(lines[24], QString(" 2: sisse - 0 - 0"));
    QCOMPARE(lines[25], QString("välja - 0 - 0"));
    QVERIFY(lines[168].startsWith("Süsteemi aeg: "));
}

// An output's rules follow its ten slots; the other outputs' lines are as before.
void TestReplies::timesShowTheRules()
{
    MailFixture f;
    SlotRule rule;
    // Bits 5 and 6 are set, and the mail prints them as "L P".
    rule.days = 0x60;
    rule.off = {SunTime::Event::Sunrise, 15};
    f.program.setSlotRule(3, 4, rule);
    ProgramTestAccess::rules(f.program).maxOnSeconds[3] = 90;
    f.program.switchByHand(3, true);
    f.clock.advance(10);
    const QStringList lines = f.mail.timesBody().split("\r\n");
    // The four extra lines are the days and the sunrise rule of slot 4, the limit on the time
    // switched on, and the time left in the current run.
    QCOMPARE(lines.size(), 8 * 21 + 1 + 4);
    QCOMPARE(lines[21], QString("Väljund 2   "));
    QCOMPARE(lines[42], QString("Väljund 3   "));
    QCOMPARE(lines.mid(63, 4),
             (QStringList{" pesa 4: päevad L P", " pesa 4: välja päikesetõus+15",
                          " lülitub välja 1 min 30 s pärast sisselülitamist", " lülitub välja 1 min 30 s pärast"}));
    QCOMPARE(lines[67], QString("Väljund 4   "));
    ProgramTestAccess::rules(f.program).maxOnSeconds[3] = 0;
    f.program.switchOnByHandFor(3, 3600);
    // With the limit at 0 its line is gone. The two slot rules stay at 63 and 64, so the time left
    // moves up to 65; 3600 seconds are written as "1 h".
    QCOMPARE(f.mail.timesBody().split("\r\n")[65], QString(" lülitub välja 1 h pärast"));
}

void TestReplies::logWithoutFile()
{
    MailFixture f;
    runTask(f.mailbox.signOn());
    runTask(f.mail.SendReply(ReplyKind::Log));
    QCOMPARE(f.mailbox.sent.size(), 1);
    QCOMPARE(f.mailbox.sent[0].subject, QString("Sorviku logi"));
    QCOMPARE(f.mailbox.sent[0].body, QString("Logifail puudub või on tühi\r\n"));
    QFile empty(f.log.path());
    // Opening for writing creates a file of no bytes, which must give the same body as no file at
    // all.
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    runTask(f.mail.SendReply(ReplyKind::Log));
    QCOMPARE(f.mailbox.sent[1].body, QString("Logifail puudub või on tühi\r\n"));
}

void TestReplies::logWithFile()
{
    MailFixture f;
    runTask(f.mailbox.signOn());
    f.log.WriteLogEntry(LogEntry::MailSessionStarted);
    f.mail.texts().CommandWord = "LOGI";
    f.log.WriteLogEntry(LogEntry::CommandSent, {f.mail.texts().CommandWord});
    runTask(f.mail.SendReply(ReplyKind::Log));
    QCOMPARE(f.mailbox.sent[0].body, f.logText() + "\r\n" + f.mail.systemTimeLine());
    // The log entry ends in a CRLF of its own and the reply adds one more, which leaves an empty
    // line before the time.
    QVERIFY(f.mailbox.sent[0].body.contains("LOGI\r\n\r\nSüsteemi aeg: "));
}

void TestReplies::logIsReadWhileOtherEventsRun()
{
    MailFixture f;
    runTask(f.mailbox.signOn());
    f.log.WriteLogEntry(LogEntry::MailSessionStarted);
    // Worked out before the reply starts, though the file is read only after the toggle below. The
    // toggle must therefore not add to the log, and the clock is left alone.
    const QString expected = f.logText() + "\r\n" + f.mail.systemTimeLine();
    // hold the only worker thread, so the read cannot finish before the test lets it
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore busy, release;
    pool->start([&] {
        busy.release();
        release.acquire();
    });
    // Waits until the blocking job really occupies the worker; only then is the log read sure to
    // queue behind it.
    busy.acquire();
    bool released = false;
    // Also runs when a QVERIFY returns early. Without it the worker would stay blocked and the
    // global pool, shared with later tests, would keep its limit of one thread. The flag prevents
    // a second release.
    auto restore = qScopeGuard([&] {
        if (!released)
            release.release();
        pool->setMaxThreadCount(threads);
    });
    bool done = false;
    auto reply = [&]() -> QCoro::Task<void> {
        co_await f.mail.SendReply(ReplyKind::Log);
        done = true;
    };
    // Not passed to runTask(), which would wait for the end. The coroutine runs up to its first
    // suspension and then gives control back to the test.
    auto task = reply();
    // the reply waits for the read; a click meanwhile is handled at once
    QTest::qWait(20);
    QVERIFY(!done);
    f.program.manualToggle(3);
    QVERIFY(f.box.relay(3));
    release.release();
    released = true;
    // Keeps the event loop running until the read is finished and the coroutine has resumed.
    QTRY_VERIFY(done);
    QCOMPARE(f.mailbox.sent.size(), 1);
    QCOMPARE(f.mailbox.sent[0].body, expected);
}

void TestReplies::logSendFailureIsIgnored()
{
    MailFixture f;
    runTask(f.mailbox.signOn());
    f.mailbox.failAt(FakeMailbox::Op::Send, {MailFailure::Reason::Unreachable, "SMTP ei vasta"});
    f.mail.texts().MailBody = "[LOGI][KOORMUS_1_SISSE_KOHE]";
    // The failed log mail must not stop the executor: the command after it still switches relay 1
    // and the settings are still written.
    runTask(f.mail.ExecuteMailCommands());
    QVERIFY(f.box.relay(1));
    QVERIFY(f.sectionsWritten());
}

void TestReplies::otherSendFailureEndsTheExecutor()
{
    MailFixture f;
    runTask(f.mailbox.signOn());
    f.mailbox.failAt(FakeMailbox::Op::Send, {MailFailure::Reason::Unreachable, "SMTP ei vasta"});
    f.mail.texts().MailBody = "[SEISUND][KOORMUS_1_SISSE_KOHE]";
    // The same failure on a status reply leaves the executor as an exception, so the second
    // command is not carried out and nothing reaches the store.
    QVERIFY_THROWS_EXCEPTION(MailFailure, runTask(f.mail.ExecuteMailCommands()));
    QVERIFY(!f.box.relay(1));
    QVERIFY(f.store.writeLog.isEmpty());
}

void TestReplies::noRecipientNoMail()
{
    MailFixture f;
    runTask(f.mailbox.signOn());
    f.t.PrefAdrText.clear();
    // A second address is filled in, but it does not step in for the empty first one.
    f.t.PrefAdrText1 = "teine@example.ee";
    f.t.Confirm = 1;
    f.mail.texts().MailBody = "[SEISUND][KOORMUS_1_SISSE_KOHE]";
    runTask(f.mail.ExecuteMailCommands());
    QVERIFY(f.mailbox.sent.isEmpty());
    // Both entries are logged although no mail went out, so the log alone does not prove that a
    // reply was sent.
    QVERIFY(f.logText().contains("Saadeti käsk: SEISUND"));
    QVERIFY(f.logText().contains("Saadeti käsu täitmise kinnitus"));
}

void TestReplies::systemTimeLineInTheUsersFormats()
{
    QLocale::setDefault(QLocale(QLocale::Estonian, QLocale::Estonia));
    MailFixture f;
    f.clock.set(QDateTime(QDate(2003, 1, 18), QTime(22, 28, 50)));
    // The expected date comes from the same locale data as the mail, as its short format may
    // differ between Qt versions. Only the start, "18.01.", is fixed below.
    const QString date = QLocale().toString(QDate(2003, 1, 18), QLocale::ShortFormat);
    QCOMPARE(f.mail.systemTimeLine(), QString("Süsteemi aeg: 22:28:50 ja kuupäev: ") + date);
    QVERIFY(date.startsWith("18.01."));
    // The default locale holds for the whole process, so it is set back for whatever runs
    // afterwards.
    QLocale::setDefault(QLocale::c());
}

QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
