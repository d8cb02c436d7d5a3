/*
 * Runs mail bodies through the command scanner and checks what comes out: simulated relays, the
 * table of outputs, replies in the mailbox, log entries and the sections saved in the store. Most
 * tests put a body into the mail texts and call ExecuteMailCommands directly, with a fresh
 * MailFixture each time; the last one goes through whole polls to see how mail and the times
 * dialog share the store. Outputs are numbered from 1 to 8 and shown in the relay masks as bits 0
 * to 7.
 */
#include "MailFixture.h"

#include <QTest>

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void bodies_data();
    void bodies();
    void autoAndManualControl();
    void addTimeFillsFirstFreeSlot();
    void addTimeOverwritesSlotTen();
    void timeCommandGoesAutomatic();
    void sectionChangedByTheDialogIsSavedAgain_data();
    void sectionChangedByTheDialogIsSavedAgain();
};

static const QString sysTime = QStringLiteral("{time}");

// The masks hold output n in bit n - 1, so 0x02 is output 2 and 0x14 is outputs 3 and 5. Where
// confirming is on and the scan runs to its end, a confirmation follows unless the last command
// was one that sends its own reply, such as SEISUND or LOGI.
void TestCommands::bodies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("confirm");
    QTest::addColumn<int>("initial");         // relays on before
    QTest::addColumn<int>("relays");          // relays on after
    QTest::addColumn<QStringList>("replies"); // "subject|body"; {time} = system-time line, {log} = log so far
    QTest::addColumn<QStringList>("log");     // event texts written by the body
    QTest::addColumn<bool>("written");        // the five sections rewritten
    QTest::addColumn<bool>("fails");          // ends through the session's failure path

    const QString status = "Sorviku hetkeseis|{status}";
    QTest::newRow("Hello [seisund] bye") << "Hello [seisund] bye" << 1 << 0 << 0 << QStringList{status}
                                         << QStringList{"Saadeti käsk: SEISUND"} << true << false;
    // The LOGI entry is written before the log is read for the reply, so the reply holds both
    // lines, its own command included.
    QTest::newRow("switch, then log") << "[KOORMUS_2_SISSE_KOHE][LOGI]" << 1 << 0 << 0x02
                                      << QStringList{"Sorviku logi|{log}\r\n{time}"}
                                      << QStringList{"Saadeti käsk: KOORMUS_2_SISSE_KOHE", "Saadeti käsk: LOGI"} << true
                                      << false;
    // The reply is made when LOGI runs, so it holds the first line only and not the switching that
    // follows. The last command has no reply of its own, so the confirmation is sent and lists
    // both.
    QTest::newRow("log, then switch, confirmed")
        << "[LOGI][KOORMUS_2_SISSE_KOHE]" << 1 << 0 << 0x02
        << QStringList{"Sorviku logi|{log1}\r\n{time}", "Sorviku käsu täitmise kinnitusteade|Täideti järgnevad "
                                                        "käsud:\r\nLOGI\r\nKOORMUS_2_SISSE_KOHE\r\n"}
        << QStringList{"Saadeti käsk: LOGI", "Saadeti käsk: KOORMUS_2_SISSE_KOHE", "Saadeti käsu täitmise kinnitus"}
        << true << false;
    // A body without commands still counts as carried out: it is confirmed with an empty list and
    // the sections are saved.
    QTest::newRow("no bracket, confirmed")
        << "Tere!\r\nKõik on hästi." << 1 << 0 << 0
        << QStringList{"Sorviku käsu täitmise kinnitusteade|Täideti järgnevad käsud:\r\n"}
        << QStringList{"Saadeti käsu täitmise kinnitus"} << true << false;
    // The empty command is logged and listed like any other, which gives the extra line end in the
    // confirmation.
    QTest::newRow("empty command []")
        << "[]" << 1 << 0 << 0 << QStringList{"Sorviku käsu täitmise kinnitusteade|Täideti järgnevad käsud:\r\n\r\n"}
        << QStringList{"Saadeti käsk: ", "Saadeti käsu täitmise kinnitus"} << true << false;
    QTest::newRow("KASI keeps the state") << "[KOORMUS_4_KASI]" << 0 << 0x08 << 0x08 << QStringList{}
                                          << QStringList{"Saadeti käsk: KOORMUS_4_KASI"} << true << false;
    // Without an opening bracket the first character is skipped as if it were one. What is left
    // fits no command, so it is logged and nothing is switched.
    QTest::newRow("no opening bracket") << "KOORMUS_1_SISSE_KOHE]" << 0 << 0 << 0 << QStringList{}
                                        << QStringList{"Saadeti käsk: OORMUS_1_SISSE_KOHE"} << true << false;
    // The second closing bracket ends another command, which reaches back to the same opening
    // bracket and so reads LOGI]. That is not LOGI, hence one reply and two log entries.
    QTest::newRow("[LOGI]]") << "[LOGI]]" << 0 << 0 << 0 << QStringList{"Sorviku logi|{log1}\r\n{time}"}
                             << QStringList{"Saadeti käsk: LOGI", "Saadeti käsk: LOGI]"} << true << false;
    QTest::newRow("blanks count") << "[ LOGI ]" << 0 << 0 << 0 << QStringList{} << QStringList{"Saadeti käsk:  LOGI "}
                                  << true << false;
    // The > of a quoted line closes the command, which then includes the line end before it and no
    // longer equals LOGI, so no log is sent.
    QTest::newRow("quoting marks close commands") << "vana: [LOGI\r\n> tsitaat" << 0 << 0 << 0 << QStringList{}
                                                  << QStringList{"Saadeti käsk: LOGI\r\n"} << true << false;
    // A blank after KOORMUS is not a separator. The sender is told, the scan ends there, and
    // output 2 stays off, with nothing saved and no confirmation.
    QTest::newRow("bad separator stops the scan")
        << "[KOORMUS 1_SISSE_KOHE][KOORMUS_2_SISSE_KOHE]" << 1 << 0 << 0
        << QStringList{"Sorvik ei saan'd  komandole pihta|Imelik käsk: KOORMUS 1_SISSE_KOHE"}
        << QStringList{"Saadeti käsk: KOORMUS 1_SISSE_KOHE", "Su sõnad on hämarik :( -> KOORMUS 1_SISSE_KOHE"} << false
        << false;
    QTest::newRow("[KOORMUS]") << "[KOORMUS]" << 0 << 0 << 0
                               << QStringList{"Sorvik ei saan'd  komandole pihta|Imelik käsk: KOORMUS"}
                               << QStringList{"Saadeti käsk: KOORMUS", "Su sõnad on hämarik :( -> KOORMUS"} << false
                               << false;
    QTest::newRow("output 0 now: all on") << "[KOORMUS_0_SISSE_KOHE]" << 0 << 0 << 0xFF << QStringList{}
                                          << QStringList{"Saadeti käsk: KOORMUS_0_SISSE_KOHE"} << true << false;
    // Angle brackets work as well as square ones, and the two kinds may be mixed in one command.
    // Output 0 stands for all eight, here going from 0xFF to 0x00.
    QTest::newRow("all off, mixed forms") << "<KOORMUS-0-VALJA]" << 0 << 0xFF << 0x00 << QStringList{}
                                          << QStringList{"Saadeti käsk: KOORMUS-0-VALJA"} << true << false;
    QTest::newRow("mixed separators") << "[KOORMUS_3-SISSE_KOHE>[KOORMUS-5_SISSE_KOHE]" << 0 << 0 << 0x14
                                      << QStringList{}
                                      << QStringList{"Saadeti käsk: KOORMUS_3-SISSE_KOHE",
                                                     "Saadeti käsk: KOORMUS-5_SISSE_KOHE"}
                                      << true << false;
    // With hyphens KOHE is taken as the time of a new on-entry, so no relay changes here;
    // timeCommandGoesAutomatic checks the entry itself.
    QTest::newRow("hyphen KOHE is a time") << "[KOORMUS-3-SISSE-KOHE]" << 0 << 0 << 0 << QStringList{}
                                           << QStringList{"Saadeti käsk: KOORMUS-3-SISSE-KOHE"} << true << false;
    // Automatic control needs times to follow. Without them the command is answered with the log's
    // own wording and the scan stops, so output 1 is not switched on.
    QTest::newRow("auto without times stops")
        << "[KOORMUS_4_AUTO][KOORMUS_1_SISSE_KOHE]" << 1 << 0 << 0
        << QStringList{"Sorvik ei saan'd  käsku täita|Saadeti käsk: KOORMUS_4_AUTO kuid selle väljundi jaoks pole aegu "
                       "veel määratud\r\n"}
        << QStringList{"Saadeti käsk: KOORMUS_4_AUTO",
                       "Saadeti käsk: KOORMUS_4_AUTO kuid selle väljundi jaoks pole aegu veel määratud"}
        << false << false;
    // Unlike a bad separator, this gets no complaint: the command is logged, nothing is switched
    // and the sections are saved as usual.
    QTest::newRow("two-digit output fits nothing")
        << "[KOORMUS_10_SISSE_KOHE]" << 0 << 0 << 0 << QStringList{}
        << QStringList{"Saadeti käsk: KOORMUS_10_SISSE_KOHE"} << true << false;
    // Commands are turned into capitals before they are logged and matched. Output 1 goes off and
    // output 2 stays on, so 0x03 becomes 0x02.
    QTest::newRow("small letters") << "[koormus_1_valja_kohe]" << 0 << 0x03 << 0x02 << QStringList{}
                                   << QStringList{"Saadeti käsk: KOORMUS_1_VALJA_KOHE"} << true << false;
    // Output 9 throws instead of sending a reply, so the command after it is not run and nothing
    // is saved or confirmed.
    QTest::newRow("output 9 is a failure")
        << "[KOORMUS_9_SISSE_KOHE][KOORMUS_1_SISSE_KOHE]" << 1 << 0 << 0 << QStringList{}
        << QStringList{"Saadeti käsk: KOORMUS_9_SISSE_KOHE"} << false << true;
    // Output 0 means all outputs for switching, but for AUTO it is out of range.
    QTest::newRow("auto for output 0 is a failure") << "[KOORMUS_0_AUTO]" << 0 << 0 << 0 << QStringList{}
                                                    << QStringList{"Saadeti käsk: KOORMUS_0_AUTO"} << false << true;
}

