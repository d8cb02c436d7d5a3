/*
 * Drives the log viewer, the log's deletion, the schematic window and the about box through their
 * real widgets, which are looked up by object name. Log tests that need content write a file at
 * f.host.logPath(), open a LogViewer on it and compare its LogView with the bytes written. A log
 * larger than one chunk is still loading when ViewLog returns, so those tests wait for loading()
 * to turn false. Messages are read back from the shown list of the prompts object. The schematic
 * tests hand in the screen size, so the expected geometry does not depend on the machine.
 */
#include "AboutBox.h"
#include "Child.h"
#include "DialogFixture.h"
#include "EventLog.h"
#include "LogView.h"
#include "LogViewer.h"
#include "SchematicWindow.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

// QTest runs the private slots in the order declared here, and runs a slot once per row of the
// slot with the same name plus _data. A failed QCOMPARE or QVERIFY returns from the function at
// once, which ends that row but not the rest.
class TestSmallDialogs : public QObject {
    Q_OBJECT

private slots:
    void viewerWithoutLog_data();
    void viewerWithoutLog();
    void viewerShowsTheWholeLog();
    void viewerLoadsInChunks_data();
    void viewerLoadsInChunks();
    void viewerScrollBarsAndTop();
    void viewerIsReadOnly();
    void deletion();
    void schematicSizing_data();
    void schematicSizing();
    void schematicPanAndBeep();
    void schematicReachesItsEdges_data();
    void schematicReachesItsEdges();
    void aboutBox();
};

// A log of zero length must be reported like a missing one, so both rows go through the same
// checks.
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
        // Opening for writing creates the file without content; leaving the block closes it before
        // the viewer opens the same path.
        QFile file(f.host.logPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.ViewLog();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].text, QDir::toNativeSeparators(f.host.logPath()) + "\r\nLogifaili ei ole veel.");
    QVERIFY(f.prompts.shown[0].icon == Prompts::Icon::None);
    QCOMPARE(child<LogView>(&viewer, "LogText")->text(), QString());
    QVERIFY(!viewer.loading());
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
    QCOMPARE(child<LogView>(&viewer, "LogText")->text(), QString("01-18-2003; 22:30:00; Mailiseanss algas\n"
                                                                 "01-18-2003; 22:30:02; Saadeti käsk: KÕIK_ÄRA\n"
                                                                 "---------------------\n"));
    // Three lines with a line end count as four, because the last line end opens an empty fourth
    // line.
    QCOMPARE(child<LogView>(&viewer, "LogText")->lineCount(), 4);
    QVERIFY(!viewer.loading());
}

void TestSmallDialogs::viewerLoadsInChunks_data()
{
    // The log built below is over 14,000 bytes, so chunks of 1 and 7 take many reads while a
    // megabyte takes it in one. A CR and its LF that arrive in separate reads must still become
    // one line end.
    QTest::addColumn<qint64>("chunk");
    QTest::newRow("one byte at a time: every CR and LF on its own") << qint64(1);
    QTest::newRow("line ends split across chunks") << qint64(7);
    QTest::newRow("a megabyte") << qint64(1024 * 1024);
}

void TestSmallDialogs::viewerLoadsInChunks()
{
    QFETCH(qint64, chunk);
    DialogFixture f;
    QByteArray bytes;
    // The number i goes into its line, so a lost, doubled or swapped line shows in the comparison.
    // The seconds have two digits: i = 65 gives 22:30:05 and ends in _65.
    for (int i = 0; i < 300; ++i)
        bytes += encodeLogText(
            QString("01-18-2003; 22:30:%1; Saadeti käsk: KÕIK_ÄRA_%2\r\n").arg(i % 60, 2, 10, QChar('0')).arg(i));
    bytes += encodeLogText("viimane rida ilma reavahetuseta, žürii"); // a last line without a line end
    QFile file(f.host.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.setChunkSize(chunk);
    // Attached before ViewLog, because a log that fits into one chunk is finished when that call
    // returns and its signal would be missed.
    QSignalSpy loaded(&viewer, &LogViewer::loaded);
    viewer.ViewLog();
    // the first chunk is there before the window is even shown
    QCOMPARE(viewer.loading(), chunk < bytes.size());
    // The expected start is cut to the chunk: "0" for 1 byte, "01-18-2" for 7. Bytes and
    // characters can be counted alike because this part is plain ASCII.
    QVERIFY(child<LogView>(&viewer, "LogText")
                ->line(0)
                .startsWith(QString("01-18-2003; 22:30:00; Saadeti").left(int(chunk))));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.loading(), 30000);
    QCOMPARE(loaded.count(), 1);
    // Decoding the bytes in one go gives the reference, so a letter or line end damaged at a chunk
    // border makes a difference.
    QString expected = decodeLogBytes(bytes);
    expected.replace("\r\n", "\n");
    QCOMPARE(child<LogView>(&viewer, "LogText")->text(), expected);
    QCOMPARE(child<LogView>(&viewer, "LogText")->lineCount(), 301);
    QCOMPARE(child<LogView>(&viewer, "LogText")->line(300), QString("viimane rida ilma reavahetuseta, žürii"));
    QVERIFY(f.prompts.shown.isEmpty());
}

