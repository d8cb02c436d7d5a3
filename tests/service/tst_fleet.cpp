// Many sorvikd processes side by side, each with its own store, pty and box model: what the harness
// promises before anything is shared between them. Each box hears only its own program, the stores are
// apart, and no process outlives the test, not even a test that is killed.
#include "SorvikdFleet.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

SorvikdFleet makeFleet(int count) { return SorvikdFleet(count, SORVIKD_EXE, SORVIK_PTYLINES); }

// A process that has ended: gone, or a zombie nobody has reaped yet.
bool hasEnded(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

bool allEnd(const QList<qint64>& pids, int timeoutMs = 5000)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        bool all = true;
        for (qint64 pid : pids)
            all = all && hasEnded(pid);
        if (all)
            return true;
        if (waited.elapsed() >= timeoutMs)
            return false;
        QTest::qWait(20);
    }
}

// The holder's part: a fleet started in this process, its pids on stdout, then nothing until killed.
int hold(int count)
{
    SorvikdFleet fleet = makeFleet(count);
    if (!fleet.startAll())
        return 1;
    for (qint64 pid : fleet.pids())
        std::printf("%lld\n", static_cast<long long>(pid));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

class TestFleet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachBoxHearsOnlyItsProgram_data();
    void eachBoxHearsOnlyItsProgram();
    void storesAreApartWithTheSameDefaults();
    void noProcessOutlivesTheHarness_data();
    void noProcessOutlivesTheHarness();
};

void TestFleet::eachBoxHearsOnlyItsProgram_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("five") << 5;
}

// Instance i switches outputs i+1 and 8-i on: a box that heard another program would show its outputs.
void TestFleet::eachBoxHearsOnlyItsProgram()
{
    QFETCH(int, count);
    SorvikdFleet fleet = makeFleet(count);
    QVERIFY(fleet.isValid());
    QVERIFY(fleet.startAll());
    const auto pattern = [](int i) { return std::uint8_t((1u << i) | (1u << (7 - i))); };
    for (int i = 0; i < count; ++i) {
        QCOMPARE(fleet[i].request({"--on", QString::number(i + 1)}).first, 0);
        QCOMPARE(fleet[i].request({"--on", QString::number(8 - i)}).first, 0);
    }
    for (int i = 0; i < count; ++i)
        QVERIFY2(fleet[i].relaysBecome(pattern(i)), qPrintable(QString::number(fleet[i].relays(), 2)));
    QVERIFY(fleet.stopAll());
    for (int i = 0; i < count; ++i) {
        QCOMPARE(fleet[i].relays(), pattern(i));
        // each switched relay changed once, and no other changed at all
        for (int k = 1; k <= 8; ++k) {
            const int on = (pattern(i) >> (k - 1)) & 1;
            QCOMPARE(fleet[i].relayChanges(k), on);
            QCOMPARE(fleet[i].stored(QString::fromUtf8("Väljundid/Väljundid %1").arg(k)), QString::number(on));
        }
    }
}

void TestFleet::storesAreApartWithTheSameDefaults()
{
    SorvikdFleet fleet = makeFleet(3);
    QVERIFY(fleet.startAll());
    QVERIFY(fleet.stopAll());
    QSet<QString> stores, ports;
    for (int i = 0; i < fleet.size(); ++i) {
        stores << fleet[i].storePath();
        ports << fleet[i].stored("Pordid/Com1");
        QCOMPARE(fleet[i].stored("Pordid/Com1"), fleet[i].ptyPath());
        for (int n = 2; n <= 4; ++n)
            QVERIFY(!QFile::exists(fleet[i].stored(QStringLiteral("Pordid/Com%1").arg(n))));
        // every first run completed its store with the same defaults
        QCOMPARE(fleet[i].stored(QString::fromUtf8("KlahviNimi/KlahviNimi 1")).trimmed(),
                 fleet[0].stored(QString::fromUtf8("KlahviNimi/KlahviNimi 1")).trimmed());
        QCOMPARE(fleet[i].stored(QString::fromUtf8("Seaded/Järjestikport")), "1");
        QVERIFY(!QFile::exists(fleet[i].path("config/Sorvik"))); // --store: the user's store untouched
    }
    QCOMPARE(stores.size(), 3);
    QCOMPARE(ports.size(), 3);
}

void TestFleet::noProcessOutlivesTheHarness_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("harness destroyed") << false;
    QTest::newRow("test process killed") << true;
}

void TestFleet::noProcessOutlivesTheHarness()
{
    QFETCH(bool, killed);
    constexpr int count = 3;
    QList<qint64> pids;
    if (!killed) {
        SorvikdFleet fleet = makeFleet(count);
        QVERIFY(fleet.startAll());
        pids = fleet.pids();
        for (qint64 pid : pids)
            QVERIFY(!hasEnded(pid));
    } else {
        // the holder's homes outlive it (no destructor runs): they go with this folder
        QTemporaryDir holderTemp;
        QProcessEnvironment holderEnv = QProcessEnvironment::systemEnvironment();
        holderEnv.insert("TMPDIR", holderTemp.path());
        QProcess holder;
        holder.setProcessEnvironment(holderEnv);
        holder.start(QCoreApplication::applicationFilePath(), {"--hold", QString::number(count)});
        QVERIFY(holder.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        while (out.count('\n') < count && waited.elapsed() < 30000 && holder.state() == QProcess::Running) {
            holder.waitForReadyRead(100);
            out += holder.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty())
                pids << line.toLongLong();
        QCOMPARE(pids.size(), count);
        for (qint64 pid : pids)
            QVERIFY(!hasEnded(pid));
        holder.kill(); // SIGKILL: no destructor runs in the holder
        QVERIFY(holder.waitForFinished());
    }
    QVERIFY(allEnd(pids));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return hold(std::atoi(argv[2]));
    TestFleet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fleet.moc"