void TestCommands::bodies()
{
    QFETCH(QString, body);
    QFETCH(int, confirm);
    QFETCH(int, initial);
    QFETCH(int, relays);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, log);
    QFETCH(bool, written);
    QFETCH(bool, fails);

    MailFixture f;
    f.t.Confirm = confirm;
    // Spreads the mask over the table: 0x03 sets outputs 1 and 2. The frame sent after the loop
    // brings the simulated box to the same state, so a later difference comes from the commands.
    for (int n = 1; n <= 8; ++n)
        f.t.OutputState[n] = (initial >> (n - 1)) & 1;
    f.program.SendRelayFrame();
    // ExecuteMailCommands is called here without the poll around it, so the session it replies
    // through is opened by hand.
    runTask(f.mailbox.signOn());
    f.mail.texts().MailBody = body;

    // The failure is caught so that the checks below also run for rows that fail: they show what
    // was done before the throw.
    bool failed = false;
    try {
        runTask(f.mail.ExecuteMailCommands());
    } catch (const MailFailure& failure) {
        failed = true;
        QCOMPARE(failure.reason, MailFailure::Reason::OutputOutOfRange);
    }
    QCOMPARE(failed, fails);
    QCOMPARE(int(f.box.relays()), relays);

    QString expectedLog;
    for (const QString& text : log)
        expectedLog += f.line(text);
    QCOMPARE(f.logText(), expectedLog);

    QCOMPARE(f.mailbox.sent.size(), replies.size());
    for (int r = 0; r < replies.size(); ++r) {
        // The bar separates subject from body, so neither of them may contain one in the table.
        const QStringList parts = replies[r].split('|');
        QString expected = parts[1];
        expected.replace("{time}", f.mail.systemTimeLine());
        expected.replace("{status}", f.mail.statusBody());
        // log[0] is read for each reply, whether or not the placeholder occurs, so a row with
        // replies needs at least one log text.
        expected.replace("{log1}", f.line(log[0]));
        expected.replace("{log}", expectedLog);
        QCOMPARE(f.mailbox.sent[r].recipient, QString("boss@example.ee"));
        QCOMPARE(f.mailbox.sent[r].subject, parts[0]);
        QCOMPARE(f.mailbox.sent[r].body, expected);
    }
    QCOMPARE(f.sectionsWritten(), written);
    // A row that is not written must leave the store without a single write, not merely without
    // the five sections.
    QCOMPARE(f.store.writeLog.isEmpty(), !written);
}

