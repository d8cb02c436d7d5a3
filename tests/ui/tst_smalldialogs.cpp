#include "AboutBox.h"
#include "DialogFixture.h"
#include "EventLog.h"
#include "LogViewer.h"
#include "SchematicWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

class TestSmallDialogs : public QObject {
    Q_OBJECT

private slots:
    void viewerWithoutLog_data();
    void viewerWithoutLog();
    void viewerShowsTheWholeLog();
    void deletion();
    void schematicSizing_data();
    void schematicSizing();
    void schematicPanAndBeep();
    void aboutBox();
};

void TestSmallDialogs::viewerWithoutLog_data()
{
    QTest::addColumn<bool>("emptyFile");
    QTest::newRow("no file") << false;
    QTest::newRow("empty file") << true;
}

void TestSmallDialogs::viewerWithoutLog()
{
    QFETCH(bool, emptyFile);
    DialogFixture f;
    if (emptyFile) {
        QFile file(f.host.logPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.ViewLog();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].text, QDir::toNativeSeparators(f.host.logPath()) + "\r\nLogifaili ei ole veel.");
    QVERIFY(f.prompts.shown[0].icon == Prompts::Icon::None);
    QCOMPARE(viewer.logText()->toPlainText(), QString());
    QCOMPARE(viewer.windowTitle(), QString("Sorviku logi"));
}

void TestSmallDialogs::viewerShowsTheWholeLog()
{
    DialogFixture f;
    QFile file(f.host.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(encodeLogText("01-18-2003; 22:30:00; Mailiseanss algas\r\n"
                             "01-18-2003; 22:30:02; Saadeti käsk: KÕIK_ÄRA\r\n"
                             "---------------------\r\n"));
    file.close();
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.ViewLog();
    QVERIFY(f.prompts.shown.isEmpty());
    QCOMPARE(viewer.logText()->toPlainText(), QString("01-18-2003; 22:30:00; Mailiseanss algas\n"
                                                      "01-18-2003; 22:30:02; Saadeti käsk: KÕIK_ÄRA\n"
                                                      "---------------------\n"));
    QCOMPARE(viewer.logText()->document()->blockCount(), 4);
}

void TestSmallDialogs::deletion()
{
    DialogFixture f;
    QFile file(f.host.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x\r\n");
    file.close();
    f.prompts.answers = {false};
    deleteLog(f.prompts, f.host.logPath());
    QCOMPARE(f.prompts.shown[0].title, QString("Logi kustutada???"));
    QCOMPARE(f.prompts.shown[0].text, QString("Kas tahad tõesti logi kustutada?"));
    QVERIFY(QFile::exists(f.host.logPath()));
    f.prompts.answers = {true};
    deleteLog(f.prompts, f.host.logPath());
    QVERIFY(!QFile::exists(f.host.logPath()));
    f.prompts.answers = {true};
    deleteLog(f.prompts, f.host.logPath()); // nothing to delete: no crash, no message
    QCOMPARE(f.prompts.shown.size(), 3);
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.ViewLog();
    QVERIFY(f.prompts.shown.last().text.endsWith("Logifaili ei ole veel."));
}

void TestSmallDialogs::schematicSizing_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("hMax");
    QTest::addColumn<int>("vMax");
    // 1024 x 768: width 12288 twips, 12288 * 0.297 = 3649.536 -> 3650; height 9216 * 0.625 = 5760
    QTest::newRow("1024x768") << QSize(1024, 768) << QSize(819, 614) << 3650 << 5760;
    // 800 x 600: 9600 * 0.297 = 2851.2 -> 2851; 7200 * 0.625 = 4500
    QTest::newRow("800x600") << QSize(800, 600) << QSize(640, 480) << 2851 << 4500;
}

void TestSmallDialogs::schematicSizing()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(int, hMax);
    QFETCH(int, vMax);
    FakePrompts prompts;
    SchematicWindow w(prompts, nullptr, screen);
    QCOMPARE(w.windowTitle(), QString("Sorviku skeem"));
    QCOMPARE(w.size(), window);
    QCOMPARE(w.hScroll()->maximum(), hMax);
    QCOMPARE(w.vScroll()->maximum(), vMax);
    QCOMPARE(w.hScroll()->singleStep(), 150);
    QCOMPARE(w.picture()->size(), QSize(828, 783));
    QCOMPARE(w.picture()->pos(), QPoint(0, 0));
}

void TestSmallDialogs::schematicPanAndBeep()
{
    FakePrompts prompts;
    SchematicWindow w(prompts, nullptr, QSize(1024, 768));
    w.hScroll()->setValue(3000);
    QCOMPARE(w.picture()->pos(), QPoint(-200, 0));
    w.vScroll()->setValue(5760); // not rounded up: pans past the picture, no beep
    QCOMPARE(w.picture()->pos(), QPoint(-200, -384));
    QCOMPARE(prompts.beeps, 0);
    w.hScroll()->setValue(3650); // rounded up: beeps and stays
    QCOMPARE(prompts.beeps, 1);
    QCOMPARE(w.picture()->pos(), QPoint(-200, -384));
}

void TestSmallDialogs::aboutBox()
{
    AboutBox box;
    QCOMPARE(box.windowTitle(), QString("Sorvik"));
    QCOMPARE(box.size(), QSize(312, 260));
    QCOMPARE(box.findChild<QLabel*>("Label1")->text(),
             QString("E-postiga, taimeriga ja käsitsi  juhitav arvuti laiendusseade"));
    QCOMPARE(box.findChild<QLabel*>("Label2")->font().pointSizeF(), 36.0);
    QCOMPARE(box.findChild<QLabel*>("Label7")->text(), QString("ver. 2.0.1- 9"));
    QCOMPARE(box.palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(box.okButton()->isDefault());
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(box.isVisible());
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

QTEST_MAIN(TestSmallDialogs)
#include "tst_smalldialogs.moc"
