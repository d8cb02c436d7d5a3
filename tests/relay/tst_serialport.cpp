// The real serial layer (QSerialPort under SerialModemLines) on pseudo-terminals. PtyLines gives the pty
// a UART's modem lines, raised at open as Linux raises them, and records what happened on the wire; a
// box simulator fed with that record shows what the relays would do.
#include "BoxSimulator.h"
#include "MemoryStore.h"
#include "PortMap.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "RelayDriver.h"
#include "SerialModemLines.h"
#include "StoreLayout.h"
#include "WireBox.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The box at the end of the wire.
struct WireBox {
    BoxSimulator box;
    QByteArray sent;

    WireBox()
    {
        box.setLinesAtOpen(BoxSimulator::LinesAtOpen::Untouched); // the record holds the OS's raise itself
        box.setPortNumber(1);
    }
    void replay()
    {
        PtyLineEvent events[4096];
        size_t n;
        while ((n = ptyLinesTake(events, 4096)) > 0) {
            for (size_t i = 0; i < n; ++i) {
                const PtyLineEvent& e = events[i];
                if (e.what == PtyLineTx)
                    sent.append(char(e.value));
                playOnBox(box, e);
            }
        }
    }
};

void setStates(OutputTable& t, const QList<int>& states)
{
    for (int n = 1; n <= 8; ++n)
        t.OutputState[n] = states[n - 1];
}

// A driver on the real serial layer, "Com1" pinned to a pty (or to the given device).
struct PtyLink {
    PseudoTerminal pty;
    MemoryStore store;
    PortMap map{store};
    SerialModemLines lines{map};
    OutputTable t;
    RelayDriver driver{lines, t};
    WireBox wire;

    explicit PtyLink(const QString& device = {})
    {
        store.set(Sections::Ports, "Com1", device.isEmpty() ? pty.slavePath() : device);
        lines.setPortNumber(1);
    }
};

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    void init();
    void naturalOrder_data();
    void naturalOrder();
    void pinnedPorts_data();
    void pinnedPorts();
    void lineSettings();
    void framesOnTheWire_data();
    void framesOnTheWire();
    void portStaysOpenBetweenFrames();
    void framesInARowOnTheWire();
    void callsOfAFrame();
    void drainBeforeClose();
    void stuckPortAbandonsTheFrame();
    void reopenAfterTheOtherEndComesBack();
    void heldByAnotherProgram();
    void noPermissionNamesTheGroup();

private:
    MemoryStore m_store;
};

void TestSerialPort::init()
{
    m_store = MemoryStore();
    ptyLinesRecord(0);
    ptyLinesRecord(1);
}

void TestSerialPort::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("2 before 10") << "/dev/ttyS2"
                                 << "/dev/ttyS10" << true;
    QTest::newRow("10 after 9") << "/dev/ttyS10"
                                << "/dev/ttyS9" << false;
    QTest::newRow("same") << "/dev/ttyS1"
                          << "/dev/ttyS1" << false;
    QTest::newRow("text first") << "/dev/ttyACM0"
                                << "/dev/ttyS0" << true;
    QTest::newRow("USB 3 before USB 12") << "/dev/ttyUSB3"
                                         << "/dev/ttyUSB12" << true;
    QTest::newRow("prefix first") << "/dev/ttyS"
                                  << "/dev/ttyS0" << true;
}

void TestSerialPort::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(naturalLess(a, b), less);
}

void TestSerialPort::pinnedPorts_data()
{
    QTest::addColumn<QString>("mapping"); // "pty" for the pseudo-terminal
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error");
    QTest::newRow("Com3 pinned to the pty") << "pty" << true << "";
    QTest::newRow("Com3 pinned to the pty, blanks around") << " pty " << true << "";
    QTest::newRow("Com3 pinned to a missing device") << "/dev/sorvik-missing" << false << "seadet ei ole";
}

void TestSerialPort::pinnedPorts()
{
    QFETCH(QString, mapping);
    QFETCH(bool, opens);
    QFETCH(QString, error);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QString device = mapping.trimmed() == "pty" ? QString(mapping).replace("pty", pty.slavePath()) : mapping;
    m_store.set(Sections::Ports, "Com3", device);
    PortMap map(m_store);
    QCOMPARE(map.devicePath(3), device.trimmed());
    SerialModemLines lines(map);
    lines.setPortNumber(3);
    QCOMPARE(lines.open(), opens);
    QCOMPARE(lines.deviceName(), device.trimmed());
    QCOMPARE(lines.errorText(), error);
    QCOMPARE(lines.isOpen(), opens);
}

