/*
 * Drives a QSettingsStore against real files in a temporary directory and checks both what reads
 * return and what reaches the disk. Tests write through the store, let the changes out by flush(),
 * commit(), a turn of the event loop or the end of the store's life, and then look through a
 * second store, a plain QSettings, stat() or the raw bytes. All tests share one directory and are
 * kept apart only by their file names. The later ones start from damaged fixtures, kill a separate
 * writer process or fill a small file system to see what survives.
 */
#include "CompleteSettings.h"
#include "ProgramTestAccess.h"
#include "QSettingsStore.h"
#include "StoreFileRun.h"
#include "StoreLayout.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

class TestQSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void valuesSurviveReopen();
    void deleteSection();
    void deletedSectionReadsDefaultsAtOnce();
    void keysAndRemovedKeys();
    void unchangedRewriteWritesNothing();
    void unchangedWriteOpensNoFile();
    void changedRewriteReachesDisk();
    void fileIsOwnerOnly();
    void garbageFileStartsWithDefaults();
    void unreadableStoreStartsWithDefaults();
    void killedWriterLeavesWholeSections();
    // Qt Test calls the function ending in _data first and then runs the one without that ending
    // once for each row it added, so the two names must stay a pair.
    void malformedKeysKeepTheRest_data();
    void malformedKeysKeepTheRest();
    void damagedStoreRunsTwice_data();
    void damagedStoreRunsTwice();
    void commitOnAFullDisk();

private:
    // Lives as long as the test object, so files outlast the test that made them. A test that uses
    // one name for several rows has to remove the old file first.
    QTemporaryDir m_dir;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

void TestQSettingsStore::valuesSurviveReopen()
{
    const QString file = path("reopen.ini");
    {
        // The block ends this store before the second one opens the file. There is no flush() on
        // purpose: the end of the store must be enough to save the values.
        QSettingsStore store(file);
        QVERIFY(store.write("Väljaajad", "Väljaaeg 1", "21.12.2003 07:05:00"));
        // The trailing blanks belong to the value and must come back, as must the letter outside
        // ASCII.
        QVERIFY(store.write("KlahviNimi", "KlahviNimi 1", "Pump õues   "));
        QVERIFY(store.write("Seaded", "PrefAdrText", ""));
        QCOMPARE(store.read("KlahviNimi", "KlahviNimi 1"), QString("Pump õues   "));
    }
    QSettingsStore store(file);
    QCOMPARE(store.read("Väljaajad", "Väljaaeg 1"), QString("21.12.2003 07:05:00"));
    QCOMPARE(store.read("KlahviNimi", "KlahviNimi 1"), QString("Pump õues   "));
    // A key stored with an empty value counts as present, so the default is not used; the next
    // line shows the default for a key that was never written.
    QCOMPARE(store.read("Seaded", "PrefAdrText", "default"), QString(""));
    QCOMPARE(store.read("Seaded", "Missing", "default"), QString("default"));
    QCOMPARE(store.read("Nope", "Missing"), QString());
}

void TestQSettingsStore::deleteSection()
{
    QSettingsStore store(path("delete.ini"));
    QVERIFY(!store.deleteSection("Mode"));
    // Nothing is flushed before the deletion, so the section must already count as existing right
    // after the write.
    store.write("Mode", "Mode 1", "1");
    QVERIFY(store.deleteSection("Mode"));
    QVERIFY(!store.deleteSection("Mode")); // already gone within the same event
    store.flush();
    QVERIFY(!store.deleteSection("Mode"));
    QSettingsStore reopened(path("delete.ini"));
    QCOMPARE(reopened.read("Mode", "Mode 1", "none"), QString("none"));
}

