/*
 * Drives the web dialog through DialogHost and checks what reaches the store, the message boxes
 * and the reload callback. Most tests first queue their input with onWebDialog, then make the call
 * that opens the dialog; that call blocks in the modal loop, where the queued input runs, and
 * returns once the dialog is closed. The order matters, because input queued after the blocking
 * call would never get its turn. The tests around WebHost count reloads instead of running a
 * server, while the last one lets a whole Application listen on a real port.
 */
#include "Application.h"
#include "Autostart.h"
#include "BoxSimulator.h"
#include "Child.h"
#include "DialogHost.h"
#include "FakeMailbox.h"
#include "ManualClock.h"
#include "PasswordHash.h"
#include "ProgramFixture.h"
#include "SettingsDialog.h"
#include "WebDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Fills the web dialog once it is up, then presses one of its buttons; a refused Sobib leaves it open,
// so it is closed with Unusta afterwards.
void onWebDialog(const QString& press, std::function<void(WebDialog&)> fill, bool* stayedOpen = nullptr)
{
    // The zero timer fires only when an event loop runs, which here is the dialog's own. By then
    // this function has returned, so its arguments are captured by value; what fill and stayedOpen
    // refer to must still live in the calling test.
    QTimer::singleShot(0, qApp, [press, fill, stayedOpen] {
        // A failed check in here leaves only the lambda, not the test function that queued it.
        auto* dialog = qobject_cast<WebDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        fill(*dialog);
        QTest::mouseClick(child<QPushButton>(dialog, press), Qt::LeftButton);
        // The click is handled before mouseClick returns, so visibility at this point tells a
        // refusal from an accepted save.
        if (stayedOpen)
            *stayedOpen = dialog->isVisible();
        // Without this a refused dialog would keep its modal loop running and the test would hang.
        if (dialog->isVisible())
            QTest::mouseClick(child<QPushButton>(dialog, "ComCancel"), Qt::LeftButton);
    });
}

// What a test types into the dialog. The defaults are accepted as they stand, so a row only has to
// change the values it is about.
struct Fields {
    bool enabled = true;
    QString address = "127.0.0.1";
    int port = 8080;
    // The passwords start out equal, so changing one alone makes a mismatch. The two paths start
    // empty, which means no HTTPS.
    QString certFile, keyFile, password = "kaugjuhtimine", again = "kaugjuhtimine";

    // Overwrites all seven inputs, so a test that wants to see what the dialog loaded from the
    // store must read it before calling this.
    void fill(WebDialog& d) const
    {
        child<QCheckBox>(&d, "Enabled")->setChecked(enabled);
        child<QLineEdit>(&d, "Address")->setText(address);
        child<QSpinBox>(&d, "Port")->setValue(port);
        child<QLineEdit>(&d, "CertFile")->setText(certFile);
        child<QLineEdit>(&d, "KeyFile")->setText(keyFile);
        child<QLineEdit>(&d, "Password")->setText(password);
        child<QLineEdit>(&d, "PasswordAgain")->setText(again);
    }
};

// The settings dialog's host with the web page's settings in the program's store.
struct WebHost : ProgramFixture {
    // Counts how often the dialog's host asked the server to take over new settings.
    int reloads = 0;
    // What the reload callback answers: empty for success, otherwise the text the user is to see.
    QString reloadProblem;
    // The callback captures this, so a WebHost must stay where it was built. The program, prompts
    // and store come from the base and are ready before this member is initialised.
    DialogHost host{program, prompts, QString(), nullptr, {nullptr, {}, nullptr, &store, [this] {
                                                               ++reloads;
                                                               return reloadProblem;
                                                           }}};
};

} // namespace

// Lets Fields travel through a test table: addColumn and QFETCH need it as a known metatype. The
// macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Fields)

class TestWebDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
    // each row.
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void savedAndServed_data();
    void savedAndServed();
    void passwordOnlyAsItsHash_data();
    void passwordOnlyAsItsHash();
    void serverProblemShown();
    void cancelWritesNothing();
    void reachedFromSettings_data();
    void reachedFromSettings();
    void windowProgramServesWhatItSaved_data();
    void windowProgramServesWhatItSaved();
};

// The window program's event log goes to a test folder, not the user's.
void TestWebDialog::initTestCase() { QStandardPaths::setTestModeEnabled(true); }

