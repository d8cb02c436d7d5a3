#include "AccountDialog.h"
#include "MemoryStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

class TestAccountDialog : public QObject {
    Q_OBJECT

private slots:
    void storedWithoutPassword();
    void refusals_data();
    void refusals();
    void idleSetting_data();
    void idleSetting();
};

void TestAccountDialog::storedWithoutPassword()
{
    MemoryStore store;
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
    QCOMPARE(d.passwordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(d.reasonLabel()->text(), QString("Sisesta parool"));
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.password(), QString("saladus"));
    d.account().save(store);
    QCOMPARE(store.value("Postikonto", "ImapHost"), QString("imap.example.ee"));
    QCOMPARE(store.value("Postikonto", "Mailbox"), QString("INBOX"));
    QCOMPARE(store.value("Postikonto", "RequireAuthenticatedSender"), QString("1"));
    for (const QString& section : store.sections())
        for (int i = 0; i < 20; ++i)
            QVERIFY(!store.value(section, QString::number(i)).contains("saladus"));
    QVERIFY(!store.has("Postikonto", "Password"));
    const MailAccount back = MailAccount::load(store);
    QCOMPARE(back.secretKey(), QString("juku@imap.example.ee"));
    QCOMPARE(back.imapPort, 993);
}

void TestAccountDialog::refusals_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain to another host") << "imap.example.ee" << 2 << false;
    QTest::newRow("plain to this machine") << "127.0.0.1" << 2 << true;
    QTest::newRow("plain to localhost") << "localhost" << 2 << true;
    QTest::newRow("TLS anywhere") << "imap.example.ee" << 0 << true;
    QTest::newRow("no host") << "" << 0 << false;
}

void TestAccountDialog::refusals()
{
    QFETCH(QString, host);
    QFETCH(int, security);
    QFETCH(bool, accepted);
    MailAccount a;
    a.smtpHost = "127.0.0.1";
    a.user = "juku";
    a.fromAddress = "juku@example.ee";
    AccountDialog d(a, {}, {});
    d.imapHost()->setText(host);
    d.imapSecurity()->setCurrentIndex(security);
    d.accept();
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    if (!accepted)
        QVERIFY(d.reasonLabel()->isVisibleTo(&d));
}

void TestAccountDialog::idleSetting_data()
{
    QTest::addColumn<QString>("stored"); // "-" = no key yet
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("clicked");
    QTest::addColumn<QString>("saved");
    QTest::newRow("new account: on") << "-" << true << false << "1";
    QTest::newRow("stored on, switched off") << "1" << true << true << "0";
    QTest::newRow("stored off, kept") << "0" << false << false << "0";
    QTest::newRow("stored off, switched on") << "0" << false << true << "1";
    QTest::newRow("unreadable value reads as on") << "jah" << true << false << "1";
}

void TestAccountDialog::idleSetting()
{
    QFETCH(QString, stored);
    QFETCH(bool, shown);
    QFETCH(bool, clicked);
    QFETCH(QString, saved);
    MemoryStore store;
    store.set("Postikonto", "ImapHost", "imap.example.ee");
    store.set("Postikonto", "SmtpHost", "smtp.example.ee");
    store.set("Postikonto", "User", "juku");
    store.set("Postikonto", "FromAddress", "juku@example.ee");
    if (stored != "-")
        store.set("Postikonto", "Idle", stored);
    AccountDialog d(MailAccount::load(store), {}, {});
    QCOMPARE(d.idleCheck()->text(), QString("Kohene kontroll (IDLE)"));
    QCOMPARE(d.idleCheck()->isChecked(), shown);
    if (clicked)
        QTest::mouseClick(d.idleCheck(), Qt::LeftButton);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    d.account().save(store);
    QCOMPARE(store.value("Postikonto", "Idle"), saved);
    QCOMPARE(MailAccount::load(store).idle, saved.toInt());
}

QTEST_MAIN(TestAccountDialog)
#include "tst_accountdialog.moc"
