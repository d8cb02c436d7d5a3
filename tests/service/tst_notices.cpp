/*
 * Tests the text of a notice in two steps. A table of icon, title, text and expected bytes is run
 * against the static line(), then two notices go through message() to a temporary stream and are
 * read back, which shows the newline that line() leaves out. The icon crosses the table as an int
 * and is cast back in lines().
 */
#include "StderrNotices.h"

#include <QTest>
#include <cstdio>

// A program without windows tells its user on stderr, one journal line per notice.
class TestNotices : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void writtenWhole();
};

void TestNotices::lines_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");
    using Icon = Notices::Icon;
    // The number in angle brackets is the syslog priority that the journal reads from the start of
    // a line: 3 error, 4 warning, 6 information.
    QTest::newRow("error") << int(Icon::Critical) << "Sorvik"
                           << "Sorvik ei saanud seadeid salvestada."
                           << QByteArray("<3>Sorvik: Sorvik ei saanud seadeid salvestada.");
    QTest::newRow("warning") << int(Icon::Warning) << "Sorvik"
                             << "Meilikonto parool puudub" << QByteArray("<4>Sorvik: Meilikonto parool puudub");
    QTest::newRow("information") << int(Icon::Information) << "Sorviku info"
                                 << "Sorvik täiendas programmi seadeid. Kontrolli üle!"
                                 << QByteArray("<6>Sorviku info: Sorvik täiendas programmi seadeid. Kontrolli üle!");
    // "\r\n" must count as one break and give one space, not two. A break left in would start a
    // new journal line without its priority.
    QTest::newRow("two lines become one")
        << int(Icon::Critical) << "Sorvik"
        << "esimene\r\nteine\nkolmas" << QByteArray("<3>Sorvik: esimene teine kolmas");
    // Without a title the ": " goes too, and an icon of None gets the information level.
    QTest::newRow("no title") << int(Icon::None) << ""
                              << "tekst" << QByteArray("<6>tekst");
}

void TestNotices::lines()
{
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QByteArray, line);
    QCOMPARE(StderrNotices::line(Notices::Icon(icon), title, text), line);
}

void TestNotices::writtenWhole()
{
    std::FILE* out = std::tmpfile();
    QVERIFY(out);
    StderrNotices notices(out);
    notices.message(Notices::Icon::Critical, "Sorvik", "Valitud pordi aktiveerimine ei õnnestunud");
    notices.message(Notices::Icon::Information, "Sorviku info", "kaks");
    // A stream open for both directions has to be repositioned between writing and reading; this
    // also flushes what was written.
    std::rewind(out);
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    QCOMPARE(QByteArray(buf, qsizetype(n)),
             QByteArray("<3>Sorvik: Valitud pordi aktiveerimine ei õnnestunud\n<6>Sorviku info: kaks\n"));
}

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