void TestSerialPort::lineSettings()
{
    PtyLink link;
    PseudoTerminal& pty = link.pty;
    SerialModemLines& lines = link.lines;
    QVERIFY(lines.open());
    termios tio{};
    QVERIFY(pty.lineSettings(tio));
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(cfgetispeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
    QVERIFY(tio.c_cflag & CLOCAL); // the box has no carrier line
}

// Each frame on a fresh open after all relays were on: the OS raises DTR and RTS at open.
void TestSerialPort::framesOnTheWire_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("relays");
    QTest::newRow("all off") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << 0x00;
    QTest::newRow("outputs 2 and 5") << QList<int>{0, 1, 0, 0, 1, 0, 0, 0} << 0x12;
    QTest::newRow("only output 8") << QList<int>{0, 0, 0, 0, 0, 0, 0, 1} << 0x80;
    QTest::newRow("only output 1") << QList<int>{1, 0, 0, 0, 0, 0, 0, 0} << 0x01;
}

void TestSerialPort::framesOnTheWire()
{
    QFETCH(QList<int>, states);
    QFETCH(int, relays);
    PtyLink link;
    setStates(link.t, {1, 1, 1, 1, 1, 1, 1, 1});
    link.driver.SendRelayFrame();
    link.driver.release();
    setStates(link.t, states);
    link.driver.SendRelayFrame();
    QVERIFY(link.driver.status().working);
    QCOMPARE(link.pty.read(), QByteArray("aa")); // the latch character, once per frame
    link.wire.replay();
    QCOMPARE(link.wire.box.opens, 2);
    QCOMPARE(int(link.wire.box.relays()), relays);
}

