// Start with the session: the XDG autostart entry and the check box of the settings dialog.
#include "Autostart.h"
#include "Child.h"
#include "DialogFixture.h"
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The first tests use Autostart alone, with a path in a temporary directory; the later ones reach
// it through the check box of SettingsDialog. In both, the desktop file is the state under test,
// so tests prepare it by writing the file and check it by reading the file again.
class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void defaultPlace();
    void entryIsValidAndRunsHidden();
    void stateReadFromTheFile_data();
    void stateReadFromTheFile();
    void execQuoting_data();
    void execQuoting();
    void unwritablePlace();
    void checkBoxWritesAndRemoves();
    void checkBoxFollowsTheFile();
    void cancelLeavesTheFile();
    void failedWriteKeepsDialogOpen();
};

static bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

static QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestAutostart::defaultPlace()
{
    QTemporaryDir dir;
    // Changes the environment of the whole process and is not undone. The other tests give
    // Autostart a path of their own, so they do not depend on it.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    QCOMPARE(Autostart::defaultPath(), dir.filePath("autostart/sorvik.desktop"));
}

void TestAutostart::entryIsValidAndRunsHidden()
{
    QTemporaryDir dir;
    // The blank in the program path forces quoting, and the autostart folder does not exist yet,
    // so enabling has to create it too.
    Autostart a("/opt/Sorvik 2/sorvik", dir.filePath("autostart/sorvik.desktop"));
    QVERIFY(!a.isEnabled());
    QVERIFY(a.setEnabled(true));
    QVERIFY(a.isEnabled());
    const QString text = QString::fromUtf8(readFile(a.path()));
    // Exec is a command line and needs quotes around the blank; TryExec below is a plain path and
    // must not have them.
    QVERIFY2(text.contains("\nExec=\"/opt/Sorvik 2/sorvik\" --minimized\n"), qPrintable(text));
    QVERIFY(text.contains("\nTryExec=/opt/Sorvik 2/sorvik\n"));
    QProcess validate;
    validate.start("desktop-file-validate", {a.path()});
    // Also fails when desktop-file-validate cannot be started, so the tool must be installed where
    // this test runs.
    QVERIFY(validate.waitForFinished());
    QCOMPARE(validate.exitCode(), 0);
    // The exit code only tells whether the tool failed the entry; empty standard output also rules
    // out printed hints.
    QCOMPARE(validate.readAll(), QByteArray());

    QVERIFY(a.setEnabled(false));
    QVERIFY(!QFile::exists(a.path()));
    QVERIFY(!a.isEnabled());
    QVERIFY(a.setEnabled(false)); // nothing there to remove
}

void TestAutostart::stateReadFromTheFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("enabled");
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Sorvik\nExec=sorvik --minimized\n";
    QTest::newRow("entry") << entry << true;
    QTest::newRow("hidden by the desktop") << entry + "Hidden=true\n" << false;
    QTest::newRow("Hidden=false") << entry + "Hidden=false\n" << true;
    QTest::newRow("switched off in GNOME") << entry + "X-GNOME-Autostart-enabled=false\n" << false;
    // Keys count only within the Desktop Entry group, so a Hidden=true after another group's
    // header leaves the entry on.
    QTest::newRow("Hidden in another group") << entry + "[Desktop Action x]\nHidden=true\n" << true;
    QTest::newRow("not an entry") << QByteArray("Exec=sorvik\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestAutostart::stateReadFromTheFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, enabled);
    QTemporaryDir dir;
    Autostart a("/usr/bin/sorvik", dir.filePath("sorvik.desktop"));
    // Written past setEnabled(), so the answer can come only from what the file says.
    QVERIFY(writeFile(a.path(), contents));
    QCOMPARE(a.isEnabled(), enabled);
}

void TestAutostart::execQuoting_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "/usr/bin/sorvik"
                           << "/usr/bin/sorvik";
    QTest::newRow("blank") << "/home/a b/sorvik"
                           << "\"/home/a b/sorvik\"";
    // The file must hold two backslashes before the dollar: quoting adds one, and the escaping of
    // string values in desktop files doubles it.
    QTest::newRow("dollar") << "/x$y/sorvik"
                            << "\"/x\\\\$y/sorvik\"";
    QTest::newRow("quote") << "/x\"y"
                           << "\"/x\\\\\"y\"";
    // A percent sign starts a field code in Exec and is doubled to stand for itself; it needs no
    // quotes.
    QTest::newRow("percent") << "/100%/sorvik"
                             << "/100%%/sorvik";
    // One backslash becomes four: quoting makes two of it, and the escaping of string values
    // doubles those again.
    QTest::newRow("backslash") << "/x\\y"
                               << "\"/x\\\\\\\\y\"";
}

void TestAutostart::execQuoting()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(desktopExecArgument(argument), quoted);
}