void TestQSettingsStore::keysAndRemovedKeys()
{
    const QString file = path("keys.ini");
    QSettingsStore store(file);
    store.write("Postipäevik abc", "11", "2");
    store.write("Postipäevik abc", "12", "-1");
    store.write("Postipäevik abc", "13", "1");
    QVERIFY(store.commit());
    QVERIFY(store.removeKey("Postipäevik abc", "11"));
    // a deleted section's keys are gone at once, and one written again is back
    store.deleteSection("Postipäevik abc");
    store.write("Postipäevik abc", "13", "1");
    // Key 12 was still there before the deletion and key 13 was written again after it, so 13
    // alone may be listed.
    QCOMPARE(store.keys("Postipäevik abc"), QStringList{"13"});
    QVERIFY(store.removeKey("Postipäevik abc", "13"));
    // Removing a key that is not there succeeds, while a key with a slash is refused: QSettings
    // uses the slash to separate groups from keys.
    QVERIFY(store.removeKey("Postipäevik abc", "99"));
    QVERIFY(!store.removeKey("Postipäevik abc", "a/b"));
    store.write("Postipäevik abc", "14", "3");
    QVERIFY(store.commit());
    QSettingsStore reopened(file);
    QCOMPARE(reopened.keys("Postipäevik abc"), QStringList{"14"});
    QCOMPARE(reopened.keys("Muu"), QStringList{});
}

void TestQSettingsStore::deletedSectionReadsDefaultsAtOnce()
{
    QSettingsStore store(path("pending.ini"));
    for (int n = 1; n <= 8; ++n)
        store.write("Juhtimine", numberedKey("Juhtimine", n), "1");
    // Puts all eight keys into the file, so the deletion below has to hide values that were
    // already saved, not just unsaved ones.
    store.flush();
    store.deleteSection("Juhtimine");
    store.write("Juhtimine", "Juhtimine 1", "1");
    QCOMPARE(store.read("Juhtimine", "Juhtimine 1"), QString("1"));
    QCOMPARE(store.read("Juhtimine", "Juhtimine 2", "gone"), QString("gone"));
    store.flush();
    QSettings raw(path("pending.ini"), QSettings::IniFormat);
    raw.beginGroup("Juhtimine");
    // Of the eight saved keys, only the one written again after the deletion may be left in the
    // file.
    QCOMPARE(raw.childKeys().size(), 1);
}

void TestQSettingsStore::unchangedRewriteWritesNothing()
{
    const QString file = path("unchanged.ini");
    QSettingsStore store(file);
    OutputTable t;
    // Outputs count from 1 and index 0 is a filler, so outputs 1, 3 and 8 are on here.
    t.OutputState = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    SaveOutputStates(store, t);
    store.flush();
    const QDateTime before = QFileInfo(file).lastModified();
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    // A save that puts a new file in place of the old one gives it another inode, which can reveal
    // a rewrite even when the time stamp looks the same.
    const auto inodeBefore = st.st_ino;
    // Lets the clock move on, so that a rewrite would get a later time stamp than the one noted
    // above.
    QTest::qWait(20);
    for (int i = 0; i < 50; ++i) {
        SaveOutputStates(store, t);
        // Gives a write that was put off to the event loop its chance to run in every round;
        // without this the loop would prove less.
        QCoreApplication::processEvents();
    }
    store.flush();
    QCOMPARE(QFileInfo(file).lastModified(), before);
    ::stat(QFile::encodeName(file).constData(), &st);
    QCOMPARE(st.st_ino, inodeBefore); // not replaced either
    QCOMPARE(store.read("Väljundid", "Väljundid 8"), QString("1"));
}

void TestQSettingsStore::unchangedWriteOpensNoFile()
{
    const QString file = path("noopen.ini");
    QSettingsStore store(file);
    OutputTable t;
    t.OutputState = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    SaveOutputStates(store, t);
    store.write("Seaded", "MailEnabled", "0");
    store.flush();
    // Non-blocking, so that read() below returns -1 at once when no event is waiting instead of
    // hanging the test.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // Added after the flush, so the opens of the first save are not counted. IN_OPEN also reports
    // opening for reading, which makes this stricter than comparing time stamps.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(file).constData(), IN_OPEN) >= 0);
    for (int i = 0; i < 50; ++i) {
        SaveOutputStates(store, t);
        QVERIFY(store.write("Seaded", "MailEnabled", "0"));
        QCoreApplication::processEvents();
    }
    // read() fills the buffer with inotify_event structures, hence the alignment.
    alignas(inotify_event) char events[4096];
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1)); // no open at all
    // a write that changes something still reports whether the file can take it
    QVERIFY(store.write("Seaded", "MailEnabled", "1"));
    ::close(watch);
}