void TestSerialPort::portStaysOpenBetweenFrames()
{
    PtyLink link;
    for (int frame = 0; frame < 20; ++frame) {
        setStates(link.t, {frame % 2, 0, 0, 0, 0, 0, 0, 1});
        link.driver.SendRelayFrame();
    }
    QCOMPARE(link.pty.read(), QByteArray(20, 'a'));
    link.wire.replay();
    QCOMPARE(link.wire.box.opens, 1);
    QCOMPARE(link.wire.box.closes, 0);
    QCOMPARE(link.wire.box.latches, 20);
    QCOMPARE(int(link.wire.box.relays()), 0x81);
    // another program cannot take the port while this one holds it
    const int other = ::open(QFile::encodeName(link.pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        QCOMPARE(errno, EBUSY);
    } else { // root passes TIOCEXCL; it is set all the same
        int exclusive = 0;
        QVERIFY(::ioctl(other, TIOCGEXCL, &exclusive) == 0);
        QVERIFY(exclusive != 0);
        ::close(other);
    }
}

// On one open port, each frame after another whose bits differ anywhere: the box at the end of the
// wire latches each one as it is, though DTR moves only where a bit changes.
void TestSerialPort::framesInARowOnTheWire()
{
    PtyLink link;
    QList<int> frames;
    for (int frame = 0; frame < 256; ++frame)
        frames << frame << (frame * 37 + 11) % 256 << 255 - frame;
    for (int frame : frames) {
        for (int n = 1; n <= 8; ++n)
            link.t.OutputState[n] = (frame >> (n - 1)) & 1;
        link.driver.SendRelayFrame();
        link.wire.replay();
        QCOMPARE(int(link.wire.box.relays()), frame);
    }
    QCOMPARE(link.pty.read(), QByteArray(frames.size(), 'a'));
    QCOMPARE(link.wire.box.opens, 1);
    QCOMPARE(link.wire.box.latches, frames.size());
}

// What a frame asks of the kernel on a pty: a line change per clock edge and per change of DTR, the
// latch, and one look at the output queue. The pty refuses TIOCSERGETLSR; it is asked once per open.
void TestSerialPort::callsOfAFrame()
{
    PtyLink link;
    ptyLinesResetIoctls();
    const auto lineCalls = [] { return ptyLinesIoctls(TIOCMBIS) + ptyLinesIoctls(TIOCMBIC); };
    for (int frame = 0; frame < 10; ++frame)
        link.driver.SendRelayFrame();
    QCOMPARE(link.pty.read(), QByteArray(10, 'a'));
    QCOMPARE(lineCalls(), size_t(2 + 10 * 16));
    QCOMPARE(ptyLinesIoctls(TIOCOUTQ), size_t(10));
    QCOMPARE(ptyLinesIoctls(TIOCSERGETLSR), size_t(1));
    QCOMPARE(ptyLinesIoctls(TIOCMGET) + ptyLinesIoctls(TIOCMSET), size_t(0));
    // output 8 on: DTR up for the first clock and down for the second
    link.t.OutputState[8] = 1;
    link.driver.SendRelayFrame();
    QCOMPARE(lineCalls(), size_t(2 + 11 * 16 + 2));
    // another open asks the device again
    link.driver.release();
    ptyLinesResetIoctls();
    link.driver.SendRelayFrame();
    QCOMPARE(ptyLinesIoctls(TIOCSERGETLSR), size_t(1));
    QCOMPARE(link.pty.read(), QByteArray(2, 'a'));
    link.wire.replay();
    QCOMPARE(int(link.wire.box.relays()), 0x80);
}

void TestSerialPort::drainBeforeClose()
{
    PtyLink link;
    PseudoTerminal& pty = link.pty;
    SerialModemLines& lines = link.lines;
    QVERIFY(lines.open());
    QVERIFY(lines.write("a"));
    QVERIFY(lines.close());
    QVERIFY(!lines.isOpen());
    QCOMPARE(pty.read(), QByteArray("a"));
}

// A tty whose output is stopped takes no more characters: the latch waits, the frame after it is
// abandoned without touching the lines and the character dropped, and frames go through once it can send.
void TestSerialPort::stuckPortAbandonsTheFrame()
{
    PtyLink link;
    // opened before the program opens it, so that its exclusive mode does not shut this one out
    const int control = ::open(QFile::encodeName(link.pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(control >= 0);
    link.driver.SendRelayFrame();
    QCOMPARE(link.pty.read(), QByteArray("a"));
    QVERIFY(::tcflow(control, TCOOFF) == 0);
    setStates(link.t, {0, 1, 0, 0, 0, 0, 0, 0});
    link.driver.SendRelayFrame();
    QVERIFY2(link.driver.status().working, qPrintable(link.driver.status().problem)); // not decided yet
    link.wire.replay();
    const int changes = link.wire.box.lineChanges;
    link.driver.SendRelayFrame();
    QVERIFY(!link.driver.status().working);
    QCOMPARE(link.driver.status().problem, QString("port ei saada: lukustusmärk ei läinud ühe takti jooksul välja"));
    QVERIFY(link.lines.isOpen());
    link.wire.replay();
    QCOMPARE(link.wire.box.lineChanges, changes);
    QVERIFY(::tcflow(control, TCOON) == 0);
    QCOMPARE(link.pty.read(100), QByteArray()); // the stuck character was discarded, not sent late
    setStates(link.t, {0, 0, 1, 0, 0, 0, 0, 0});
    link.driver.SendRelayFrame();
    QVERIFY(link.driver.status().working);
    QCOMPARE(link.pty.read(), QByteArray("a"));
    link.wire.replay();
    QCOMPARE(int(link.wire.box.relays()), 0x04);
    ::close(control);
}

// "Com1" names a link that follows the adapter; the adapter goes away and comes back as another device.
void TestSerialPort::reopenAfterTheOtherEndComesBack()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("relay-box");
    auto first = std::make_unique<PseudoTerminal>();
    QVERIFY(QFile::link(first->slavePath(), link));
    m_store.set(Sections::Ports, "Com1", link);
    PortMap map(m_store);
    SerialModemLines lines(map);
    lines.setPortNumber(1);
    OutputTable t;
    QList<LinkStatus> reports;
    RelayDriver driver(lines, t, [&](const LinkStatus& s) { reports << s; });
    driver.SendRelayFrame();
    QCOMPARE(first->read(), QByteArray("a"));

    first.reset(); // the other end goes away
    for (int tick = 0; tick < 5; ++tick)
        driver.SendRelayFrame();
    QVERIFY(!driver.status().working);
    QVERIFY(!lines.isOpen());
    QCOMPARE(driver.status().device, link);
    QCOMPARE(reports.size(), 2); // the lines failed, then the device was gone
    QVERIFY(!reports[0].working);

    PseudoTerminal second;
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    setStates(t, {0, 0, 0, 0, 0, 0, 1, 0});
    driver.SendRelayFrame(); // the first tick after it is back
    QVERIFY(driver.status().working);
    QCOMPARE(second.read(), QByteArray("a"));
    QCOMPARE(reports.size(), 3);
    QVERIFY(reports[2].working);
}

// Another program holds the port (its lock file names a live process): busy, not a permission problem.
void TestSerialPort::heldByAnotherProgram()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    m_store.set(Sections::Ports, "Com1", pty.slavePath());
    PortMap map(m_store);
    SerialModemLines holder(map);
    holder.setPortNumber(1);
    QVERIFY(holder.open());
    SerialModemLines lines(map);
    lines.setPortNumber(1);
    QVERIFY(!lines.open());
    QCOMPARE(lines.errorText(), QString("port on hõivatud (teine programm kasutab seda)"));
}

// A user outside the device's group is told which group and how to join it. Root opens every device, so
// the program is tried as "nobody" on a device of group dialout, mode 0660, as udev makes serial ports.
void TestSerialPort::noPermissionNamesTheGroup()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the probe as another user");
    const struct group* dialout = ::getgrnam("dialout");
    QVERIFY(dialout);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QByteArray slave = QFile::encodeName(pty.slavePath());
    QVERIFY(::chown(slave.constData(), 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(slave.constData(), 0660) == 0);
    // the probe is run from a folder that nobody may enter
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString probe = dir.filePath("port_probe");
    QVERIFY(QFile::copy(PORT_PROBE, probe));
    QProcess run;
    run.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", probe, pty.slavePath()});
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()),
             QString("puudub ligipääsuõigus: kasutaja nobody ei ole grupis \"dialout\"; lisa ta sinna käsuga "
                     "\"sudo usermod -aG dialout nobody\" ning logi välja ja uuesti sisse"));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
