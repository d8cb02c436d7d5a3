/*
 * Pins down what the event log puts in its file, byte for byte, and what reading it back gives.
 * Each test builds a fresh MailFixture, whose clock stands at 12:00:00 on 21 December 2003 unless
 * the test moves it, writes through a log and compares the file. QTest runs a slot with a matching
 * _data slot once per row of that table. Expected bytes come from encodeLogText in the table tests
 * and from literal escapes elsewhere, so the encoder is not merely checked against itself.
 */
#include "MailFixture.h"

#include <QTest>

class TestEventLog : public QObject {
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void clockJump_data();
    void clockJump();
    void offWritesNothing();
    void anyValueOtherThanZeroWrites();
    void estonianLettersRoundTrip();
    void readTextIsEveryByteDecoded();
    void outsideTheCodePage();
    void dateIsMonthFirstWhateverTheLocale();
    void unwritableFolderIsIgnored();
};

void TestEventLog::entries_data()
{
    QTest::addColumn<LogEntry>("entry");
    QTest::addColumn<QStringList>("details");
    QTest::addColumn<QString>("expected"); // after "date; time; "
    const QString cw = "KOORMUS_1_SISSE_KOHE";
    QTest::newRow("seansialgus") << LogEntry::MailSessionStarted << QStringList() << "Mailiseanss algas\r\n";
    QTest::newRow("Saadeti käsk") << LogEntry::CommandSent << QStringList{cw} << "Saadeti käsk: " + cw + "\r\n";
    QTest::newRow("süntaks") << LogEntry::CommandNotUnderstood << QStringList{cw}
                             << "Su sõnad on hämarik :( -> " + cw + "\r\n";
    QTest::newRow("aegpuudu") << LogEntry::NoTimesDefined << QStringList{cw}
                              << "Saadeti käsk: " + cw + " kuid selle väljundi jaoks pole aegu veel määratud\r\n";
    QTest::newRow("kinnitus") << LogEntry::ConfirmationSent << QStringList() << "Saadeti käsu täitmise kinnitus\r\n";
    QTest::newRow("saatja kinnitamata")
        << LogEntry::SenderNotVerified << QStringList{"boss@example.ee"}
        << "Saatja aadressi ei kinnitatud, kirja käske ei täidetud: boss@example.ee\r\n";
    QTest::newRow("body cut") << LogEntry::MailBodyCut << QStringList()
                              << "Kirja sisu oli üle 1 MB; käske loeti ainult esimesest megabaidist\r\n";
    QTest::newRow("mail without text")
        << LogEntry::MailWithoutText << QStringList{"boss@example.ee", "kaspurint "}
        << "Kirjast ei saanud teksti lugeda; kiri kustutatakse: boss@example.ee, teema \"kaspurint \"\r\n";
    // The description goes on a second line without a stamp of its own, so one entry can take up
    // several lines of the file.
    QTest::newRow("login failure") << LogEntry::MailLogonFailed << QStringList{"server ei vasta"}
                                   << "Mailiserverisse sisselogimise viga\r\nserver ei vasta\r\n";
    // An empty description still gets its line end, which leaves a blank line after the message.
    QTest::newRow("login failure without a description")
        << LogEntry::MailLogonFailed << QStringList{""} << "Mailiserverisse sisselogimise viga\r\n\r\n";
    QTest::newRow("sign-off") << LogEntry::MailSignedOff << QStringList()
                              << "Mailiserverist edukalt välja logitud\r\n---------------------\r\n";
    // The details come in the order seconds, time before, time after: 11:59:00 to 12:00:00 is 60
    // s.
    QTest::newRow("clock jump") << LogEntry::ClockJumped
                                << QStringList{"60", "12-21-2003 11:59:00", "12-21-2003 12:00:00"}
                                << "Kell hüppas edasi: 60 s (12-21-2003 11:59:00 -> 12-21-2003 12:00:00)\r\n";
    // 90000 s is 25 hours, one more than the 24 that this wording says were caught up.
    QTest::newRow("clock jump, last day only")
        << LogEntry::ClockJumpedLastDayOnly << QStringList{"90000", "12-20-2003 11:00:00", "12-21-2003 12:00:00"}
        << "Kell hüppas edasi: 90000 s (12-20-2003 11:00:00 -> 12-21-2003 12:00:00); järele tehti viimased 24 "
           "tundi\r\n";
    QTest::newRow("relay link lost") << LogEntry::RelayLinkLost << QStringList{"Com2: seadet ei ole"}
                                     << "Releede juhtimine katkes: Com2: seadet ei ole\r\n";
    QTest::newRow("relay link restored") << LogEntry::RelayLinkRestored << QStringList{"/dev/ttyS0"}
                                         << "Releede juhtimine taastus: /dev/ttyS0\r\n";
    QTest::newRow("store not written")
        << LogEntry::StoreWriteFailed << QStringList{}
        << "Väljundite olekuid ei saa salvestada: andmefaili ei saa kirjutada; proovitakse uuesti\r\n";
    // a detail is written as it is, placeholders and all
    QTest::newRow("detail with a placeholder")
        << LogEntry::CommandSent << QStringList{"%1%2"} << "Saadeti käsk: %1%2\r\n";
}

