/*
 * Tests the mail account dialog alone and as DialogHost opens it, from the settings or when a
 * logon is needed. Tests that build the dialog directly fill its fields, call accept() and look at
 * the result, the reason label or the saved account. Tests that go through the host meet a
 * blocking modal dialog, so they queue a step with onAccountDialog before making the call. Each
 * test makes its own store and dialog, so none depends on another having run.
 */
#include "AccountDialog.h"
#include "Child.h"
#include "DialogHost.h"
#include "MemoryStore.h"
#include "ProgramFixture.h"
#include "QSettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Runs one step on the account dialog once it is up, then closes it with one of its buttons.
void onAccountDialog(const QString& close, std::function<void(AccountDialog&)> step)
{
    // The timer fires in the modal dialog's own event loop, so this has to be called before the
    // dialog is opened. Both arguments are copied because this function returns long before then;
    // whatever the step itself captures by reference must live until the modal call returns.
    QTimer::singleShot(0, qApp, [close, step] {
        // The cast gives null if another kind of window is on top, and the step is then not run.
        auto* dialog = qobject_cast<AccountDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        step(*dialog);
        QTest::mouseClick(child<QPushButton>(dialog, close), Qt::LeftButton);
    });
}

// Writes only the servers, user and sender address, the fields an account cannot do without. Other
// keys stay absent, so loading falls back to defaults, such as on for Idle.
void storeAccount(MemoryStore& store)
{
    store.set("Postikonto", "ImapHost", "imap.example.ee");
    store.set("Postikonto", "SmtpHost", "smtp.example.ee");
    store.set("Postikonto", "User", "juku");
    store.set("Postikonto", "FromAddress", "juku@example.ee");
}

} // namespace

class TestAccountDialog : public QObject {
    Q_OBJECT

private slots:
    void storedWithoutPassword();
    void refusals_data();
    void refusals();
    void idleSetting_data();
    void idleSetting();
    void accountButton_data();
    void accountButton();
    void logonDialog_data();
    void logonDialog();
    void focusWhereSomethingIsMissing_data();
    void focusWhereSomethingIsMissing();
};

void TestAccountDialog::storedWithoutPassword()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Sorvik.conf");
    MailAccount a;
    a.imapHost = "imap.example.ee";
    a.smtpHost = "smtp.example.ee";
    a.user = "juku";
    a.fromAddress = "juku@example.ee";
    AccountDialog d(a, "saladus", "Sisesta parool");
    // the folder field says what a check does to the folder
    auto* warning = d.findChild<QLabel*>("PostkastHoiatus");
    QVERIFY(warning);
    QVERIFY(warning->text().contains("kustutatakse selles kaustas kõik lugemata kirjad"));
    QVERIFY(warning->text().contains("oma kaust"));
    QCOMPARE(child<QLineEdit>(&d, "Password")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLabel>(&d, "Reason")->text(), QString("Sisesta parool"));
    // The dialog is never shown: accept() runs its checks directly, and the result and fields can
    // be read afterwards.
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.password(), QString("saladus"));
    {
        // The store lives in its own block so that it is gone before the file is read back below.
        QSettingsStore store(path);
        d.account().save(store);
        QCOMPARE(store.read("Postikonto", "ImapHost"), QString("imap.example.ee"));
        // The mailbox and the sender check were not set above, so these are the defaults being
        // written out.
        QCOMPARE(store.read("Postikonto", "Mailbox"), QString("INBOX"));
        QCOMPARE(store.read("Postikonto", "RequireAuthenticatedSender"), QString("1"));
        const MailAccount back = MailAccount::load(store);
        QCOMPARE(back.secretKey(), QString("juku@imap.example.ee"));
        QCOMPARE(back.imapPort, 993);
    }
    // Every key of every section of the file as written, and its bytes: the password is in none of them.
    QSettings file(path, QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    // Shows that the account really reached the file; without it, an empty file would pass the
    // password checks below.
    QVERIFY(keys.contains("Postikonto/ImapHost"));
    QVERIFY(!keys.contains("Postikonto/Password"));
    for (const QString& key : keys)
        QVERIFY2(!file.value(key).toString().contains("saladus"), qPrintable(key));
    QFile bytes(path);
    QVERIFY(bytes.open(QIODevice::ReadOnly));
    QVERIFY(!bytes.readAll().contains("saladus"));
}