void TestQSettingsStore::changedRewriteReachesDisk()
{
    const QString file = path("changed.ini");
    QSettingsStore store(file);
    OutputTable t;
    SaveOutputStates(store, t);
    QCoreApplication::processEvents();
    t.OutputState[5] = 1;
    SaveOutputStates(store, t);
    QCoreApplication::processEvents(); // the event loop, not an explicit flush, writes the file
    // Retries while the event loop keeps running, and builds a new QSettings for each try.
    QTRY_COMPARE(QSettings(file, QSettings::IniFormat).value(QString("Väljundid/Väljundid 5")).toString(),
                 QString("1"));
    QSettings raw(file, QSettings::IniFormat);
    raw.beginGroup("Väljundid");
    // The second save changed only output 5; the other seven keys must still be in the section.
    QCOMPARE(raw.childKeys().size(), 8);
}

void TestQSettingsStore::fileIsOwnerOnly()
{
    const QString file = path("perm.ini");
    {
        QSettingsStore store(file);
        store.write("Seaded", "Subjekt", "kaspurint");
        store.flush();
        // A second, different value forces a second save, so the mode is checked after the file
        // has been rewritten and not only after it was created.
        store.write("Seaded", "Subjekt", "muu");
        store.flush();
    }
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

void TestQSettingsStore::garbageFileStartsWithDefaults()
{
    const QString file = path("garbage.ini");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray junk(4096, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char(QRandomGenerator::global()->bounded(256));
    // The fixed head has an unclosed section name, a line without a key and bytes that are not
    // UTF-8, so those cases occur in every run whatever the random bytes turn out to be.
    f.write("[Seaded\n=====\n\xff\xfe");
    // Goes through the QByteArray overload, which writes all 4096 bytes; a plain char pointer
    // would end at the first zero byte.
    f.write(junk);
    f.close();
    QSettingsStore store(file);
    QCOMPARE(store.read("Seaded", "MailEnabled", "0"), QString("0"));
    store.write("Seaded", "Logi", "1");
    QCOMPARE(store.read("Seaded", "Logi"), QString("1"));
}

void TestQSettingsStore::unreadableStoreStartsWithDefaults()
{
    // a folder where the file should be: neither readable nor writable as a file, even for root
    const QString file = path("folder.ini");
    QVERIFY(QDir().mkpath(file));
    QSettingsStore store(file);
    QCOMPARE(store.read("Väljundid", "Väljundid 1", "0"), QString("0"));
    // The result is not checked, because the value cannot get to disk. What counts is that the
    // program goes on and the folder is left in place.
    store.write("Väljundid", "Väljundid 1", "1");
    store.flush();
    QVERIFY(QFileInfo(file).isDir());
}

void TestQSettingsStore::killedWriterLeavesWholeSections()
{
    for (int run = 0; run < 30; ++run) {
        const QString file = m_dir.filePath(QStringLiteral("kill%1.ini").arg(run));
        QProcess writer;
        writer.start(QStringLiteral(STORE_WRITER), {file});
        QVERIFY(writer.waitForStarted());
        // Waits 40 to 159 ms, so that over the 30 runs the kill hits the writer at different
        // points of its work.
        QTest::qWait(40 + QRandomGenerator::global()->bounded(120));
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The writer must be gone before the file is read, or it could still change under the
        // checks.
        QVERIFY(writer.waitForFinished());

        QSettings raw(file, QSettings::IniFormat);
        QCOMPARE(raw.status(), QSettings::NoError);
        if (raw.childGroups().isEmpty())
            continue; // killed before the first sync
        // The writer counts from 1 and gives Round and both sections the same number in one go. A
        // missing or unreadable value turns into 0 here, and any key that differs from Round shows
        // a section from another rewrite.
        const int round = raw.value("Seaded/Round").toInt();
        QVERIFY2(round > 0, qPrintable(file));
        for (const QString& section : {QStringLiteral("Väljundid"), QStringLiteral("Juhtimine")}) {
            raw.beginGroup(section);
            QCOMPARE(raw.childKeys().size(), 8);
            for (int n = 1; n <= 8; ++n)
                QCOMPARE(raw.value(numberedKey(section, n)).toInt(), round);
            raw.endGroup();
        }
    }
}

static QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestQSettingsStore::malformedKeysKeepTheRest_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("empty key with value") << "empty-key.ini";
    QTest::newRow("empty key without value") << "empty-key-no-value.ini";
    QTest::newRow("empty key among valid keys") << "empty-key-among-keys.ini";
}

void TestQSettingsStore::malformedKeysKeepTheRest()
{
    QFETCH(QString, fixture);
    const QString file = path("malformed.ini");
    // All rows use the same file name; what the previous row left must not leak into this one.
    QFile::remove(file);
    // The local variable made by QFETCH hides the helper of the same name, hence the leading
    // colons. The added section follows the damaged one, and its %20 is a blank in QSettings' INI
    // form, so the key reads as "Mode 1" at the end.
    writeFile(file, ::fixture(fixture) + "[Mode]\nMode%201=1\n");
    {
        QSettingsStore store(file);
        QCOMPARE(store.read("Juhtimine", "Juhtimine 3", "none"), QString("none"));
        OutputTable t;
        // Odd outputs get 1 and even ones 0, which the loop over the file below checks with n % 2.
        t.ControlMode = {0, 1, 0, 1, 0, 1, 0, 1, 0};
        SaveControlModes(store, t);
        QCOMPARE(store.read("Juhtimine", "Juhtimine 1"), QString("1"));
        QCoreApplication::processEvents();
        QCOMPARE(store.read("Juhtimine", "Juhtimine 7"), QString("1")); // not hidden after the deletion either
        SaveControlModes(store, t);
    }
    QSettings raw(file, QSettings::IniFormat);
    raw.beginGroup("Juhtimine");
    QStringList keys = raw.childKeys();
    keys.removeAll(QString()); // the empty key may stay; nothing reads it
    QCOMPARE(keys.size(), 8);
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(raw.value(numberedKey("Juhtimine", n)).toString(), QString(n % 2 ? "1" : "0"));
    raw.endGroup();
    QCOMPARE(raw.value("Mode/Mode 1").toString(), QString("1"));
}

void TestQSettingsStore::damagedStoreRunsTwice_data()
{
    QTest::addColumn<QString>("fixture"); // empty: the store path is a folder, which cannot be written
    QTest::addColumn<QStringList>("firstRun");
    QTest::addColumn<QStringList>("secondRun");
    const QString notice = QStringLiteral("Sorvik täiendas programmi seadeid. Kontrolli üle!");
    // The first run fills in what the damaged file lacks and says so; the second finds a complete
    // file and must stay silent.
    QTest::newRow("empty key in Juhtimine") << "empty-key.ini" << QStringList{notice} << QStringList{};
    QTest::newRow("empty key without value") << "empty-key-no-value.ini" << QStringList{notice} << QStringList{};
    QTest::newRow("cut mid-line") << "truncated.ini" << QStringList{notice} << QStringList{};
    // Nothing can be saved into a folder, so the second run is no better off than the first and
    // has to show the same text again.
    QTest::newRow("not writable") << "" << QStringList{StoreNotWritableText} << QStringList{StoreNotWritableText};
}

void TestQSettingsStore::damagedStoreRunsTwice()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, firstRun);
    QFETCH(QStringList, secondRun);
    const QString file = path(fixture.isEmpty() ? "twice-folder.ini" : "twice.ini");
    if (fixture.isEmpty()) {
        QVERIFY(QDir().mkpath(file));
    } else {
        QFile::remove(file);
        writeFile(file, ::fixture(fixture));
    }
    {
        // Each StoreFileRun stands for one start of the program. The block ends the first before
        // the second begins, so the second sees just what the first left in the file.
        StoreFileRun run(file);
        QCOMPARE(run.texts(), firstRun);
        if (!fixture.isEmpty())
            QCOMPARE(tableOf(run.program).KeyName[2], defaultKeyName(2));
    }
    {
        StoreFileRun run(file);
        QCOMPARE(run.texts(), secondRun);
    }
    if (fixture.isEmpty())
        return;
    QSettings raw(file, QSettings::IniFormat);
    for (const QString& section : {Sections::Outputs, Sections::Control, Sections::Mode, Sections::Defined,
                                   Sections::Names, Sections::StrobeOn, Sections::StrobeOff}) {
        raw.beginGroup(section);
        // Asks whether the keys exist, not what they hold: a default used only in memory would not
        // pass.
        for (int n = 1; n <= 8; ++n)
            QVERIFY2(raw.contains(numberedKey(section, n)), qPrintable(numberedKey(section, n)));
        raw.endGroup();
    }
    for (int n = 1; n <= 168; ++n) {
        QVERIFY(raw.contains(Sections::OnTimes + '/' + numberedKey(Keys::OnTime, n)));
        QVERIFY(raw.contains(Sections::OffTimes + '/' + numberedKey(Keys::OffTime, n)));
    }
    QCOMPARE(raw.childGroups().contains(Sections::Settings), true);
}

