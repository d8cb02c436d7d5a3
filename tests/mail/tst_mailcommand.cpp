/*
 * Pins the grammar that turns one word of a mail into a command: a kind, an output digit, and a
 * time and date kept as text. The table gives a word and the fields expected from it, and the
 * single test parses each word and compares them all. The parse goes by character position:
 * KOORMUS, a separator, one digit, a separator, the action, and then KOHE or a time with its date.
 * The rows are grouped by the resulting kind, and many sit at the edge between two kinds.
 */
#include "MailCommand.h"

#include <QTest>

class TestMailCommand : public QObject {
    Q_OBJECT

private slots:
    void grammar_data();
    void grammar();
};

using Kind = MailCommand::Kind;

void TestMailCommand::grammar_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");
    // The defaults are what a command without these parts must hold: output 0 and empty texts. The
    // rows that leave them out check that as well.
    const auto row = [](const char* name, const QString& word, Kind kind, int output = 0, const QString& time = {},
                        const QString& date = {}) { QTest::newRow(name) << word << kind << output << time << date; };

    row("LOGI", "LOGI", Kind::LogReport);
    row("SEISUND", "SEISUND", Kind::StatusReport);
    row("AJAD", "AJAD", Kind::TimesReport);
    // A report word must match as a whole, so one character more on either side makes it Ignored.
    row("report with a blank", " LOGI", Kind::Ignored);
    row("report with a tail", "LOGI]", Kind::Ignored);
    row("empty", "", Kind::Ignored);
    row("other word", "TERE", Kind::Ignored);
    row("KOORMUS cut short", "KOORMU", Kind::Ignored);
    row("first letter lost", "OORMUS_1_SISSE_KOHE", Kind::Ignored);
    row("not at the start", "XKOORMUS_1_SISSE_KOHE", Kind::Ignored);
    // the caller makes the word capital; the parse itself does not
    row("small letters", "koormus_1_sisse_kohe", Kind::Ignored);
    row("small report", "logi", Kind::Ignored);

    // Once the word begins with KOORMUS it is no longer Ignored: a missing or wrong separator
    // gives NotUnderstood.
    row("no separator", "KOORMUS", Kind::NotUnderstood);
    row("blank separator", "KOORMUS 1_SISSE_KOHE", Kind::NotUnderstood);
    row("dot separator", "KOORMUS.1_SISSE_KOHE", Kind::NotUnderstood);

    row("all on", "KOORMUS_0_SISSE", Kind::AllOn);
    row("all on, hyphens", "KOORMUS-0-SISSE", Kind::AllOn);
    // Output 0 with SISSE means all outputs and is decided before the rest is looked at, so
    // neither KOHE nor a time changes the kind.
    row("all on before on now", "KOORMUS_0_SISSE_KOHE", Kind::AllOn);
    row("all on before a time", "KOORMUS_0_SISSE_07:30:00_21.12.2003", Kind::AllOn);
    row("all on, any tail", "KOORMUS_0-SISSEXYZ", Kind::AllOn);
    // A character that is no digit reads as 0, so this word switches on every output rather than
    // none.
    row("letter digit is 0", "KOORMUS_X_SISSE_KOHE", Kind::AllOn);
    // The colon and the slash are the ASCII neighbours of 9 and 0, which checks both ends of the
    // digit range.
    row("colon is no digit", "KOORMUS_:_SISSE", Kind::AllOn);
    row("slash is no digit", "KOORMUS_/_SISSE", Kind::AllOn);
    // Only ASCII digits count; a test such as QChar::isDigit would accept this character and the
    // next row's.
    row("Arabic-Indic 3 is 0", QStringLiteral("KOORMUS_\u0663_SISSE_KOHE"), Kind::AllOn);
    row("full-width 3 is 0", QStringLiteral("KOORMUS_\uFF13_SISSE_KOHE"), Kind::AllOn);
    row("all off", "KOORMUS_0_VALJA", Kind::AllOff);
    row("all off, hyphens", "KOORMUS-0-VALJA", Kind::AllOff);
    row("all off, letter digit", "KOORMUS_X_VALJA_08:15:00_21.12.2003", Kind::AllOff);

    row("on now", "KOORMUS_3_SISSE_KOHE", Kind::OnNow, 3);
    row("on now, hyphens", "KOORMUS-3-SISSE_KOHE", Kind::OnNow, 3);
    // Before KOHE the two separators around the action may differ, but the one after the action
    // must be an underscore.
    row("on now, mixed", "KOORMUS_3-SISSE_KOHE", Kind::OnNow, 3);
    row("on now, tail", "KOORMUS-8_SISSE_KOHEKOHE", Kind::OnNow, 8);
    row("on now, output 9", "KOORMUS_9_SISSE_KOHE", Kind::OnNow, 9);
    row("off now", "KOORMUS_1_VALJA_KOHE", Kind::OffNow, 1);
    row("off now, hyphens", "KOORMUS-3-VALJA_KOHE", Kind::OffNow, 3);
    row("off now, output 9", "KOORMUS_9_VALJA_KOHE", Kind::OffNow, 9);

    row("on-time", "KOORMUS_5_SISSE_07:30:00_21.12.2003", Kind::AddOnTime, 5, "07:30:00", "21.12.2003");
    row("off-time, hyphens", "KOORMUS-5-VALJA-08:15:00-21.12.2003", Kind::AddOffTime, 5, "08:15:00", "21.12.2003");
    // Counted from 1, the time is characters 17 to 24 and the date 26 to 35; character 25 between
    // them may be anything.
    row("character 25 not read", "KOORMUS_2_VALJA_08:15:00X21.12.2003", Kind::AddOffTime, 2, "08:15:00", "21.12.2003");
    row("date is ten characters", "KOORMUS_5_VALJA_08:15:00_21.12.2003XYZ", Kind::AddOffTime, 5, "08:15:00",
        "21.12.2003");
    row("hyphen KOHE is a time", "KOORMUS-3-SISSE-KOHE", Kind::AddOnTime, 3, "KOHE", "");
    // What is not KOHE in full is taken as the time, unchecked. The parse cuts out the text and
    // does not judge it.
    row("KOHE cut short is a time", "KOORMUS_3_SISSE_KOH", Kind::AddOnTime, 3, "KOH", "");
    row("no time", "KOORMUS_3_SISSE_", Kind::AddOnTime, 3, "", "");
    row("time cut short", "KOORMUS_5_SISSE_07:30", Kind::AddOnTime, 5, "07:30", "");
    row("time without date", "KOORMUS_5_SISSE_07:30:00", Kind::AddOnTime, 5, "07:30:00", "");
    row("only character 25", "KOORMUS_5_SISSE_07:30:00_", Kind::AddOnTime, 5, "07:30:00", "");
    row("date cut short", "KOORMUS_5_SISSE_07:30:00_21.12", Kind::AddOnTime, 5, "07:30:00", "21.12");
    row("on-time, output 9", "KOORMUS_9_SISSE_07:30:00_21.12.2003", Kind::AddOnTime, 9, "07:30:00", "21.12.2003");
    row("off-time, output 9", "KOORMUS_9_VALJA_", Kind::AddOffTime, 9, "", "");

    row("auto", "KOORMUS_5_AUTO", Kind::Automatic, 5);
    row("auto, hyphens", "KOORMUS-5-AUTO", Kind::Automatic, 5);
    row("auto, tail", "KOORMUS_5_AUTOMAATNE", Kind::Automatic, 5);
    // Output 0 stands for all outputs only with SISSE and VALJA; here it stays a plain 0.
    row("auto, output 0", "KOORMUS_0_AUTO", Kind::Automatic, 0);
    row("auto, output 9", "KOORMUS_9_AUTO", Kind::Automatic, 9);
    row("manual", "KOORMUS_4_KASI", Kind::Manual, 4);
    row("manual, hyphens", "KOORMUS-4-KASI", Kind::Manual, 4);
    row("manual, letter digit", "KOORMUS_X_KASI", Kind::Manual, 0);

    // One digit is read, so the output is 1 and the action would have to begin at the second
    // digit, where none matches.
    row("two-digit output", "KOORMUS_10_SISSE_KOHE", Kind::NoAction, 1);
    row("on without time form", "KOORMUS_3_SISSE", Kind::NoAction, 3);
    // For a time, the separators on both sides of the action must be the same; a mixed pair gives
    // no action.
    row("underscore then hyphen", "KOORMUS_5_SISSE-07:30:00-21.12.2003", Kind::NoAction, 5);
    row("hyphen then underscore", "KOORMUS_5-VALJA_08:15:00_21.12.2003", Kind::NoAction, 5);
    row("blank in the action", "KOORMUS_1_SISSE KOHE", Kind::NoAction, 1);
    row("action cut short", "KOORMUS_1_AUT", Kind::NoAction, 1);
    row("nothing after the digit", "KOORMUS_1", Kind::NoAction, 1);
    row("nothing after the separator", "KOORMUS_", Kind::NoAction, 0);
    // a digit outside the BMP is two UTF-16 units: the second one stands where the action begins
    row("surrogate pair digit", QStringLiteral("KOORMUS_\U0001D7D1_SISSE_KOHE"), Kind::NoAction, 0);
}

void TestMailCommand::grammar()
{
    QFETCH(QString, word);
    QFETCH(Kind, kind);
    QFETCH(int, output);
    QFETCH(QString, time);
    QFETCH(QString, date);
    const MailCommand command = parseMailCommand(word);
    QCOMPARE(command.kind, kind);
    QCOMPARE(command.output, output);
    QCOMPARE(command.time, time);
    QCOMPARE(command.date, date);
    QCOMPARE(command.isReport(), kind == Kind::LogReport || kind == Kind::StatusReport || kind == Kind::TimesReport);
}

QTEST_GUILESS_MAIN(TestMailCommand)
#include "tst_mailcommand.moc"
