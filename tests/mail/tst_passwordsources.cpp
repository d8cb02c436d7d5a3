/*
 * Checks where a mail password is looked up, which sources are refused, and what the user is told
 * about it. Most tests fill a Sources object with real files in a temporary folder, an in-memory
 * settings store and a fake keyring, run one lookup or store coroutine to its end, and compare the
 * result with the recorded notices. A test has to put files, modes, owners and keyring entries in
 * place before the lookup, since the lookup judges what it finds then. The rows with a foreign
 * owner call chown(), which takes root rights. The last two tests depend on the 300 ms keyring
 * limit that Sources sets.
 */
#include "FakeCredentials.h"
#include "FakePrompts.h"
#include "MailFixture.h"
#include "MemoryStore.h"
#include "PasswordSources.h"
#include "StoreKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fake keyring is a map, so an entry is found only if the test files it under this same key.
const QString Key = QStringLiteral("sorvik@imap.example.ee");
// Nine characters but ten bytes in UTF-8, because of the õ: a source that decoded the file as
// Latin-1 would give ten characters and fail the comparison.
const QByteArray Secret = QByteArrayLiteral("sala sõna");

// The uid of "nobody": a file that belongs to another user, which root can still read.
constexpr uid_t OtherUser = 65534;

// Returns false on a failed open, a short write or a failed chmod, so callers wrap it in QVERIFY.
// The mode is an int because the test tables carry it in an int column.
bool writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    // The mode is set after creation since the umask would otherwise take part in it: with umask
    // 022 a new file is 0644, and the 0600 and 0620 rows need exactly their own bits.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The sources as sorvikd has them: a credentials folder, the keyring, the store, notices recorded.
struct Sources {
    // The order of these members matters. They are initialised from top to bottom, so credentials
    // can use dir, and sources, which is built from all the others, has to stay last; it is then
    // also destroyed first.
    QTemporaryDir dir;
    QString credentials = dir.filePath(QStringLiteral("credentials"));
    MemoryStore store;
    FakeCredentials keyring;
    FakePrompts notices;
    // The last argument limits the wait for the keyring. 300 ms is what the notice in
    // keyringThatWaitsForAPerson() shows as "0.3 sekundi".
    PasswordSources sources{store, keyring, notices, credentials, std::chrono::milliseconds(300)};

    // The path went to sources before the folder existed; it is made here, so that a test can
    // write or mkdir the credential inside it.
    Sources() { QDir(dir.path()).mkdir(QStringLiteral("credentials")); }

    QString credentialPath() const { return QDir(credentials).filePath(PasswordSources::CredentialName); }
    void usePasswordFile(const QString& path) { store.set(Sections::Account, AccountKeys::PasswordFile, path); }

    // Runs one lookup to its end and hands back its answer. An empty optional means that no source
    // had a password, which the tests keep apart from a password that is an empty string.
    std::optional<QString> lookup()
    {
        std::optional<QString> found;
        // The captures live in the lambda object and not in the coroutine frame, so run must
        // outlive the task. As a named local it lasts until runTask() is done.
        auto run = [&]() -> QCoro::Task<void> { found = co_await sources.storedPassword(Key); };
        runTask(run());
        return found;
    }
    // Every notice line, none of which may carry a secret that was on offer.
    QStringList lines() const
    {
        QStringList out;
        for (const FakePrompts::Shown& s : notices.shown)
            out << s.text;
        return out;
    }
    // Looks at titles as well as texts, since a secret in either would be shown to the user.
    bool linesHold(const QString& secret) const
    {
        for (const FakePrompts::Shown& s : notices.shown)
            if (s.text.contains(secret) || s.title.contains(secret))
                return true;
        return false;
    }
};

} // namespace

class TestPasswordSources : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first to fill a table, then the slot of the same name
    // once for each row. QFETCH finds a column by name, so names and types must agree in both.
    void passwordFile_data();
    void passwordFile();
    void credential_data();
    void credential();
    void order_data();
    void order();
    void newPasswordGoesToTheKeyringOnly_data();
    void newPasswordGoesToTheKeyringOnly();
    void missingReported_data();
    void missingReported();
    void keyringThatWaitsForAPerson();
    void keyringThatTakesNoPassword();
};