void TestAccountDialog::refusals_data()
{
    QTest::addColumn<QString>("host");
    // An index into the ImapSecurity box: the rows use 2 for an unencrypted connection and 0 for
    // TLS.
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("refusal"); // shown above the fields; none when accepted
    const QString plainElsewhere = "Krüpteerimata ühendus on lubatud ainult selle arvutiga (127.0.0.1).";
    const QString incomplete = "Server, kasutajanimi ja saatja aadress on kohustuslikud.";
    QTest::newRow("plain to another host") << "imap.example.ee" << 2 << false << plainElsewhere;
    QTest::newRow("plain to this machine") << "127.0.0.1" << 2 << true << "";
    QTest::newRow("plain to localhost") << "localhost" << 2 << true << "";
    QTest::newRow("TLS anywhere") << "imap.example.ee" << 0 << true << "";
    QTest::newRow("no host") << "" << 0 << false << incomplete;
}

void TestAccountDialog::refusals()
{
    QFETCH(QString, host);
    QFETCH(int, security);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);
    MailAccount a;
    // The other required fields are valid and the SMTP server is local, so a refusal can only come
    // from the IMAP host and security under test.
    a.smtpHost = "127.0.0.1";
    a.user = "juku";
    a.fromAddress = "juku@example.ee";
    AccountDialog d(a, {}, {});
    child<QLineEdit>(&d, "ImapHost")->setText(host);
    child<QComboBox>(&d, "ImapSecurity")->setCurrentIndex(security);
    d.accept();
    // A refused accept() leaves the dialog open with its initial result, which is not Accepted.
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    const QLabel* reason = child<QLabel>(&d, "Reason");
    // isVisible() would be false throughout, as the dialog itself is not shown; isVisibleTo()
    // tells whether the label would appear with it.
    QCOMPARE(reason->isVisibleTo(&d), !refusal.isEmpty());
    QCOMPARE(reason->text(), refusal);
}

void TestAccountDialog::idleSetting_data()
{
    QTest::addColumn<QString>("stored"); // "-" = no key yet
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("saved");
    QTest::newRow("new account: on") << "-" << true << 0 << "1";
    QTest::newRow("stored on, switched off") << "1" << true << 1 << "0";
    QTest::newRow("stored off, kept") << "0" << false << 0 << "0";
    QTest::newRow("stored off, switched on") << "0" << false << 1 << "1";
    // Text that is no number counts as on, and saving replaces it: "jah" becomes "1" without a
    // click.
    QTest::newRow("unreadable value reads as on") << "jah" << true << 0 << "1";
}

void TestAccountDialog::idleSetting()
{
    QFETCH(QString, stored);
    QFETCH(bool, shown);
    QFETCH(int, clicks);
    QFETCH(QString, saved);
    MemoryStore store;
    storeAccount(store);
    // The "-" row leaves the key out altogether, which is a different case from an empty value.
    if (stored != "-")
        store.set("Postikonto", "Idle", stored);
    AccountDialog d(MailAccount::load(store), {}, {});
    auto* idle = child<QCheckBox>(&d, "IdleCheck");
    QCOMPARE(idle->text(), QString("Kohene kontroll (IDLE)"));
    QCOMPARE(idle->isChecked(), shown);
    for (int n = 0; n < clicks; ++n)
        QTest::mouseClick(idle, Qt::LeftButton);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    d.account().save(store);
    // Checked twice, as stored text and as loaded again. A stored "1" with one click gives "0" and
    // then 0; a stored "0" with no click stays "0".
    QCOMPARE(store.value("Postikonto", "Idle"), saved);
    QCOMPARE(MailAccount::load(store).idle, saved.toInt());
}

// The settings dialog's "Konto...": the stored account, the password field only saying when it is asked.
void TestAccountDialog::accountButton_data()
{
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("storedHost");
    QTest::newRow("Sobib saves") << "ComOK"
                                 << "imap.uus.ee";
    QTest::newRow("Unusta leaves the store") << "ComCancel"
                                             << "imap.example.ee";
}

void TestAccountDialog::accountButton()
{
    QFETCH(QString, close);
    QFETCH(QString, storedHost);
    ProgramFixture f;
    storeAccount(f.store);
    // A host that is given an account store offers the account button; the one at the end of this
    // test has no store and does not.
    DialogHost host(f.program, f.prompts, QString(), nullptr, {&f.store, {}});
    QVERIFY(host.offersMailAccount());
    QString shownUser, placeholder;
    // Starts at the opposite of what is expected, so the check below fails if the step never ran.
    bool passwordEnabled = true;
    onAccountDialog(close, [&](AccountDialog& d) {
        shownUser = child<QLineEdit>(&d, "User")->text();
        placeholder = child<QLineEdit>(&d, "Password")->placeholderText();
        passwordEnabled = child<QLineEdit>(&d, "Password")->isEnabled();
        // Typed in both rows, so only the closing button decides: ComOK stores "imap.uus.ee",
        // ComCancel leaves "imap.example.ee".
        child<QLineEdit>(&d, "ImapHost")->setText("imap.uus.ee");
    });
    // Blocks until the queued step has closed the dialog, so the captured values are ready after
    // it.
    host.mailAccount(nullptr);
    QCOMPARE(shownUser, QString("juku"));
    QCOMPARE(placeholder, QString("küsitakse sisselogimisel"));
    QVERIFY(!passwordEnabled);
    QCOMPARE(f.store.value("Postikonto", "ImapHost"), storedHost);
    QVERIFY(!f.store.has("Postikonto", "Password"));
    QVERIFY(!DialogHost(f.program, f.prompts, QString(), nullptr).offersMailAccount());
}