void TestSmallDialogs::viewerScrollBarsAndTop()
{
    DialogFixture f;
    const QString longLine = "01-18-2003; 22:30:02; Saadeti käsk: " + QString("ÕUNAPUU_").repeated(40);
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes += encodeLogText(i == 150 ? longLine + "\r\n" : "01-18-2003; 22:30:00; Mailiseanss algas\r\n");
    QFile file(f.host.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.setChunkSize(1000);
    viewer.ViewLog();
    // Children of a hidden window report isVisible() as false, so the bars can be checked only
    // after this.
    viewer.show();
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.loading(), 30000);
    LogView* view = child<LogView>(&viewer, "LogText");
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(view->horizontalScrollBar()->isVisible());
    QVERIFY(view->verticalScrollBar()->isVisible());
    // Chunks that arrive later must not scroll the view away from the start.
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(view->horizontalScrollBar()->value(), 0);
    // every line can be scrolled into sight, the longest one to its end
    const int rows = view->viewport()->height() / view->fontMetrics().lineSpacing();
    // The vertical bar counts lines: 200 written and the empty one after the last line end make
    // 201. The maximum plus the rows in sight must reach that, and the maximum alone may not
    // exceed it.
    QVERIFY(view->verticalScrollBar()->maximum() + rows >= 201);
    QVERIFY(view->verticalScrollBar()->maximum() <= 201);
    // The horizontal bar counts pixels. At its maximum the viewport must reach the end of
    // longLine, with at most 40 pixels to spare.
    QVERIFY(view->horizontalScrollBar()->maximum() + view->viewport()->width() >=
            view->fontMetrics().horizontalAdvance(longLine));
    QVERIFY(view->horizontalScrollBar()->maximum() + view->viewport()->width() <=
            view->fontMetrics().horizontalAdvance(longLine) + 40);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
}

void TestSmallDialogs::viewerIsReadOnly()
{
    DialogFixture f;
    const QByteArray bytes = encodeLogText("01-18-2003; 22:30:00; Mailiseanss algas\r\n"
                                           "01-18-2003; 22:30:02; Saadeti käsk: KÕIK_ÄRA\r\n"
                                           "---------------------\r\n");
    QFile file(f.host.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.ViewLog();
    viewer.show();
    QTRY_VERIFY(!viewer.loading());
    LogView* view = child<LogView>(&viewer, "LogText");
    const QString before = view->text();
    QTest::keyClicks(view, "abc");
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(view->text(), before);

    // lines can still be selected and copied
    const int h = view->fontMetrics().lineSpacing();
    // A row is h pixels high, so these clicks hit the middle of the second and the third line, and
    // Shift extends the selection. Both are at x = 20, yet the copy holds both lines in full: the
    // view selects whole lines.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, h + h / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 2 * h + h / 2));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("01-18-2003; 22:30:02; Saadeti käsk: KÕIK_ÄRA\n"
                                                           "---------------------\n"));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);

    viewer.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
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
    // A missing log is still asked about, so three calls leave three questions and nothing else.
    QCOMPARE(f.prompts.shown.size(), 3);
    LogViewer viewer(f.prompts, f.host.logPath());
    viewer.ViewLog();
    QVERIFY(f.prompts.shown.last().text.endsWith("Logifaili ei ole veel."));
}

void TestSmallDialogs::schematicSizing_data()
{
    // The window is four fifths of the screen with the fraction dropped: 819.2 gives 819. The bars
    // count twips, 15 to a pixel. In these rows a maximum is the larger of a share of the window
    // and the way to the picture's edge: at 512 pixels wide, 7680 * 0.297 = 2281 loses to 828 * 15
    // - 7680 = 4740.
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("hMax");
    QTest::addColumn<int>("vMax");
    // 1024 x 768: width 12288 twips, 12288 * 0.297 = 3649.536 -> 3650; height 9216 * 0.625 = 5760
    QTest::newRow("1024x768") << QSize(1024, 768) << QSize(819, 614) << 3650 << 5760;
    // 800 x 600: 9600 * 0.297 = 2851.2 -> 2851; 7200 * 0.625 = 4500 would stop 3 px short of the picture's
    // bottom, so the bar goes to 783 * 15 - 7200 = 4545
    QTest::newRow("800x600") << QSize(800, 600) << QSize(640, 480) << 2851 << 4545;
    // 1280 x 800 at 200 %: the design's share would not reach the relays; the bars go to the edges
    QTest::newRow("1280x800 at 200 %") << QSize(640, 400) << QSize(512, 320) << 4740 << 6945;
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
    QCOMPARE(child<QScrollBar>(&w, "HScroll1")->maximum(), hMax);
    QCOMPARE(child<QScrollBar>(&w, "VScroll1")->maximum(), vMax);
    QCOMPARE(child<QScrollBar>(&w, "HScroll1")->singleStep(), 150);
    // The picture has the same size on the three screens: it is panned, not scaled.
    QCOMPARE(child<QLabel>(&w, "Image1")->size(), QSize(828, 783));
    QCOMPARE(child<QLabel>(&w, "Image1")->pos(), QPoint(0, 0));
}