// A real full disk: a tmpfs of 64 KiB. The failed write stays pending and the next commit writes it;
// QSettings' own status() would say AccessError for good.
void TestQSettingsStore::commitOnAFullDisk()
{
    QTemporaryDir mountPoint;
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint.path()}) != 0)
        QSKIP("cannot mount a tmpfs here (needs root)");
    // Locals are destroyed in reverse order, so the store and the filler close their files first,
    // then this unmounts, and only then is the directory removed. It must stay between mountPoint
    // and the store.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mountPoint.path()}); });
    const QString file = mountPoint.filePath("Sorvik.conf");
    QSettingsStore store(file);
    QVERIFY(store.write("Väljundid", "Väljundid 5", "0"));
    QVERIFY(store.commit());
    QVERIFY(store.commit()); // nothing pending

    QFile filler(mountPoint.filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1024, 'x');
    // flush() is needed in the condition because QFile buffers: write() alone could report success
    // for a block that no longer fits.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    store.write("Väljundid", "Väljundid 5", "1");
    // Makes the new contents much larger than the saved ones, so they need space that the filler
    // has taken.
    store.write("KlahviNimi", "KlahviNimi 1", QString(4000, QLatin1Char('p')));
    QVERIFY(!store.commit());
    QVERIFY(!store.commit()); // still full: still pending
    // the file's own bytes: another QSettings of this process would share the unwritten values
    const auto onDisk = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The failed commits must leave the old value in the file. QSettings writes ä as %E4 and a
    // blank as %20 in INI keys.
    QVERIFY(onDisk().contains("V%E4ljundid%205=0"));

    QVERIFY(filler.remove());
    // Nothing is written to the store in between, so this commit can only succeed by saving the
    // values kept from the failed ones.
    QVERIFY(store.commit());
    QVERIFY(onDisk().contains("V%E4ljundid%205=1"));
    QVERIFY(onDisk().contains(QByteArray(4000, 'p')));
}

// Makes a QCoreApplication without a display, enough for the event loop used above. The class with
// Q_OBJECT is declared in a .cpp file, so the moc output must be included after it.
QTEST_GUILESS_MAIN(TestQSettingsStore)
#include "tst_qsettingsstore.moc"
