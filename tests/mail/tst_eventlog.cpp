/*
 * Pins the exact bytes EventLog leaves on disk: the stamp, the wording for each key, the line ends
 * and the encoding. Each test builds its own MailFixture, so it starts with a fresh log, sets
 * fields of the table `f.t` first and then calls WriteLogEntry, which takes its command word and
 * error text from that table. The stamp comes from the fixture's clock, which reads 12-21-2003
 * 12:00:00 until a test sets it.
 */
#include "MailFixture.h"

#include <QTest>

class TestEventLog : public QObject {
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void offWritesNothing();
    void anyValueOtherThanZeroWrites();
    void estonianLettersRoundTrip();
    void outsideTheCodePage();
    void dateIsMonthFirstWhateverTheLocale();
    void unwritableFolderIsIgnored();
};

// The key is a lookup word, not the text to write: "aegpuudu" never appears in its own output. An
// empty expected text means that not even the stamp is written.
void TestEventLog::entries_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // after "date; time; "
    const QString cw = "KOORMUS_1_SISSE_KOHE";
    QTest::newRow("seansialgus") << "seansialgus"
                                 << "Mailiseanss algas\r\n";
    QTest::newRow("Saadeti käsk") << "Saadeti käsk"
                                  << "Saadeti käsk: " + cw + "\r\n";
    QTest::newRow("süntaks") << "süntaks"
                             << "Su sõnad on hämarik :( -> " + cw + "\r\n";
    QTest::newRow("aegpuudu") << "aegpuudu"
                              << "Saadeti käsk: " + cw + " kuid selle väljundi jaoks pole aegu veel määratud\r\n";
    QTest::newRow("kinnitus") << "Saadeti käsu täitmise kinnitus"
                              << "Saadeti käsu täitmise kinnitus\r\n";
    // The error text goes on a second line without a stamp of its own, as do the dashes after the
    // sign-off.
    QTest::newRow("login failure") << "Mailiserverisse sisselogimise viga"
                                   << "Mailiserverisse sisselogimise viga\r\nserver ei vasta\r\n";
    QTest::newRow("sign-off") << "Mailiserverist edukalt välja logitud"
                              << "Mailiserverist edukalt välja logitud\r\n---------------------\r\n";
    QTest::newRow("Käsk writes nothing") << "Käsk"
                                         << "";
    // Differs from the first row only in the capital S, so a lookup that ignores case would fail
    // here.
    QTest::newRow("case counts") << "Seansialgus"
                                 << "";
}

void TestEventLog::entries()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    MailFixture f;
    f.t.CommandWord = "KOORMUS_1_SISSE_KOHE";
    f.t.MailErrorText = "server ei vasta";
    f.log.WriteLogEntry(key);
    const QString prefix = expected.isEmpty() ? QString() : QString("12-21-2003; 12:00:00; ");
    QCOMPARE(f.logBytes(), encodeLogText(prefix + expected));
}

void TestEventLog::offWritesNothing()
{
    MailFixture f;
    f.t.Logi = 0;
    f.log.WriteLogEntry("Mailiserverisse sisselogimise viga");
    // The clock jump has its own way into the log, so the switch must hold there too.
    f.log.writeClockJump(f.clock.now().addSecs(-60), f.clock.now(), false);
    QVERIFY(!QFile::exists(f.log.path()));
}

void TestEventLog::anyValueOtherThanZeroWrites()
{
    MailFixture f;
    f.t.Logi = 2;
    // An empty error text still gets its line, hence the bare CRLF in the expected bytes.
    f.t.MailErrorText.clear();
    f.log.WriteLogEntry("seansialgus");
    f.log.WriteLogEntry("Mailiserverisse sisselogimise viga");
    f.log.WriteLogEntry("Mailiserverist edukalt välja logitud");
    f.log.WriteLogEntry("seansialgus");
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
    f.t.CommandWord = "KÄSK_ÕUES_ŠŽÜÖ";
    f.log.WriteLogEntry("Saadeti käsk");
    const QByteArray bytes = f.logBytes();
    // Š and Ž are the telling letters: D0 and DE are their bytes in the Windows Baltic code page,
    // while Latin-1 has Ð and Þ there.
    QVERIFY(bytes.contains("K\xc4SK_\xd5UES_\xd0\xde\xdc\xd6"));
    QVERIFY(bytes.contains("k\xe4sk"));
    QCOMPARE(f.logText(), QString("12-21-2003; 12:00:00; Saadeti käsk: KÄSK_ÕUES_ŠŽÜÖ\r\n"));
    QCOMPARE(*readLogText(f.log.path()), f.logText());
}

void TestEventLog::outsideTheCodePage()
{
    MailFixture f;
    f.t.CommandWord = QString::fromUtf8("ф😀X");
    f.log.WriteLogEntry("Saadeti käsk");
    f.log.WriteLogEntry("seansialgus");
    QCOMPARE(f.logBytes(), QByteArray("12-21-2003; 12:00:00; Saadeti k\xe4sk: ??X\r\n"
                                      "12-21-2003; 12:00:00; Mailiseanss algas\r\n"));
}

void TestEventLog::dateIsMonthFirstWhateverTheLocale()
{
    QLocale::setDefault(QLocale(QLocale::Estonian));
    MailFixture f;
    // Day 18 cannot be a month, so swapped fields would show.
    f.clock.set(QDateTime(QDate(2003, 1, 18), QTime(22, 28, 50)));
    f.log.WriteLogEntry("seansialgus");
    QCOMPARE(f.logBytes(), QByteArray("01-18-2003; 22:28:50; Mailiseanss algas\r\n"));
    QLocale::setDefault(QLocale::c());
}

void TestEventLog::unwritableFolderIsIgnored()
{
    MailFixture f;
    // A plain file stands where the log's folder should be, so opening fails whatever rights the
    // user has.
    QFile blocker(f.dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EventLog log(f.t, f.clock, f.dir.filePath("file/sorvik.log"));
    log.WriteLogEntry("seansialgus"); // must not crash or throw
    QVERIFY(!readLogText(log.path()));
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
