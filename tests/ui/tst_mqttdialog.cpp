/*
 * Drives the MQTT dialog through its own controls, looked up by name, and checks what it saves,
 * refuses and warns about. One test goes the whole way from the settings dialog to the store and
 * the password callback; the others build the dialog or the main window directly. Dialogs opened
 * by the program block their caller, so onDialog queues a step before the call that opens the
 * dialog. A test with a _data partner runs once for each of its rows.
 */
#include "Child.h"
#include "DialogHost.h"
#include "MainWindow.h"
#include "MemoryStore.h"
#include "MqttDialog.h"
#include "ProgramFixture.h"
#include "SettingsDialog.h"
#include "StoreKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

// Runs one step on the dialog of that type once it is up.
template <typename Dialog> void onDialog(std::function<void(Dialog&)> step)
{
    // The zero timer fires in the event loop of the dialog opened next, so onDialog must be called
    // before the blocking call. The step is captured by copy because onDialog has returned by the
    // time it runs.
    QTimer::singleShot(0, qApp, [step] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        step(*dialog);
    });
}

} // namespace

class TestMqttDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedFromTheSettingsDialog();
    void refusedInline_data();
    void refusedInline();
    void plainWarningOnlyBeyondThisMachine_data();
    void plainWarningOnlyBeyondThisMachine();
    void portFollowsTls();
    void enterPressesTheFocusedButton();
    void statusInTheMainWindow_data();
    void statusInTheMainWindow();
};

void TestMqttDialog::savedFromTheSettingsDialog()
{
    // Two modal dialogs are nested here: the outer step runs in the settings dialog, and queues
    // the inner step for the MQTT dialog it opens.
    ProgramFixture f;
    f.start();
    MainWindow window;
    QStringList typed;
    DialogHost host(f.program, f.prompts, QString(), &window, {});
    host.offerMqtt(&f.store, [&typed](const QString& password) { typed << password; });
    onDialog<SettingsDialog>([](SettingsDialog& settings) {
        onDialog<MqttDialog>([](MqttDialog& d) {
            child<QCheckBox>(&d, "Enabled")->setChecked(true);
            // The spaces around the host are deliberate: the stored value is expected without
            // them.
            child<QLineEdit>(&d, "Host")->setText(" broker.example.net ");
            child<QCheckBox>(&d, "Tls")->setChecked(true);
            child<QLineEdit>(&d, "User")->setText("maja");
            child<QLineEdit>(&d, "Password")->setText("saladus");
            // The trailing slash must be gone after saving, so that "maja/relee/" is stored as
            // "maja/relee".
            child<QLineEdit>(&d, "BaseTopic")->setText("maja/relee/");
            QTest::mouseClick(child<QPushButton>(&d, "ComOK"), Qt::LeftButton);
        });
        // This click is relied on to return only after the inner step has pressed ComOK; the
        // settings dialog is then cancelled, which must not undo what the MQTT dialog saved.
        QTest::mouseClick(child<QPushButton>(&settings, "ComMqtt"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&settings, "ComCancel"), Qt::LeftButton);
    });
    // Blocks until the outer step has closed the settings dialog, so the store can be read right
    // after it.
    host.settings();
    const MqttSettings s = MqttSettings::load(f.store);
    QVERIFY(s.enabled);
    QCOMPARE(s.host, QStringLiteral("broker.example.net"));
    // No port was typed: ticking Tls alone moved it from 1883 to 8883.
    QCOMPARE(s.port, 8883);
    QCOMPARE(s.user, QStringLiteral("maja"));
    QCOMPARE(s.baseTopic, QStringLiteral("maja/relee"));
    QCOMPARE(typed, QStringList{"saladus"});
    // the password went to the link, never into the store
    QVERIFY(f.store.committedValue(Sections::Mqtt, MqttKeys::Host) == "broker.example.net");
    for (const QString& section : f.store.sections())
        for (const QString& key : f.store.keys(section))
            QVERIFY2(!f.store.value(section, key).contains("saladus"), qPrintable(section + "/" + key));
}

void TestMqttDialog::refusedInline_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("plainAllowed");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("problem"); // empty: taken
    // The problem column holds only a fragment of the message, so the wording around it may change
    // without breaking the row.
    QTest::newRow("plain beyond, not ticked") << true << "broker.example.net" << false << "a/b"
                                              << "Krüpteerimata";
    QTest::newRow("plain beyond, ticked") << true << "broker.example.net" << true << "a/b"
                                          << "";
    QTest::newRow("loopback") << true << "127.0.0.1" << false << "a/b"
                              << "";
    QTest::newRow("no host") << true << "" << false << "a/b"
                             << "aadress puudub";
    QTest::newRow("wildcard") << true << "127.0.0.1" << false << "a/#"
                              << "baasteema";
    // With MQTT off, neither the empty host nor the wildcard topic is refused, though each is
    // refused in a row above where MQTT is on.
    QTest::newRow("off, anything goes") << false << "" << false << "a/#"
                                        << "";
}