// Postikonto/PasswordFile: only a regular file of one's own that nobody else may touch is read.
void TestPasswordSources::passwordFile_data()
{
    QTest::addColumn<QString>("kind"); // file, missing, directory, symlink, fifo
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("password"); // empty: none
    QTest::addColumn<QString>("problem");  // the line's reason; empty: no line
    const QString sala = QString::fromUtf8(Secret);
    // The %1 is filled in by each row with the mode as four octal digits, as in "0640".
    const QString loose = "grupil või teistel kasutajatel on faili õigusi (õigused %1); jäta need ainult "
                          "omanikule (chmod 600)";
    QTest::newRow("own, 0600") << "file" << Secret << 0600 << false << sala << "";
    QTest::newRow("own, 0400") << "file" << Secret << 0400 << false << sala << "";
    QTest::newRow("trailing newline stripped") << "file" << Secret + "\n" << 0600 << false << sala << "";
    // CR goes only together with the LF after it: "\r\n" is removed whole, while the row with a CR
    // alone keeps it as part of the password.
    QTest::newRow("trailing CRLF stripped") << "file" << Secret + "\r\n" << 0600 << false << sala << "";
    QTest::newRow("only one line end stripped") << "file" << Secret + "\n\n"
                                                << 0600 << false << sala + "\n"
                                                << "";
    QTest::newRow("a lone CR kept") << "file" << Secret + "\r" << 0600 << false << sala + "\r"
                                    << "";
    QTest::newRow("4096 bytes") << "file" << QByteArray(4096, 'x') << 0600 << false << QString(4096, 'x') << "";
    // The limit counts the bytes of the file before the line end is stripped. 4096 characters and
    // a newline make 4097 bytes, so this is refused although the password itself would fit.
    QTest::newRow("4097 bytes") << "file" << QByteArray(4096, 'x') + "\n"
                                << 0600 << false << ""
                                << "fail on pikem kui 4096 baiti";
    QTest::newRow("empty") << "file" << QByteArray() << 0600 << false << ""
                           << "fail on tühi";
    // Emptiness is judged after stripping: one byte in the file, none left for the password, and
    // the same reason as for a file of no bytes.
    QTest::newRow("a newline only") << "file" << QByteArray("\n") << 0600 << false << ""
                                    << "fail on tühi";
    QTest::newRow("missing") << "missing" << Secret << 0600 << false << ""
                             << "faili ei ole";
    // One bit for group or others is enough for a refusal, be it read for others (0604), read for
    // the group (0640) or write alone for the group (0620).
    QTest::newRow("world-readable 0604") << "file" << Secret << 0604 << false << "" << loose.arg("0604");
    QTest::newRow("group-readable 0640") << "file" << Secret << 0640 << false << "" << loose.arg("0640");
    QTest::newRow("group-writable 0620") << "file" << Secret << 0620 << false << "" << loose.arg("0620");
    QTest::newRow("a directory") << "directory" << Secret << 0700 << false << ""
                                 << "see ei ole tavaline fail";
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
    // test here; the refusal has to come without such a wait.
    QTest::newRow("a FIFO, not waited on") << "fifo" << Secret << 0600 << false << ""
                                           << "see ei ole tavaline fail";
    // The target would pass each check by itself (own file, 0600, good content); the link alone is
    // the reason for the refusal.
    QTest::newRow("symlink to a good file of one's own") << "symlink" << Secret << 0600 << false << ""
                                                         << "see on sümboolne link (linke ei järgita)";
    // Both uids are part of the line. Run as root it ends in "(uid 65534, programmi kasutaja uid
    // 0)".
    QTest::newRow("another user's 0600 file")
        << "file" << Secret << 0600 << true << ""
        << QStringLiteral("faili omanik on teine kasutaja (uid %1, programmi kasutaja uid %2)")
               .arg(OtherUser)
               .arg(::geteuid());
}

void TestPasswordSources::passwordFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    Sources s;
    const QString target = s.dir.filePath("parool");
    // Only the symlink row has a path different from the target. The setting, the native name and
    // the expected notice all use path, so the notice must name the link and not the file behind
    // it.
    const QString path = kind == "symlink" ? s.dir.filePath("parool-link") : target;
    const QByteArray native = QFile::encodeName(path);
    // The kind "missing" matches none of these branches, so nothing is created and the row's
    // content and mode go unused.
    if (kind == "file" || kind == "symlink")
        QVERIFY(writeFile(target, content, mode));
    if (kind == "symlink")
        QVERIFY(QFile::link(target, path));
    if (kind == "directory")
        QVERIFY(QDir(s.dir.path()).mkdir("parool"));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(native.constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(native.constData(), OtherUser, OtherUser), 0);
    s.usePasswordFile(path);

    const std::optional<QString> found = s.lookup();
    QCOMPARE(found.value_or(QString()), password);
    // The line above turns "no password" into an empty string, so it cannot tell a refusal from an
    // empty password. This one demands that a refused file gives no value at all.
    QCOMPARE(found.has_value(), !password.isEmpty());
    if (problem.isEmpty()) {
        QVERIFY2(s.notices.shown.isEmpty(), qPrintable(s.lines().join('\n')));
    } else {
        // Comparing the whole list also fixes the count at one line, which makes the index 0 below
        // valid.
        QCOMPARE(s.lines(), QStringList{"Meilikonto paroolifaili " + path + " ei kasutata: " + problem});
        QCOMPARE(s.notices.shown[0].icon, Notices::Icon::Critical);
        QCOMPARE(s.notices.shown[0].title, QString("Sorvik"));
    }
    QVERIFY(!s.linesHold(QString::fromUtf8(Secret)));
    QVERIFY(s.keyring.keyring.isEmpty()); // read, never copied
}