void TestSmallDialogs::schematicPanAndBeep()
{
    FakePrompts prompts;
    SchematicWindow w(prompts, nullptr, QSize(1024, 768));
    // 3000 twips / 15 = 200 pixels; the picture moves left as the bar moves right, so its position
    // is negative.
    child<QScrollBar>(&w, "HScroll1")->setValue(3000);
    QCOMPARE(child<QLabel>(&w, "Image1")->pos(), QPoint(-200, 0));
    child<QScrollBar>(&w, "VScroll1")->setValue(5760); // not rounded up: pans past the picture, no beep
    QCOMPARE(child<QLabel>(&w, "Image1")->pos(), QPoint(-200, -384));
    QCOMPARE(prompts.beeps, 0);
    // The unrounded limit is 3649.536, so 3650 lies above it and is refused, although it is the
    // bar's own maximum.
    child<QScrollBar>(&w, "HScroll1")->setValue(3650); // rounded up: beeps and stays
    QCOMPARE(prompts.beeps, 1);
    QCOMPARE(child<QLabel>(&w, "Image1")->pos(), QPoint(-200, -384));
}

// Whatever the screen, End on both bars brings the picture's far corner (the relays and sockets) into view,
// and the arrow keys and the wheel move it as the bars do.
void TestSmallDialogs::schematicReachesItsEdges_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("800x600") << QSize(800, 600);
    QTest::newRow("1280x800 at 200 %") << QSize(640, 400);
}

void TestSmallDialogs::schematicReachesItsEdges()
{
    QFETCH(QSize, screen);
    FakePrompts prompts;
    SchematicWindow w(prompts, nullptr, screen);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* picture = child<QLabel>(&w, "Image1");
    // An arrow key moves one single step, 150 twips or 10 pixels. Home and End act on the vertical
    // position alone: x stays at -10 below.
    QTest::keyClick(&w, Qt::Key_Down);
    QCOMPARE(picture->pos(), QPoint(0, -10));
    QTest::keyClick(&w, Qt::Key_Right);
    QCOMPARE(picture->pos(), QPoint(-10, -10));
    QTest::keyClick(&w, Qt::Key_Home);
    QCOMPARE(picture->pos(), QPoint(-10, 0));
    QTest::keyClick(&w, Qt::Key_End);
    QTest::keyClick(&w, Qt::Key_Right); // past the end it stays
    // 100 presses ask for 1000 pixels, and the longest way is 4740 / 15 = 316, so the right end is
    // reached in the three rows.
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(&w, Qt::Key_Right);
    QTest::keyClick(&w, Qt::Key_End);
    QVERIFY2(picture->x() + 828 <= w.width(), qPrintable(QString::number(picture->x())));
    QVERIFY2(picture->y() + 783 <= w.height(), qPrintable(QString::number(picture->y())));
    // Going to the end by key must not beep, even at 1024x768, where setting the bar to its
    // rounded maximum does.
    QCOMPARE(prompts.beeps, 0);
    // the wheel: a notch up is three steps back
    const int y = picture->y();
    // An angle delta of 120 is one notch. It is sent with the picture at its far corner, where
    // there is room to go back 30 pixels.
    QWheelEvent wheel(QPointF(50, 50), w.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &wheel);
    QCOMPARE(picture->y(), y + 30);
    // The same vertical notch with Shift held must move the picture sideways.
    QWheelEvent sideways(QPointF(50, 50), w.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ShiftModifier, Qt::NoScrollPhase, false);
    const int x = picture->x();
    QApplication::sendEvent(&w, &sideways);
    QCOMPARE(picture->x(), x + 30);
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
    QVERIFY(child<QPushButton>(&box, "ComOK")->isDefault());
    box.show();
    // Return reaches ComOK because it is the default button, so this depends on the check of
    // isDefault() above.
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
    // Escape closes it too
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Rejected));
}

// The class has Q_OBJECT in a .cpp file, so its moc output must be included after it; without that
// include the test does not link.
QTEST_MAIN(TestSmallDialogs)
#include "tst_smalldialogs.moc"