// The rows hold just the text after the stamp, and the stamp is put in front here. The comparison
// is on bytes, so line ends and the single-byte Estonian letters count too.
void TestEventLog::entries()
{
    QFETCH(LogEntry, entry);
    QFETCH(QStringList, details);
    QFETCH(QString, expected);
    MailFixture f;
    f.log.WriteLogEntry(entry, details);
    QCOMPARE(f.logBytes(), encodeLogText("12-21-2003; 12:00:00; " + expected));
}

// The wording matches the clock jump rows of entries_data, but here the log has to work out the
// seconds and both stamps from two times instead of being given them as text.
void TestEventLog::clockJump_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("lastDayOnly");
    QTest::addColumn<QString>("expected"); // after "date; time; "
    QTest::newRow("a minute") << 60 << false
                              << "Kell hüppas edasi: 60 s (12-21-2003 11:59:00 -> 12-21-2003 12:00:00)\r\n";
    QTest::newRow("more than a day") << 90000 << true
                                     << "Kell hüppas edasi: 90000 s (12-20-2003 11:00:00 -> 12-21-2003 12:00:00); "
                                        "järele tehti viimased 24 tundi\r\n";
}

void TestEventLog::clockJump()
{
    QFETCH(int, seconds);
    QFETCH(bool, lastDayOnly);
    QFETCH(QString, expected);
    MailFixture f;
    // The time before the jump is counted back from the fixture's clock: 90000 s before 12:00:00
    // on the 21st is 11:00:00 on the 20th, as the second row expects.
    f.log.writeClockJump(f.clock.now().addSecs(-seconds), f.clock.now(), lastDayOnly);
    QCOMPARE(f.logBytes(), encodeLogText("12-21-2003; 12:00:00; " + expected));
}

// With Logi at 0 both ways of writing must leave the disk alone. The check is that the file does
// not exist, so a log that opened it and wrote nothing would fail as well.
void TestEventLog::offWritesNothing()
{
    MailFixture f;
    f.t.Logi = 0;
    f.log.WriteLogEntry(LogEntry::MailLogonFailed, {f.mail.texts().MailErrorText});
    f.log.writeClockJump(f.clock.now().addSecs(-60), f.clock.now(), false);
    QVERIFY(!QFile::exists(f.log.path()));
}

void TestEventLog::anyValueOtherThanZeroWrites()
{
    MailFixture f;
    // 2 rather than 1, so a test for equality with 1 inside the log would show up here.
    f.t.Logi = 2;
    // The failure below is then logged with an empty description, which gives the bare line end in
    // the expected bytes.
    f.mail.texts().MailErrorText.clear();
    f.log.WriteLogEntry(LogEntry::MailSessionStarted);
    f.log.WriteLogEntry(LogEntry::MailLogonFailed, {f.mail.texts().MailErrorText});
    f.log.WriteLogEntry(LogEntry::MailSignedOff);
    f.log.WriteLogEntry(LogEntry::MailSessionStarted);
    // The pieces join into one literal. The escape \xe4 ends before the l, which is not a hex
    // digit; a letter from a to f there would be read as part of the escape.
    QCOMPARE(f.logBytes(), QByteArray("12-21-2003; 12:00:00; Mailiseanss algas\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverisse sisselogimise viga\r\n"
                                      "\r\n"
                                      "12-21-2003; 12:00:00; Mailiserverist edukalt v\xe4lja logitud\r\n"
                                      "---------------------\r\n"
                                      "12-21-2003; 12:00:00; Mailiseanss algas\r\n"));
}