// systemd's credential is read as it is, whoever owns it; one that cannot be read is reported.
void TestPasswordSources::credential_data()
{
    QTest::addColumn<QString>("kind"); // file, directory
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem");
    const QString sala = QString::fromUtf8(Secret);
    // As a password file this one would be refused for its mode and for its owner; as a credential
    // it is accepted without a notice.
    QTest::newRow("another user's 0644 file") << "file" << Secret << sala << "";
    QTest::newRow("trailing CRLF stripped") << "file" << Secret + "\r\n" << sala << "";
    // A refused credential does not end the lookup. The problem is reported and the keyring's
    // entry, filled in by the test, becomes the answer.
    QTest::newRow("empty: the keyring answers") << "file" << QByteArray() << "võtmehoidjast"
                                                << "fail on tühi";
    QTest::newRow("over-long: the keyring answers") << "file" << QByteArray(5000, 'x') << "võtmehoidjast"
                                                    << "fail on pikem kui 4096 baiti";
    QTest::newRow("a directory: the keyring answers") << "directory" << QByteArray() << "võtmehoidjast"
                                                      << "see ei ole tavaline fail";
}

void TestPasswordSources::credential()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    Sources s;
    const QByteArray native = QFile::encodeName(s.credentialPath());
    if (kind == "file") {
        QVERIFY(writeFile(s.credentialPath(), content, 0644));
        QCOMPARE(::chown(native.constData(), OtherUser, OtherUser), 0);
    } else {
        QVERIFY(QDir(s.credentials).mkdir(PasswordSources::CredentialName));
    }
    // The keyring holds a different password in every row, so a result equal to the secret shows
    // that the credential was used first.
    s.keyring.keyring[Key] = "võtmehoidjast";
    QCOMPARE(s.lookup().value_or(QString()), password);
    if (problem.isEmpty())
        QVERIFY2(s.notices.shown.isEmpty(), qPrintable(s.lines().join('\n')));
    else
        QCOMPARE(s.lines(), QStringList{"Süsteemi volitust " + s.credentialPath() + " ei kasutata: " + problem});
    QVERIFY(!s.linesHold(QString::fromUtf8(Secret)));
    QCOMPARE(s.keyring.keyring.size(), 1); // the keyring kept what it had, and got nothing new
}

// The credential beats the keyring, which beats the file; a source without the password passes on.
void TestPasswordSources::order_data()
{
    QTest::addColumn<bool>("directory"); // $CREDENTIALS_DIRECTORY set
    // An empty cell in this and the next two columns means that the source is not set up. "(tühi)"
    // in the keyring column means an entry that exists but holds an empty string.
    QTest::addColumn<QString>("credential");
    QTest::addColumn<QString>("keyring");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::newRow("all three") << true << "volitus"
                               << "hoidja"
                               << "fail"
                               << "volitus";
    QTest::newRow("keyring and file") << true << ""
                                      << "hoidja"
                                      << "fail"
                                      << "hoidja";
    QTest::newRow("keyring, no credentials folder") << false << ""
                                                    << "hoidja"
                                                    << "fail"
                                                    << "hoidja";
    QTest::newRow("empty keyring answer passes on") << true << ""
                                                    << "(tühi)"
                                                    << "fail"
                                                    << "fail";
    QTest::newRow("file only") << true << ""
                               << ""
                               << "fail"
                               << "fail";
    QTest::newRow("credential and file") << true << "volitus"
                                         << ""
                                         << "fail"
                                         << "volitus";
    QTest::newRow("none") << true << ""
                          << ""
                          << ""
                          << "";
}