void TestWebDialog::refusedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("storedHash");
    QTest::addColumn<QString>("refusal"); // a part of the message box's text
    const QString https = "ilma HTTPS-ita (CertFile ja KeyFile) kuulatakse ainult selle arvuti aadressil";
    Fields all;
    Fields f = all;
    f.address = "0.0.0.0";
    QTest::newRow("every address without HTTPS") << f << "" << https;
    f.address = "192.168.1.20";
    QTest::newRow("a LAN address without HTTPS") << f << "" << https;
    f.address = "::";
    QTest::newRow("every IPv6 address without HTTPS") << f << "" << https;
    // The address is still "::" from the row before, so two rules are broken at once. The row
    // expects the message about the missing half of the pair.
    f.certFile = "/etc/sorvik/cert.pem";
    QTest::newRow("a certificate without its key") << f << ""
                                                   << "nii sertifikaati (CertFile) kui võtit (KeyFile)";
    f = all;
    // Spaces rather than an empty text: a blank address has to count as empty too.
    f.address = "  ";
    QTest::newRow("no address") << f << ""
                                << "aadress on tühi";
    f = all;
    f.again = "kaugjuhtimin";
    QTest::newRow("the passwords differ") << f << ""
                                          << "Paroolid ei ole samad";
    f = all;
    // Two empty lines are equal, so it is being switched on without a password that is refused.
    // savedAndServed_data has the same empty pair accepted with the page off.
    f.password = f.again = "";
    QTest::newRow("on without any password") << f << ""
                                             << "Veebilehel pole parooli";
}

// Nothing reaches the store and the server is not asked; the message box is the settings' error box.
void TestWebDialog::refusedBeforeAnythingIsWritten()
{
    QFETCH(Fields, fields);
    QFETCH(QString, storedHash);
    QFETCH(QString, refusal);
    WebHost w;
    // Writes made while the fixture was built must not count against the dialog.
    w.store.writeCount = 0;
    bool stayedOpen = false;
    onWebDialog(
        "ComOK", [&](WebDialog& d) { fields.fill(d); }, &stayedOpen);
    // Returns after the dialog has closed, so the references captured above stay valid and
    // stayedOpen is set.
    w.host.web(nullptr);
    QVERIFY(stayedOpen);
    // Exactly one box, even for the row that breaks two rules.
    QCOMPARE(w.prompts.shown.size(), 1);
    QCOMPARE(w.prompts.shown[0].icon, Prompts::Icon::Critical);
    QCOMPARE(w.prompts.shown[0].title, QString("Sorviku seadete viga..."));
    QVERIFY2(w.prompts.shown[0].text.contains(refusal), qPrintable(w.prompts.shown[0].text));
    QCOMPARE(w.prompts.beeps, 1);
    QCOMPARE(w.store.writeCount, 0);
    QCOMPARE(w.store.keyCount("Veeb"), 0);
    QCOMPARE(w.reloads, 0);
}

void TestWebDialog::savedAndServed_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("enabled");
    Fields f;
    QTest::newRow("this machine") << f << "1";
    f.address = "localhost";
    f.port = 8443;
    QTest::newRow("localhost") << f << "1";
    f.address = "::1";
    QTest::newRow("IPv6 loopback") << f << "1";
    // The same address is refused in refusedBeforeAnythingIsWritten_data; both files together make
    // it acceptable.
    f.address = "0.0.0.0";
    f.certFile = "/etc/sorvik/cert.pem";
    f.keyFile = "/etc/sorvik/key.pem";
    QTest::newRow("every address with HTTPS") << f << "1";
    f = Fields();
    f.enabled = false;
    f.password = f.again = "";
    QTest::newRow("off, no password needed") << f << "0";
}

void TestWebDialog::savedAndServed()
{
    QFETCH(Fields, fields);
    QFETCH(QString, enabled);
    WebHost w;
    onWebDialog("ComOK", [&](WebDialog& d) { fields.fill(d); });
    w.host.web(nullptr);
    // The message may be evaluated even when the check passes, so the first entry is read only if
    // there is one.
    QVERIFY2(w.prompts.shown.isEmpty(), w.prompts.shown.isEmpty() ? "" : qPrintable(w.prompts.shown[0].text));
    QCOMPARE(w.store.committedValue("Veeb", "Enabled"), enabled);
    QCOMPARE(w.store.committedValue("Veeb", "Address"), fields.address);
    QCOMPARE(w.store.committedValue("Veeb", "Port"), QString::number(fields.port));
    QCOMPARE(w.store.committedValue("Veeb", "CertFile"), fields.certFile);
    QCOMPARE(w.store.committedValue("Veeb", "KeyFile"), fields.keyFile);
    // the running server is told once, after the store holds what it reads
    QCOMPARE(w.reloads, 1);
    // Reads the stored texts back through the program's own loader, so a value saved in a form it
    // cannot parse would show up here.
    const WebSettings back = WebSettings::load(w.store);
    QCOMPARE(back.enabled, enabled == "1");
    QCOMPARE(back.port, fields.port);
}