void TestMqttDialog::refusedInline()
{
    QFETCH(bool, enabled);
    QFETCH(QString, host);
    QFETCH(bool, plainAllowed);
    QFETCH(QString, base);
    QFETCH(QString, problem);
    MqttSettings s;
    s.clientId = "sorvik-x";
    MqttDialog d(s, false);
    child<QCheckBox>(&d, "Enabled")->setChecked(enabled);
    child<QLineEdit>(&d, "Host")->setText(host);
    child<QCheckBox>(&d, "PlainAllowed")->setChecked(plainAllowed);
    child<QLineEdit>(&d, "BaseTopic")->setText(base);
    // Without show() the label could not count as visible, whatever the dialog did with it,
    // because a child of a hidden window is never visible.
    d.show();
    d.accept();
    auto* shown = child<QLabel>(&d, "Probleem");
    if (problem.isEmpty()) {
        // A new QDialog has the result Rejected, so Accepted can only come from the accept() call
        // above.
        QCOMPARE(d.result(), int(QDialog::Accepted));
    } else {
        // A refusal must leave the dialog open, with the reason shown in it.
        QVERIFY(d.isVisible());
        QVERIFY(shown->isVisible());
        QVERIFY2(shown->text().contains(problem), qPrintable(shown->text()));
    }
}

void TestMqttDialog::plainWarningOnlyBeyondThisMachine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("warning");
    QTest::newRow("beyond, ticked") << "192.168.1.5" << false << true << true;
    QTest::newRow("beyond, not ticked") << "192.168.1.5" << false << false << false;
    QTest::newRow("beyond, TLS") << "192.168.1.5" << true << true << false;
    QTest::newRow("loopback, ticked") << "localhost" << false << true << false;
}

void TestMqttDialog::plainWarningOnlyBeyondThisMachine()
{
    QFETCH(QString, host);
    QFETCH(bool, tls);
    QFETCH(bool, ticked);
    QFETCH(bool, warning);
    MqttDialog d(MqttSettings{}, false);
    d.show();
    child<QLineEdit>(&d, "Host")->setText("192.168.1.5");
    child<QCheckBox>(&d, "PlainAllowed")->setChecked(ticked);
    child<QCheckBox>(&d, "Tls")->setChecked(tls);
    // The host is set last, over a remote address. In the loopback row the warning's conditions
    // are met until this line, so the row shows that editing the host alone takes the warning
    // away.
    child<QLineEdit>(&d, "Host")->setText(host);
    auto* label = child<QLabel>(&d, "PlainHoiatus");
    QCOMPARE(label->isVisible(), warning);
    // The text is checked in every row, also where the label is hidden.
    QVERIFY(label->text().contains("loetavalt"));
}

void TestMqttDialog::portFollowsTls()
{
    MqttDialog d(MqttSettings{}, false);
    auto* port = child<QSpinBox>(&d, "Port");
    QCOMPARE(port->value(), 1883);
    child<QCheckBox>(&d, "Tls")->setChecked(true);
    QCOMPARE(port->value(), 8883);
    child<QCheckBox>(&d, "Tls")->setChecked(false);
    QCOMPARE(port->value(), 1883);
    // a port of one's own stays
    port->setValue(2000);
    // 2000 is neither 1883 nor 8883, so the switch to TLS must not replace it.
    child<QCheckBox>(&d, "Tls")->setChecked(true);
    QCOMPARE(port->value(), 2000);
}

void TestMqttDialog::enterPressesTheFocusedButton()
{
    // These settings are complete and name a loopback host, so an Enter that reached the OK button
    // instead would end in Accepted, not in a refusal that looks like a cancel.
    MqttSettings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.clientId = "c";
    s.baseTopic = "b";
    MqttDialog d(s, true);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* cancel = child<QPushButton>(&d, "ComCancel");
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    QCOMPARE(d.result(), int(QDialog::Rejected));
    // Rejected is also the result before anything happens; that the dialog is no longer visible is
    // what proves the key press closed it.
    QVERIFY(!d.isVisible());
    QCOMPARE(child<QLineEdit>(&d, "Password")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>(&d, "Host")->accessibleName(), QStringLiteral("Maakler"));
}

void TestMqttDialog::statusInTheMainWindow_data()
{
    // The enum travels as an int, which needs no metatype declaration, and is cast back in the
    // test.
    QTest::addColumn<int>("look");
    QTest::addColumn<bool>("visible");
    QTest::newRow("off") << int(MainWindow::MqttLook::Off) << false;
    QTest::newRow("connecting") << int(MainWindow::MqttLook::Connecting) << true;
    QTest::newRow("connected") << int(MainWindow::MqttLook::Connected) << true;
    QTest::newRow("down") << int(MainWindow::MqttLook::Down) << true;
}

void TestMqttDialog::statusInTheMainWindow()
{
    QFETCH(int, look);
    QFETCH(bool, visible);
    MainWindow window;
    window.show();
    window.setMqttStatus(MainWindow::MqttLook(look), "MQTT: ühendus puudub: maakler ei vasta");
    auto* label = child<QLabel>(&window, "MqttLabel");
    QCOMPARE(label->isVisible(), visible);
    // The tooltip is expected in the Off row too, where the label itself is hidden.
    QCOMPARE(label->toolTip(), QStringLiteral("MQTT: ühendus puudub: maakler ei vasta"));
    QCOMPARE(label->accessibleDescription(), label->toolTip());
}

QTEST_MAIN(TestMqttDialog)
#include "tst_mqttdialog.moc"