void TestAutostart::unwritablePlace()
{
    QTemporaryDir dir;
    // A plain file with the folder's name keeps the folder from being created, even for root, whom
    // permissions would not stop.
    QVERIFY(writeFile(dir.filePath("autostart"), "a file where the folder should be"));
    Autostart a("/usr/bin/sorvik", dir.filePath("autostart/sorvik.desktop"));
    QVERIFY(!a.setEnabled(true));
    QVERIFY(a.errorText().contains(a.path()));
    QVERIFY(!a.isEnabled());
}

struct AutostartEntry {
    QTemporaryDir home;
    // Uses home in its initialiser, so home must stay declared before it.
    Autostart autostart{"/usr/bin/sorvik", home.filePath("autostart/sorvik.desktop")};
};

// The entry comes first, so the dialogs' host is built with it.
struct AutostartDialog : AutostartEntry, DialogFixture {
    AutostartDialog() : DialogFixture(&autostart) {}
};

void TestAutostart::checkBoxWritesAndRemoves()
{
    AutostartDialog f;
    {
        SettingsDialog d(f.host);
        QVERIFY(d.findChild<QCheckBox*>("AutostartCheck"));
        QCOMPARE(child<QCheckBox>(&d, "AutostartCheck")->text(), QString("Käivita sisselogimisel"));
        QVERIFY(!child<QCheckBox>(&d, "AutostartCheck")->isChecked());
        QVERIFY(child<QCheckBox>(&d, "AutostartCheck")->geometry().bottom() < d.height());
        child<QCheckBox>(&d, "AutostartCheck")->setChecked(true);
        child<QPushButton>(&d, "ComOK")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }
    QVERIFY(f.autostart.isEnabled());
    QVERIFY(readFile(f.autostart.path()).contains("Exec=/usr/bin/sorvik --minimized\n"));
    {
        // A new dialog has to take the box's state from the file that the first dialog wrote.
        SettingsDialog d(f.host);
        QVERIFY(child<QCheckBox>(&d, "AutostartCheck")->isChecked());
        child<QCheckBox>(&d, "AutostartCheck")->setChecked(false);
        child<QPushButton>(&d, "ComOK")->click();
    }
    QVERIFY(!QFile::exists(f.autostart.path()));
    // It is no setting of the store.
    for (const QString& entry : f.store.writeLog)
        QVERIFY2(!entry.contains("autostart", Qt::CaseInsensitive), qPrintable(entry));
}

void TestAutostart::checkBoxFollowsTheFile()
{
    AutostartDialog f;
    SettingsDialog d(f.host);
    QVERIFY(!child<QCheckBox>(&d, "AutostartCheck")->isChecked());
    // Changed meanwhile by the desktop's own settings: the refill after a times dialog shows it.
    QVERIFY(f.autostart.setEnabled(true));
    child<QPushButton>(&d, "ComRelee", 1)->click();
    QVERIFY(child<QCheckBox>(&d, "AutostartCheck")->isChecked());
    // The file stays where it is and only gains a line, so the box must follow the contents and
    // not the mere existence of the file.
    QVERIFY(writeFile(f.autostart.path(), readFile(f.autostart.path()) + "Hidden=true\n"));
    child<QPushButton>(&d, "ComRelee", 1)->click();
    QVERIFY(!child<QCheckBox>(&d, "AutostartCheck")->isChecked());
}

void TestAutostart::cancelLeavesTheFile()
{
    AutostartDialog f;
    SettingsDialog d(f.host);
    child<QCheckBox>(&d, "AutostartCheck")->setChecked(true);
    // Ticking the box alone must change nothing; the file is touched only by OK.
    child<QPushButton>(&d, "ComCancel")->click();
    QVERIFY(!QFile::exists(f.autostart.path()));
}

void TestAutostart::failedWriteKeepsDialogOpen()
{
    AutostartDialog f;
    QVERIFY(writeFile(f.home.filePath("autostart"), "not a folder"));
    SettingsDialog d(f.host);
    child<QCheckBox>(&d, "AutostartCheck")->setChecked(true);
    // A second change in the same dialog, used at the end to show that settings saved before the
    // failing step are kept.
    child<QCheckBox>(&d, "LogCheck")->setChecked(true);
    child<QPushButton>(&d, "ComOK")->click();
    // A successful OK would have set the result to Accepted, which is 1.
    QCOMPARE(d.result(), 0);
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].title, QString("Sorvik"));
    QVERIFY(f.prompts.shown[0].text.startsWith("Sisselogimisel käivitamist ei saanud muuta."));
    QCOMPARE(f.prompts.beeps, 1);
    QCOMPARE(f.store.value("Seaded", "Logi"), QString("1")); // the steps before it stay saved
}

// Dialogs and check boxes are widgets, so this needs the full application object and not the
// guiless one.
QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