void TestWebDialog::passwordOnlyAsItsHash_data()
{
    QTest::addColumn<QString>("typed"); // both lines
    QTest::addColumn<bool>("hashStored");
    QTest::addColumn<QString>("matching"); // the password the stored hash matches afterwards
    // The non-ASCII letter matters: the test checks the hash against the UTF-8 bytes of this text.
    QTest::newRow("a first password") << "Õun ja 7 pirni" << false << "Õun ja 7 pirni";
    QTest::newRow("a new password replaces the old") << "uus parool" << true << "uus parool";
    QTest::newRow("empty fields keep the stored one") << "" << true << "vana parool";
}

void TestWebDialog::passwordOnlyAsItsHash()
{
    QFETCH(QString, typed);
    QFETCH(bool, hashStored);
    QFETCH(QString, matching);
    WebHost w;
    // Has to be stored before the dialog opens, because the placeholder depends on whether a hash
    // exists.
    if (hashStored)
        w.store.set("Veeb", "PasswordHash", PasswordHash::make("vana parool"));
    QString placeholder;
    onWebDialog("ComOK", [&](WebDialog& d) {
        placeholder = child<QLineEdit>(&d, "Password")->placeholderText();
        QCOMPARE(child<QLineEdit>(&d, "Password")->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QLineEdit>(&d, "PasswordAgain")->echoMode(), QLineEdit::Password);
        // Even with a hash stored the line starts empty; only the placeholder tells that there is
        // one.
        QVERIFY(child<QLineEdit>(&d, "Password")->text().isEmpty());
        Fields f;
        f.password = f.again = typed;
        f.fill(d);
    });
    w.host.web(nullptr);
    QCOMPARE(placeholder, hashStored ? QString("salvestatud; tühi jätab alles") : QString("pole määratud"));
    const QString hash = w.store.committedValue("Veeb", "PasswordHash");
    QVERIFY(PasswordHash::matches(hash, matching.toUtf8()));
    // Guards against a comparison that would accept whatever it is given.
    QVERIFY(!PasswordHash::matches(hash, "vale"));
    // Looks through every key of the section, so the plain password would be found under another
    // name as well. An empty text is skipped because every string contains it.
    for (const QString& key : w.store.keys("Veeb"))
        QVERIFY2(typed.isEmpty() || !w.store.value("Veeb", key).contains(typed), qPrintable(key));
}

// A port another program holds is found only when the server tries: the settings stay saved, and the
// user is told why nothing listens.
void TestWebDialog::serverProblemShown()
{
    WebHost w;
    // No port is opened in this test: the callback returns this text, and the host has to show it
    // unchanged.
    w.reloadProblem = "Veebiserver ei saa kuulata aadressil 127.0.0.1:8080: port on kasutusel.";
    onWebDialog("ComOK", [](WebDialog& d) { Fields().fill(d); });
    w.host.web(nullptr);
    QCOMPARE(w.reloads, 1);
    QCOMPARE(w.store.committedValue("Veeb", "Enabled"), QString("1"));
    QCOMPARE(w.prompts.shown.size(), 1);
    QCOMPARE(w.prompts.shown[0].icon, Prompts::Icon::Critical);
    QCOMPARE(w.prompts.shown[0].text, w.reloadProblem);
}

void TestWebDialog::cancelWritesNothing()
{
    WebHost w;
    // Differs from the 8080 that Fields types, so reading 9000 shows that the dialog loaded the
    // store.
    w.store.set("Veeb", "Port", "9000");
    int shownPort = 0;
    onWebDialog("ComCancel", [&](WebDialog& d) {
        shownPort = child<QSpinBox>(&d, "Port")->value();
        // Acceptable changes are typed in, so it is the cancel button alone that keeps them from
        // being saved.
        Fields().fill(d);
    });
    // Reset after the set above and before the dialog opens, so only the dialog's own writes would
    // be counted.
    w.store.writeCount = 0;
    w.host.web(nullptr);
    QCOMPARE(shownPort, 9000);
    QCOMPARE(w.store.writeCount, 0);
    QCOMPARE(w.reloads, 0);
    QVERIFY(w.prompts.shown.isEmpty());
}

void TestWebDialog::reachedFromSettings_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<bool>("withAutostart");
    QTest::newRow("offered") << true << false;
    QTest::newRow("offered beside the session start") << true << true;
    QTest::newRow("not offered") << false << false;
    QTest::newRow("not offered, the session start alone") << false << true;
}

