/*
 * Sends mouse clicks to the envelope of a wired main window and follows the poll they start
 * through the fake mailbox's counters and the log file. Each row clicks first with the other
 * buttons, which must leave the mailbox alone, then with the left one. The first left click starts
 * the only poll; each further one may leave nothing but one log entry.
 */
#include "BoxSimulator.h"
#include "EventLog.h"
#include "FakeMailbox.h"
#include "FakePrompts.h"
#include "MailControl.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

// The envelope on the main window as the program wires it: a click polls at once, and clicks that
// come while that poll runs start nothing of their own.
class TestMailIcon : public QObject {
    Q_OBJECT

private slots:
    void clicksOnTheEnvelope_data();
    void clicksOnTheEnvelope();
};

void TestMailIcon::clicksOnTheEnvelope_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("rightClicks");
    QTest::newRow("one click") << 1 << 0;
    QTest::newRow("double click") << 2 << 0;
    QTest::newRow("three clicks") << 3 << 0;
    // only the left button checks the mail
    QTest::newRow("right and middle clicks") << 0 << 2;
    QTest::newRow("right click, then a left one") << 1 << 1;
}

void TestMailIcon::clicksOnTheEnvelope()
{
    QFETCH(int, clicks);
    QFETCH(int, rightClicks);
    // Locals are destroyed in reverse order: mail and log go before the objects they were given,
    // and log before the directory that holds its file.
    MemoryStore store;
    BoxSimulator box;
    FakePrompts prompts;
    ManualClock clock;
    MainWindow window;
    Program program{store, box, window, prompts, clock};
    QTemporaryDir dir;
    FakeMailbox mailbox;
    EventLog log{program.table(), clock, dir.filePath("sorvik.log")};
    MailControl mail{program, store, clock, mailbox, log};
    QObject::connect(&program, &Program::mailPollDue, &program, [&mail] { mail.onPostiKellTick(); });
    window.attach(program);
    QObject::connect(&window, &MainWindow::mailIconClicked, &window, [&mail] { mail.onImage1Click(); });
    store.set("Seaded", "Logi", "1");
    store.set("Seaded", "MailEnabled", "1");
    store.set("Seaded", "PrefAdrText", "boss@example.ee");
    window.showWindow();
    window.addTrayIcon();
    program.startUp();
    // Clicks come about 5 ms apart, so with this delay the second and third arrive while the first
    // one's poll still runs.
    mailbox.delayMs = 20;
    mailbox.add("", "boss@example.ee", "[KOORMUS_3_SISSE_KOHE][SEISUND]");

    auto* envelope = window.findChild<QLabel*>("Image1");
    QVERIFY(envelope);
    QVERIFY(envelope->isVisibleTo(&window));
    for (int n = 0; n < rightClicks; ++n) {
        QTest::mouseClick(envelope, n % 2 ? Qt::MiddleButton : Qt::RightButton);
        QTest::qWait(5);
    }
    // Gives a wrongly started poll time to show before the count is compared with 0.
    QTest::qWait(50);
    QCOMPARE(mailbox.calls[FakeMailbox::Op::SignOn], 0);
    // Without a left click there is no poll, and the wait for SignOff below would time out.
    if (clicks == 0)
        return;
    for (int n = 0; n < clicks; ++n) {
        QTest::mouseClick(envelope, Qt::LeftButton);
        QTest::qWait(5);
    }
    QTRY_COMPARE(mailbox.calls[FakeMailbox::Op::SignOff], 1);
    const auto logText = [&log] {
        QFile file(log.path());
        return file.open(QIODevice::ReadOnly) ? decodeLogBytes(file.readAll()) : QString();
    };
    // Only a single click leaves the separator as the log's end. After three clicks two entries
    // follow it, which section(..., 1) cuts out below to be counted.
    QTRY_VERIFY(logText().endsWith("---------------------\r\n") || clicks > 1);
    // each click that came during the poll leaves one entry after its block
    QTRY_COMPARE(int(logText().section("---------------------\r\n", 1).count("Mailiserverisse sisselogimise viga")),
                 clicks - 1);
    QCOMPARE(int(logText().count("Mailiseanss algas")), 1);
    QCOMPARE(mailbox.signOns, 1);
    QCOMPARE(mailbox.sent.size(), 1);
    QVERIFY(box.relay(3));
    QVERIFY(mailbox.remainingIds().isEmpty());
}

QTEST_MAIN(TestMailIcon)
#include "tst_mailicon.moc"