// The keyring's fallback: what the user typed comes back for this run; giving up leaves both as they were.
void TestAccountDialog::logonDialog_data()
{
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("loggedOn");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("Sobib") << "ComOK" << true << "mari"
                           << "uus-parool";
    QTest::newRow("Unusta") << "ComCancel" << false << "juku"
                            << "vana";
}

void TestAccountDialog::logonDialog()
{
    QFETCH(QString, close);
    QFETCH(bool, loggedOn);
    QFETCH(QString, user);
    QFETCH(QString, password);
    ProgramFixture f;
    storeAccount(f.store);
    DialogHost host(f.program, f.prompts, QString(), nullptr);
    LogonPrompt& prompt = host; // as the mail client asks it
    MailAccount account = MailAccount::load(f.store);
    // Goes in as the password to show and comes out as the one typed. With ComOK "vana" turns into
    // "uus-parool"; with ComCancel it stays "vana".
    QString typed = "vana";
    QString reason, shownPassword;
    bool passwordEnabled = false;
    onAccountDialog(close, [&](AccountDialog& d) {
        reason = child<QLabel>(&d, "Reason")->text();
        shownPassword = child<QLineEdit>(&d, "Password")->text();
        passwordEnabled = child<QLineEdit>(&d, "Password")->isEnabled();
        child<QLineEdit>(&d, "User")->setText("mari");
        child<QLineEdit>(&d, "Password")->setText("uus-parool");
    });
    // The account is passed in and changed in place as well: accepting sets its user to "mari",
    // while cancelling keeps "juku" although the field was edited.
    QCOMPARE(prompt.askLogon(account, typed, "Server keeldus sisselogimisest"), loggedOn);
    QCOMPARE(reason, QString("Server keeldus sisselogimisest"));
    QCOMPARE(shownPassword, QString("vana"));
    QVERIFY(passwordEnabled);
    QCOMPARE(account.user, user);
    QCOMPARE(typed, password);
    QCOMPARE(f.store.value("Postikonto", "User"), QString("juku")); // the flow stores nothing itself
}

// The logon dialog starts in the password field when the account is all there, else in the first field the
// account lacks; the settings' account dialog, which asks no password, does not start in it.
void TestAccountDialog::focusWhereSomethingIsMissing_data()
{
    QTest::addColumn<QString>("missing"); // a stored key left empty
    QTest::addColumn<bool>("logon");
    QTest::addColumn<QString>("focus");
    QTest::newRow("logon, account complete") << "" << true << "Password";
    QTest::newRow("logon, no user") << "User" << true << "User";
    QTest::newRow("logon, no SMTP server") << "SmtpHost" << true << "SmtpHost";
    QTest::newRow("logon, nothing stored") << "all" << true << "ImapHost";
    // An empty focus means only that the password field must not have it; which field does is left
    // open.
    QTest::newRow("account button, complete") << "" << false << "";
}

void TestAccountDialog::focusWhereSomethingIsMissing()
{
    QFETCH(QString, missing);
    QFETCH(bool, logon);
    QFETCH(QString, focus);
    MemoryStore store;
    if (missing != "all")
        storeAccount(store);
    // "all" is no key but stands for a store without any account, so nothing is written for it.
    if (!missing.isEmpty() && missing != "all")
        store.set("Postikonto", missing, "");
    // The logon rows pass a reason and let the password be typed; the other row opens the dialog
    // as the settings do, with no reason and the password left for logon.
    AccountDialog d(MailAccount::load(store), "vana", logon ? "Sisesta meilikonto parool" : QString(), nullptr,
                    logon ? AccountDialog::PasswordMode::Entered : AccountDialog::PasswordMode::AskedAtLogon);
    d.show();
    // The focus is read only once the window is active, so that the dialog has settled on its
    // starting field.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(d.focusWidget());
    if (focus.isEmpty())
        QVERIFY(d.focusWidget()->objectName() != "Password");
    else
        QCOMPARE(d.focusWidget()->objectName(), focus);
}

QTEST_MAIN(TestAccountDialog)
#include "tst_accountdialog.moc"