void TestWebDialog::reachedFromSettings()
{
    QFETCH(bool, offered);
    QFETCH(bool, withAutostart);
    // The desktop file lies in a temporary folder, which keeps the test away from the user's own
    // session start.
    QTemporaryDir dir;
    Autostart autostart("/usr/bin/sorvik", dir.filePath("sorvik.desktop"));
    WebHost w;
    // A second host, because the autostart and store pointers differ by row and null means "not
    // offered". It borrows from w and autostart, and being declared after them it is destroyed
    // before them.
    DialogHost host(w.program, w.prompts, QString(), nullptr,
                    {nullptr, {}, withAutostart ? &autostart : nullptr, offered ? &w.store : nullptr, [&w] {
                         ++w.reloads;
                         return QString();
                     }});
    SettingsDialog settings(host);
    settings.show();
    // Counting the matches covers both the missing button and one created twice.
    QCOMPARE(settings.findChildren<QPushButton*>("ComVeeb").size(), offered ? 1 : 0);
    if (!offered)
        return;
    auto* button = child<QPushButton>(&settings, "ComVeeb");
    QCOMPARE(button->text(), QString("&Veeb..."));
    QVERIFY(button->geometry().bottom() < settings.height());
    if (withAutostart) {
        auto* check = child<QCheckBox>(&settings, "AutostartCheck");
        QVERIFY(!check->geometry().intersects(button->geometry()));
        // A check box narrower than its size hint would have its text cut off.
        QVERIFY2(check->sizeHint().width() <= check->width(),
                 qPrintable(QString("%1 > %2").arg(check->sizeHint().width()).arg(check->width())));
    }
    QString title;
    onWebDialog("ComOK", [&](WebDialog& d) {
        title = d.windowTitle();
        QCOMPARE(d.parentWidget(), &settings);
        Fields().fill(d);
    });
    // The click handler runs the web dialog's modal loop, so this returns only after that dialog
    // has closed.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(title, QString("Sorvik - veebileht"));
    QCOMPARE(w.store.committedValue("Veeb", "Enabled"), QString("1"));
    QCOMPARE(w.reloads, 1);
    // the settings dialog is still open and its own settings untouched
    QVERIFY(settings.isVisible());
}

void TestWebDialog::windowProgramServesWhatItSaved_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("told"); // a part of the message box's text; none while it listens
    QTest::newRow("listens at once") << false << "";
    QTest::newRow("a certificate it cannot read") << true << "ei käivitu: sertifikaati";
}

// The window program's own server: "Sobib" in the dialog starts it on the saved port, or says why not.
void TestWebDialog::windowProgramServesWhatItSaved()
{
    QFETCH(bool, https);
    QFETCH(QString, told);
    int port = 0;
    {
        // Listening without a port number makes the system pick a free one. Leaving the block
        // closes the probe, so the program can take that port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    MemoryStore store;
    BoxSimulator box;
    ManualClock clock;
    FakeMailbox mailbox;
    Application app(store, box, clock, mailbox);
    // The starting point: whatever listens later was started by the dialog.
    QVERIFY(!app.service.web.listening());
    QString shown;
    QTimer closer;
    // The message box opens in a nested loop while web is still running, at a moment not known
    // beforehand, so a repeating timer looks for it. The cast leaves the web dialog itself alone.
    connect(&closer, &QTimer::timeout, &app.window, [&] {
        if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = message->text();
            message->accept();
        }
    });
    closer.start(10);
    onWebDialog("ComOK", [&](WebDialog& d) {
        Fields f;
        f.port = port;
        if (https) {
            // Both paths are given, so the dialog accepts and saves them; the failure comes when
            // the server tries to read the files.
            f.certFile = "/nonexistent/sorvik-cert.pem";
            f.keyFile = "/nonexistent/sorvik-key.pem";
        }
        f.fill(d);
    });
    app.dialogs.web(&app.window);
    QCOMPARE(store.committedValue("Veeb", "Port"), QString::number(port));
    QCOMPARE(app.service.web.listening(), told.isEmpty());
    QVERIFY2(told.isEmpty() ? shown.isEmpty() : shown.contains(told), qPrintable(shown));
    // Connects for real, so the answer does not rest on what the server says about itself.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    QCOMPARE(client.waitForConnected(2000), told.isEmpty());
}

// Creates the QApplication that onWebDialog posts to. The .moc file is included below because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestWebDialog)
#include "tst_webdialog.moc"