void TestPasswordSources::order()
{
    QFETCH(bool, directory);
    QFETCH(QString, credential);
    QFETCH(QString, keyring);
    QFETCH(QString, file);
    QFETCH(QString, password);
    QTemporaryDir dir;
    MemoryStore store;
    FakeCredentials keys;
    FakePrompts notices;
    // Built by hand and not through Sources, because one row needs a null folder path. No wait
    // limit is passed, so the constructor's default holds.
    PasswordSources sources(store, keys, notices, directory ? dir.path() : QString());
    if (!credential.isEmpty())
        QVERIFY(writeFile(dir.filePath(PasswordSources::CredentialName), credential.toUtf8(), 0600));
    if (keyring == "(tühi)")
        keys.keyring[Key] = QString();
    else if (!keyring.isEmpty())
        keys.keyring[Key] = keyring;
    if (!file.isEmpty()) {
        QVERIFY(writeFile(dir.filePath("parool"), file.toUtf8(), 0600));
        // The setting is written only along with the file. A setting that named a missing file
        // would bring a notice, and each row here must stay silent.
        store.set(Sections::Account, AccountKeys::PasswordFile, dir.filePath("parool"));
    }
    std::optional<QString> found;
    auto run = [&]() -> QCoro::Task<void> { found = co_await sources.storedPassword(Key); };
    runTask(run());
    QCOMPARE(found.value_or(QString()), password);
    QCOMPARE(found.has_value(), !password.isEmpty());
    // This covers the row "none" too: without setReportMissing(true) a lookup that finds nothing
    // adds no line.
    QVERIFY(notices.shown.isEmpty());
}

// A new password reaches the keyring, with the keyring's answer, and no file, credential or store.
void TestPasswordSources::newPasswordGoesToTheKeyringOnly_data()
{
    QTest::addColumn<bool>("keyringTakesIt");
    QTest::newRow("keyring takes it") << true;
    QTest::newRow("no keyring service") << false;
}

void TestPasswordSources::newPasswordGoesToTheKeyringOnly()
{
    QFETCH(bool, keyringTakesIt);
    Sources s;
    // Both files hold passwords of their own, so that a new password written to either would show
    // when they are read back below.
    QVERIFY(writeFile(s.credentialPath(), "volitus", 0600));
    QVERIFY(writeFile(s.dir.filePath("parool"), "failist", 0600));
    s.usePasswordFile(s.dir.filePath("parool"));
    s.keyring.refuseStore = !keyringTakesIt;
    // Starts as the opposite of the expected answer, so the check fails unless storePassword()
    // really delivered its result.
    bool stored = !keyringTakesIt;
    auto run = [&]() -> QCoro::Task<void> { stored = co_await s.sources.storePassword(Key, "uus parool"); };
    runTask(run());
    QCOMPARE(stored, keyringTakesIt);
    // A refused password must leave no entry behind: value() then gives a null string, the same as
    // for a key that was never there.
    QCOMPARE(s.keyring.keyring.value(Key), keyringTakesIt ? QString("uus parool") : QString());
    for (const QString& name : {s.credentialPath(), s.dir.filePath("parool")}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("uus parool"));
    }
    QCOMPARE(s.store.writeCount, 0);
    QCOMPARE(s.store.value(Sections::Account, AccountKeys::PasswordFile), s.dir.filePath("parool"));
    QVERIFY(s.notices.shown.isEmpty());
}

// Without a prompt to follow, a lookup that finds nothing says so, once per lookup, after any refusal.
void TestPasswordSources::missingReported_data()
{
    // True stands for a program that has no prompt to fall back on, so the lookup itself has to
    // report the missing password.
    QTest::addColumn<bool>("report");
    QTest::addColumn<bool>("refusedFile");
    QTest::addColumn<QList<int>>("icons"); // of one lookup
    const int warning = int(Notices::Icon::Warning);
    const int critical = int(Notices::Icon::Critical);
    QTest::newRow("reported, nothing anywhere") << true << false << QList<int>{warning};
    // The order in the list counts: first the critical notice on the refused file, then the
    // warning that no password was found.
    QTest::newRow("reported, file refused") << true << true << QList<int>{critical, warning};
    QTest::newRow("a prompt follows") << false << false << QList<int>{};
    QTest::newRow("a prompt follows, file refused") << false << true << QList<int>{critical};
}