void TestCommands::autoAndManualControl()
{
    MailFixture f;
    // Without defined times AUTO would be refused, as in the row "auto without times stops".
    f.t.TimesDefined[4] = 1;
    f.t.OutputMode[4] = 1; // strobing
    f.mail.texts().MailBody = "[KOORMUS_4_AUTO]";
    runTask(f.mail.ExecuteMailCommands());
    QCOMPARE(f.t.ControlMode[4], 1);
    QCOMPARE(f.t.OutputMode[4], 0);
    QVERIFY(f.mailbox.sent.isEmpty());
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 4"), QString("1"));
    // Strobing is set again because AUTO has just cleared it; KASI has to clear it by itself.
    f.t.OutputMode[4] = 1;
    f.mail.texts().MailBody = "[koormus-4-kasi]";
    runTask(f.mail.ExecuteMailCommands());
    QCOMPARE(f.t.ControlMode[4], 0);
    QCOMPARE(f.t.OutputMode[4], 0);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 4"), QString("0"));
    QCOMPARE(f.store.value("Mode", "Mode 4"), QString("0"));
}

void TestCommands::addTimeFillsFirstFreeSlot()
{
    MailFixture f;
    slotTime(f.t.OnTimes[5], 1) = "06:00:00";
    slotDate(f.t.OnTimes[5], 1) = "0"; // a slot is free only when both entries are unset
    dailyFlag(f.t.OnTimes[5]) = "1";
    f.t.OutputMode[5] = 1;
    // The on-time finds slot 1 taken and goes to slot 2, while the off-times are empty and use
    // slot 1. Both separators are covered.
    f.mail.texts().MailBody = "[KOORMUS_5_SISSE_07:30:00_21.12.2003][KOORMUS-5-VALJA-08:15:00-21.12.2003]";
    runTask(f.mail.ExecuteMailCommands());
    QCOMPARE(slotTime(f.t.OnTimes[5], 2), QString("07:30:00"));
    QCOMPARE(slotDate(f.t.OnTimes[5], 2), QString("21.12.2003"));
    QCOMPARE(dailyFlag(f.t.OnTimes[5]), QString("0")); // adding an on-time ends the daily repeat
    QCOMPARE(slotTime(f.t.OffTimes[5], 1), QString("08:15:00"));
    QCOMPARE(slotDate(f.t.OffTimes[5], 1), QString("21.12.2003"));
    QCOMPARE(f.t.TimesDefined[5], 1);
    QCOMPARE(f.t.ControlMode[5], 1);
    QCOMPARE(f.t.OutputMode[5], 0);
    QVERIFY(f.display.autoLamp[5]);
    // Each output takes 21 numbered keys, ten pairs of time and date plus the daily flag, so
    // output 5 begins at 85. Slot 1 is 85 and 86, and the time of slot 2 is 87.
    QCOMPARE(f.store.value("Sisseajad", "Sisseaeg 87"), QString("07:30:00"));
    QCOMPARE(f.store.value("Väljaajad", "Väljaaeg 85"), QString("08:15:00"));
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 5"), QString("1"));
    QCOMPARE(f.store.value("Initsialiseeritud", "Initsialiseeritud 5"), QString("1"));
    // Eight outputs with 21 keys each: the whole section is written, not just the changed slot.
    QCOMPARE(f.store.keyCount("Sisseajad"), 168);
}

