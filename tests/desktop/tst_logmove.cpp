// The log moved from the doubled folder of earlier versions; whatever fails, no entry is lost.
#include "EventLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Checks where the two paths lie, then calls moveLogFile() on files in a temporary folder and
// compares the bytes before and after. The move must end with one log at the new place, or fail
// and leave the old one as it was.
class TestLogMove : public QObject {
    Q_OBJECT

private slots:
    void defaultPlaces();
    void move_data();
    void move();
    void blockedTargetKeepsTheOld();
};

// Makes the folders on the way; true only when every byte was taken.
static bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The marker tells a file that is not there from an empty one, which a bare empty array could not.
static QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void TestLogMove::defaultPlaces()
{
    QTemporaryDir dir;
    // Qt takes the data folder from this variable, so the paths can be compared without touching
    // the user's own files.
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    QCOMPARE(EventLog::defaultPath(), dir.filePath("Sorvik/sorvik.log"));
    QCOMPARE(EventLog::oldDefaultPath(), dir.filePath("Sorvik/Sorvik/sorvik.log"));
}

void TestLogMove::move_data()
{
    QTest::addColumn<QByteArray>("old"); // "<missing>": no file
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray a = "01-18-2003; 22:30:00; Mailiseanss algas\r\n";
    const QByteArray b = "01-19-2003; 22:30:00; Mailiseanss algas\r\n";
    QTest::newRow("old only") << a << QByteArray("<missing>") << a;
    // Old holds b, the new place a, and a + b comes out: the old text is appended.
    QTest::newRow("both") << b << a << a + b;
    QTest::newRow("empty old") << QByteArray() << a << a;
    QTest::newRow("neither") << QByteArray("<missing>") << QByteArray("<missing>") << QByteArray("<missing>");
    QTest::newRow("new only") << QByteArray("<missing>") << a << a;
}

void TestLogMove::move()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString from = dir.filePath("Sorvik/Sorvik/sorvik.log");
    const QString to = dir.filePath("Sorvik/sorvik.log");
    if (old != "<missing>")
        QVERIFY(writeFile(from, old));
    if (current != "<missing>")
        QVERIFY(writeFile(to, current));
    // Having nothing to move counts as success too, as in the rows without an old file.
    QVERIFY(moveLogFile(from, to));
    QCOMPARE(readFile(to), expected);
    QVERIFY(!QFileInfo::exists(from));
    QVERIFY(!QFileInfo::exists(dir.filePath("Sorvik/Sorvik")));
    QVERIFY(moveLogFile(from, to)); // once only: a second start changes nothing
    QCOMPARE(readFile(to), expected);
}

void TestLogMove::blockedTargetKeepsTheOld()
{
    QTemporaryDir dir;
    const QString from = dir.filePath("Sorvik/Sorvik/sorvik.log");
    const QString to = dir.filePath("Sorvik/sorvik.log");
    const QByteArray a = "01-18-2003; 22:30:00; Mailiseanss algas\r\n";
    QVERIFY(writeFile(from, a));
    QVERIFY(QDir().mkpath(to)); // a folder where the log should go
    // The failure is reported, and the old file must still hold all its bytes.
    QVERIFY(!moveLogFile(from, to));
    QCOMPARE(readFile(from), a);
}

QTEST_GUILESS_MAIN(TestLogMove)
#include "tst_logmove.moc"
