/*
 * Stores and reads a password where no keyring answers, then searches each file under a temporary
 * home directory for its text.
 */
#include "KeyringPasswords.h"
#include "MailFixture.h"

#include <QDirIterator>
#include <QTest>

// Without a keyring the password must not land in a file: QtKeychain's insecure fallback stays off.
class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void noKeyringKeepsNothingOnDisk();

private:
    QTemporaryDir m_home;
};

void TestKeychain::initTestCase()
{
    // Set before the keyring is used, so that files written below the home directory land where
    // the search looks.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/.local/share").toLocal8Bit());
}

void TestKeychain::noKeyringKeepsNothingOnDisk()
{
    KeyringPasswords keyring;
    // Both results start at values the checks reject, so a task that never assigns them fails the
    // test.
    bool stored = true;
    std::optional<QString> read = QString("x");
    auto run = [&]() -> QCoro::Task<void> {
        const QString key = "juku@imap.example.ee";
        const QString password = "v2ga-salajane";
        stored = co_await keyring.storePassword(key, password);
        read = co_await keyring.storedPassword(key);
    };
    runTask(run());
    QVERIFY(!stored);
    QVERIFY(!read);
    // Hidden is needed to reach .config and .local.
    QDirIterator it(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("v2ga-salajane"), qPrintable(f.fileName()));
    }
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