void TestCommands::addTimeOverwritesSlotTen()
{
    MailFixture f;
    // Fills all ten slots with 00:00:00 to 09:00:00, so slot 9 holds 08:00:00 and no slot is free.
    // The new time must then replace slot 10 and leave slot 9 as it was.
    for (int k = 1; k <= 10; ++k) {
        slotTime(f.t.OnTimes[3], k) = QString("0%1:00:00").arg(k - 1);
        slotDate(f.t.OnTimes[3], k) = "20.12.2003";
    }
    dailyFlag(f.t.OnTimes[3]) = "1";
    f.mail.texts().MailBody = "[KOORMUS_3_SISSE_07:30:00_21.12.2003]";
    runTask(f.mail.ExecuteMailCommands());
    QCOMPARE(slotTime(f.t.OnTimes[3], 10), QString("07:30:00"));
    QCOMPARE(slotDate(f.t.OnTimes[3], 10), QString("21.12.2003"));
    QCOMPARE(slotTime(f.t.OnTimes[3], 9), QString("08:00:00"));
    QCOMPARE(dailyFlag(f.t.OnTimes[3]), QString("0"));
}

void TestCommands::timeCommandGoesAutomatic()
{
    MailFixture f;
    f.mail.texts().MailBody = "[KOORMUS-3-SISSE-KOHE]";
    runTask(f.mail.ExecuteMailCommands());
    QCOMPARE(slotTime(f.t.OnTimes[3], 1), QString("KOHE"));
    // KOHE comes without a date, so the date is stored empty.
    QCOMPARE(slotDate(f.t.OnTimes[3], 1), QString(""));
    QCOMPARE(f.t.ControlMode[3], 1);
    // The command just records a time and hands output 3 to the schedule; the relay is not
    // switched in the same call.
    QVERIFY(!f.box.relay(3));
}