void TestPasswordSources::missingReported()
{
    QFETCH(bool, report);
    QFETCH(bool, refusedFile);
    QFETCH(QList<int>, icons);
    Sources s;
    s.sources.setReportMissing(report);
    if (refusedFile) {
        // Mode 0644 gives group and others read rights, so the file is refused and its secret must
        // not turn up in a notice.
        QVERIFY(writeFile(s.dir.filePath("parool"), Secret, 0644));
        s.usePasswordFile(s.dir.filePath("parool"));
    }
    // The second pass starts with a cleared list and must bring the same icons again: the report
    // is made per lookup and not once per run.
    for (int lookup = 1; lookup <= 2; ++lookup) {
        s.notices.shown.clear();
        QVERIFY(!s.lookup());
        QList<int> shown;
        for (const FakePrompts::Shown& n : s.notices.shown)
            shown << int(n.icon);
        QCOMPARE(shown, icons);
        // Guarded because last() needs a list that is not empty, and without reporting there may
        // be no line at all.
        if (report)
            QCOMPARE(s.lines().last(), QString("Meilikonto parool puudub: seda ei leitud süsteemi volitusest "
                                               "(sorvik-mail-password), võtmehoidjast ega paroolifailist "
                                               "(Postikonto/PasswordFile)"));
        QVERIFY(!s.linesHold(QString::fromUtf8(Secret)));
    }
}

// A keyring whose prompt nobody answers counts as none for that lookup: the lookup goes on to the password
// file; it is told once, and the next lookup waits for the same request instead of prompting again. A late
// answer is kept for the lookup after it.
void TestPasswordSources::keyringThatWaitsForAPerson()
{
    Sources s;
    s.keyring.keyring[Key] = "võtmehoidjast";
    // From here on the fake keyring holds back its answer until promptAnswered fires.
    s.keyring.prompts = true;
    const QString file = s.dir.filePath("parool");
    QVERIFY(writeFile(file, "failist\n", 0600));
    s.usePasswordFile(file);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(s.lookup(), std::optional<QString>("failist"));
    // 5 % off 300 ms is 285 ms, so 250 leaves some slack and still shows that the lookup did wait.
    QVERIFY(waited.elapsed() >= 250); // the limit, give or take a coarse timer's 5 %
    QCOMPARE(s.notices.shown.size(), 1);
    QVERIFY(s.notices.shown[0].icon == Notices::Icon::Warning);
    QVERIFY2(s.notices.shown[0].text.startsWith("Võtmehoidja ei vastanud 0.3 sekundi jooksul"),
             qPrintable(s.notices.shown[0].text));
    QCOMPARE(s.lookup(), std::optional<QString>("failist"));
    QCOMPARE(s.notices.shown.size(), 1); // once
    QCOMPARE(s.keyring.requests, 1);     // no second prompt
    // someone answers at last: the next lookup has the keyring's password at once
    s.keyring.prompts = false;
    // The answer comes while no lookup is running, so sources has to keep it for the next one. The
    // wait below runs the event loop, without which the timer could not fire.
    s.keyring.promptAnswered.start(0);
    QTest::qWait(20);
    waited.restart();
    QCOMPARE(s.lookup(), std::optional<QString>("võtmehoidjast"));
    // Less than the limit, so the answer was already there and was not waited for.
    QVERIFY(waited.elapsed() < 300);
    QCOMPARE(s.notices.shown.size(), 1);
    // without a file, a silent keyring is no password, and a program that cannot ask says so
    s.store.remove(Sections::Account, AccountKeys::PasswordFile);
    // With the file setting gone and the keyring silent again, no source is left, and this makes
    // the lookup say so.
    s.sources.setReportMissing(true);
    s.keyring.prompts = true;
    QCOMPARE(s.lookup(), std::optional<QString>());
    QCOMPARE(s.notices.shown.size(), 3); // told again after it had answered, then the missing password
    // The list was never cleared in this test. Index 0 is still the notice from the first lookup,
    // so the two new ones are at 1 and 2.
    QVERIFY(s.notices.shown[1].text.startsWith("Võtmehoidja ei vastanud"));
    QVERIFY(s.notices.shown[2].text.startsWith("Meilikonto parool puudub"));
    // The last request is still open; it is answered here while s and the objects in it exist.
    s.keyring.promptAnswered.start(0);
    QTest::qWait(20);
}

// A new password that the keyring does not take in time is not stored; the poll keeps it for this run.
void TestPasswordSources::keyringThatTakesNoPassword()
{
    Sources s;
    s.keyring.prompts = true;
    // Starts as true, so the false checked below can only come from storePassword().
    bool stored = true;
    auto run = [&]() -> QCoro::Task<void> { stored = co_await s.sources.storePassword(Key, "uus"); };
    runTask(run());
    QVERIFY(!stored);
    QCOMPARE(s.notices.shown.size(), 1);
    // The notice about the silent keyring must not quote the password that could not be stored.
    QVERIFY(!s.linesHold("uus"));
    s.keyring.promptAnswered.start(0);
    QTest::qWait(20);
}

// Gives the tests a QCoreApplication without a display; the timers and the waits above need its
// event loop.
QTEST_GUILESS_MAIN(TestPasswordSources)
#include "tst_passwordsources.moc"
