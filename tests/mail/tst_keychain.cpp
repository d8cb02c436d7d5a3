#include "KeychainCredentials.h"
#include "MailFixture.h"

#include <QDirIterator>
#include <QTest>

// Without a keyring the password must not land in a file: QtKeychain's insecure fallback stays off.
class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void noKeyringKeepsNothingOnDisk();
    void logonDialogAnswers();

private:
    QTemporaryDir m_home;
};

void TestKeychain::initTestCase()
{
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/.local/share").toLocal8Bit());
}

void TestKeychain::noKeyringKeepsNothingOnDisk()
{
    KeychainCredentials credentials;
    bool stored = true;
    std::optional<QString> read = QString("x");
    auto run = [&]() -> QCoro::Task<void> {
        const QString key = "juku@imap.example.ee";
        const QString password = "v2ga-salajane";
        stored = co_await credentials.storePassword(key, password);
        read = co_await credentials.storedPassword(key);
    };
    runTask(run());
    QVERIFY(!stored);
    QVERIFY(!read);
    QDirIterator it(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("v2ga-salajane"), qPrintable(f.fileName()));
    }
}

void TestKeychain::logonDialogAnswers()
{
    KeychainCredentials credentials;
    MailAccount account;
    QString password;
    QVERIFY(!credentials.askLogon(account, password, "x")); // no dialog: nothing to confirm
    QObject::connect(
        &credentials, &KeychainCredentials::logonRequested, &credentials,
        [](LogonRequest& r) {
            r.account.user = "juku";
            r.password = r.reason == "parool" ? "uus" : QString();
            r.accepted = !r.password.isEmpty();
        },
        Qt::DirectConnection);
    QVERIFY(credentials.askLogon(account, password, "parool"));
    QCOMPARE(password, QString("uus"));
    QCOMPARE(account.user, QString("juku"));
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