// A mail poll, then the times dialog changes a mail section in the store, then a mail command changes
// the table back to what the first poll stored: the store must follow the table, not the first poll.
void TestCommands::sectionChangedByTheDialogIsSavedAgain_data()
{
    QTest::addColumn<QString>("dialog"); // what the times dialog did to output 2
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::newRow("strobe, then on by mail") << "strobe"
                                             << "[KOORMUS_2_SISSE_KOHE]"
                                             << "Mode"
                                             << "Mode 2"
                                             << "0";
    QTest::newRow("automatic by the button, then KASI") << "auto"
                                                        << "[KOORMUS_2_KASI]"
                                                        << "Juhtimine"
                                                        << "Juhtimine 2"
                                                        << "0";
}

void TestCommands::sectionChangedByTheDialogIsSavedAgain()
{
    QFETCH(QString, dialog);
    QFETCH(QString, command);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    MailFixture f;
    f.mailbox.add("", "boss@example.ee", "[SEISUND]");
    // This poll saves all five sections while mode and control of output 2 are still 0, the value
    // that the command sent later has to bring back.
    f.poll();
    if (dialog == "strobe") {
        f.program.setOutputMode(2, true);
        QVERIFY(!f.program.applyTimes(2, {"Väljund 2", "100", "100"}));
    } else {
        // A slot is stored first so that the output has times when it is switched to automatic.
        f.program.saveSlot(2, 1, {QTime(3, 0), QDate(2003, 12, 21), QTime(4, 0), QDate(2003, 12, 21), true});
        QVERIFY(!f.program.applyTimes(2, {"Väljund 2", "100", "100"}));
        f.program.autoToggle(2);
    }
    // Shows that the dialog's change reached the store. Without it the last comparison could pass
    // on the 0 left by the first poll.
    QCOMPARE(f.store.value(section, key), QString("1"));
    f.mailbox.add("", "boss@example.ee", command);
    f.poll();
    QCOMPARE(f.store.value(section, key), stored);
    // and so the next start does not bring the strobe or the schedule back
    ProgramFixture next;
    // A fresh program gets a copy of the store before it starts, so the values checked below are
    // the ones loaded from it.
    next.store = f.store;
    next.start();
    QCOMPARE(next.t.OutputMode[2], 0.0);
    QCOMPARE(next.t.ControlMode[2], 0.0);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