void TestEventLog::estonianLettersRoundTrip()
{
    MailFixture f;
    f.log.WriteLogEntry(LogEntry::CommandSent, {"KÄSK_ÕUES_ŠŽÜÖ"});
    const QByteArray bytes = f.logBytes();
    // One byte per letter. Š and Ž are 0xd0 and 0xde, where Latin-1 has other letters, so writing
    // the log as Latin-1 would fail here.
    QVERIFY(bytes.contains("K\xc4SK_\xd5UES_\xd0\xde\xdc\xd6"));
    QVERIFY(bytes.contains("k\xe4sk"));
    QCOMPARE(f.logText(), QString("12-21-2003; 12:00:00; Saadeti käsk: KÄSK_ÕUES_ŠŽÜÖ\r\n"));
    // readLogText gives a result that has to be dereferenced, because a file that cannot be read
    // yields no text; see unwritableFolderIsIgnored.
    QCOMPARE(*readLogText(f.log.path()), f.logText());
}

// The reply's reader looks each byte up instead of running the decoder: the same text for every byte
// the file can hold, the suffix after it.
void TestEventLog::readTextIsEveryByteDecoded()
{
    MailFixture f;
    QByteArray bytes;
    // Counting down puts byte b at index 255 - b, so the position of a character differs from its
    // code. The counter is a signed int because the loop ends when it drops below 0.
    for (int b = 255; b >= 0; --b)
        bytes += char(b);
    QFile file(f.log.path());
    // Opened without the Text flag, so the line feed and carriage return among the 256 bytes reach
    // the file unchanged.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The suffix is already text and holds a letter outside ASCII, so it has to be appended after
    // decoding and not pass through the byte lookup.
    const QString suffix = "\r\nSüsteemi aeg: 12:00:00";
    QCOMPARE(*readLogText(f.log.path(), suffix), decodeLogBytes(bytes) + suffix);
    // 256 bytes must give 256 characters: no byte may be dropped, and no line end pair merged.
    QCOMPARE(readLogText(f.log.path())->size(), 256);
    // õ is byte 0xf5, which is 245, so it stands at index 10.
    QCOMPARE(readLogText(f.log.path())->at(255 - 0xf5), QChar(u'õ'));
}

void TestEventLog::outsideTheCodePage()
{
    MailFixture f;
    f.log.WriteLogEntry(LogEntry::CommandSent, {QString::fromUtf8("ф😀X")});
    f.log.WriteLogEntry(LogEntry::MailSessionStarted);
    QCOMPARE(f.logBytes(), QByteArray("12-21-2003; 12:00:00; Saadeti k\xe4sk: ??X\r\n"
                                      "12-21-2003; 12:00:00; Mailiseanss algas\r\n"));
}

void TestEventLog::dateIsMonthFirstWhateverTheLocale()
{
    QLocale::setDefault(QLocale(QLocale::Estonian));
    MailFixture f;
    // Day 18 cannot be a month, so a day-first stamp could not pass by accident.
    f.clock.set(QDateTime(QDate(2003, 1, 18), QTime(22, 28, 50)));
    f.log.WriteLogEntry(LogEntry::MailSessionStarted);
    QCOMPARE(f.logBytes(), QByteArray("01-18-2003; 22:28:50; Mailiseanss algas\r\n"));
    // The default locale belongs to the whole process, so the tests that follow get the C locale
    // and not the Estonian one.
    QLocale::setDefault(QLocale::c());
}

void TestEventLog::unwritableFolderIsIgnored()
{
    MailFixture f;
    // A plain file stands where the log's folder would have to be, so the path below it cannot be
    // opened, whatever rights the user running the test has.
    QFile blocker(f.dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EventLog log(f.t, f.clock, f.dir.filePath("file/sorvik.log"));
    log.WriteLogEntry(LogEntry::MailSessionStarted); // must not crash or throw
    QVERIFY(!readLogText(log.path()));
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
