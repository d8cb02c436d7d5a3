/*
 * Checks how the journal keeps the number of steps done for each message of a mailbox, on an
 * in-memory store whose counters show what the journal wrote. The tests load a journal for one
 * mailbox and generation, some after filling the store with set, and compare the journal's answers
 * with the stored keys. Two layouts are read: a list inside the mailbox's value, such as
 * 7|11=2;12=-1;, and one key a message in a section of the mailbox's own. Records count only when
 * the generation before the bar equals the one given to load.
 */
#include "MailJournal.h"
#include "MemoryStore.h"
#include "StoreKeys.h"

#include <QCryptographicHash>
#include <QTest>

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the two by name: load_data builds the table, then load runs once for each of
    // its rows.
    void load_data();
    void load();
    void storedFormat();
    void keepOnlyWritesWhenARecordGoes();
    void keepOnlyRemovesOtherGenerations();
    void forgetDropsTheGoneMessages();
    void mailboxWithoutNameKeepsNothing();
};

// The store key of a mailbox: its name's SHA-1 in hex.
static QString keyOf(const QString& name)
{
    // SHA-1 gives 20 bytes, so the key is 40 hex digits whatever the length of the name or the
    // characters in it.
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The section of a mailbox's records, one key a message.
static QString recordsOf(const QString& name) { return "Postipäevik " + keyOf(name); }

static const QString mailbox = QStringLiteral("sorvik@imap.example.ee:993/INBOX");

void TestJournal::load_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("ownKeys"); // "id=value" in the mailbox's own section
    QTest::addColumn<QString>("generation");
    QTest::addColumn<QStringList>("steps"); // "id=steps done" for ids 11, 12 and 13

    QTest::newRow("two records") << "7|11=2;12=-1;" << QStringList{} << "7" << QStringList{"11=2", "12=-1", "13=0"};
    QTest::newRow("other generation") << "6|11=2;12=-1;" << QStringList{} << "7" << QStringList{"11=0", "12=0", "13=0"};
    // Without a bar there is no generation to compare, so the entries do not count although each
    // is well formed.
    QTest::newRow("no bar") << "11=2;12=-1;" << QStringList{} << "7" << QStringList{"11=0", "12=0", "13=0"};
    QTest::newRow("nothing stored") << "" << QStringList{} << "7" << QStringList{"11=0", "12=0", "13=0"};
    // 11=x has no number, the next entry is empty and 12 has no equals sign; 13=4 after them must
    // still be read.
    QTest::newRow("unreadable entries skipped")
        << "7|11=x;;12;13=4;" << QStringList{} << "7" << QStringList{"11=0", "12=0", "13=4"};
    QTest::newRow("empty generation") << "|13=1;" << QStringList{} << "" << QStringList{"11=0", "12=0", "13=1"};
    QTest::newRow("keys of their own") << "7|" << QStringList{"11=2", "12=-1"} << "7"
                                       << QStringList{"11=2", "12=-1", "13=0"};
    QTest::newRow("keys of another generation")
        << "6|" << QStringList{"11=2", "12=-1"} << "7" << QStringList{"11=0", "12=0", "13=0"};
    // The generation stands only in the mailbox's value. Without it the key 11=2 cannot be matched
    // to generation 7 and counts as 0 steps.
    QTest::newRow("keys without a mailbox value")
        << "" << QStringList{"11=2"} << "7" << QStringList{"11=0", "12=0", "13=0"};
    QTest::newRow("unreadable key") << "7|" << QStringList{"11=x", "13=4"} << "7"
                                    << QStringList{"11=0", "12=0", "13=4"};
    QTest::newRow("a key wins over the list")
        << "7|12=1;" << QStringList{"12=3"} << "7" << QStringList{"11=0", "12=3", "13=0"};
}

void TestJournal::load()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, ownKeys);
    QFETCH(QString, generation);
    QFETCH(QStringList, steps);
    MemoryStore store;
    // An empty text leaves the key out altogether instead of storing an empty value.
    if (!stored.isEmpty())
        store.set(Sections::MailJournal, keyOf(mailbox), stored);
    // Each entry is split at its first equals sign: 12=-1 becomes the key 12 with the value -1.
    for (const QString& own : ownKeys)
        store.set(recordsOf(mailbox), own.section('=', 0, 0), own.section('=', 1));
    MailJournal journal(store);
    journal.load(mailbox, generation);
    for (const QString& expected : steps) {
        const QString id = expected.section('=', 0, 0);
        QCOMPARE(journal.stepsDone(id), expected.section('=', 1).toInt());
    }
    // Filling the store with set is not counted, so 0 means that load and stepsDone wrote nothing,
    // for unreadable and outdated records too.
    QCOMPARE(store.writeCount, 0);
}

void TestJournal::storedFormat()
{
    MemoryStore store;
    MailJournal journal(store);
    journal.load(mailbox, "42");
    journal.record("12", 3);
    journal.record("9", 1);
    // Done is stored as -1 and replaces the 3 in the same key. The writes so far are 42|, 12=3,
    // 9=1 and 12=-1.
    journal.record("12", MailJournal::Done);
    QCOMPARE(store.sections(), (QStringList{"Postipäevik", recordsOf(mailbox)}));
    QCOMPARE(store.value("Postipäevik", keyOf(mailbox)), QString("42|"));
    QCOMPARE(store.value(recordsOf(mailbox), "12"), QString("-1"));
    QCOMPARE(store.value(recordsOf(mailbox), "9"), QString("1"));
    QCOMPARE(store.keyCount("Postipäevik"), 1);
    QCOMPARE(store.keyCount(recordsOf(mailbox)), 2);
    // the mailbox's key once, then one key a record: nothing else is rewritten
    QCOMPARE(store.writeCount, 4);

    // A second journal on the same store knows nothing of the first one's memory, so its answers
    // come from the stored keys.
    MailJournal next(store);
    next.load(mailbox, "42");
    QCOMPARE(next.stepsDone("12"), MailJournal::Done);
    QCOMPARE(next.stepsDone("9"), 1);
}

void TestJournal::keepOnlyWritesWhenARecordGoes()
{
    MemoryStore store;
    store.set(Sections::MailJournal, keyOf(mailbox), "7|11=2;12=-1;");
    MailJournal journal(store);
    journal.load(mailbox, "7");
    // Both records are on the list, and 10 and 13 have none, so nothing goes and the list layout
    // stays as it is.
    journal.keepOnly({"10", "11", "12", "13"});
    QCOMPARE(store.writeCount + store.deleteCount, 0);
    // Dropping 11 also moves the rest to the other layout: one write cuts the mailbox's value to
    // 7|, a second gives 12 its own key.
    journal.keepOnly({"12", "13"});
    QCOMPARE(store.value(Sections::MailJournal, keyOf(mailbox)), QString("7|"));
    QCOMPARE(store.value(recordsOf(mailbox), "12"), QString("-1"));
    QCOMPARE(store.keyCount(recordsOf(mailbox)), 1);
    QCOMPARE(journal.stepsDone("11"), 0);
    journal.keepOnly({"12", "13"});
    QCOMPARE(store.writeCount, 2);
}

void TestJournal::keepOnlyRemovesOtherGenerations()
{
    MemoryStore store;
    store.set(Sections::MailJournal, keyOf(mailbox), "6|");
    store.set(recordsOf(mailbox), "11", "2");
    const QString other = "sorvik@imap.example.ee:993/Muu";
    store.set(Sections::MailJournal, keyOf(other), "6|");
    store.set(recordsOf(other), "11", "2");
    MailJournal journal(store);
    journal.load(mailbox, "7");
    // 11 is on the list, but its record belongs to generation 6 while 7 is loaded, so it goes all
    // the same.
    journal.keepOnly({"11"});
    QCOMPARE(journal.stepsDone("11"), 0);
    QCOMPARE(store.value(Sections::MailJournal, keyOf(mailbox)), QString("7|"));
    QVERIFY(!store.has(recordsOf(mailbox), "11"));
    // another mailbox's records are its own
    QCOMPARE(store.value(recordsOf(other), "11"), QString("2"));
}

void TestJournal::forgetDropsTheGoneMessages()
{
    MemoryStore store;
    store.set(Sections::MailJournal, keyOf(mailbox), "7|11=2;12=-1;");
    MailJournal journal(store);
    journal.load(mailbox, "7");
    // 99 has no record and is passed over. Removing 12 leaves 11, which moves from the list to a
    // key of its own.
    journal.forget({"12", "99"});
    QCOMPARE(store.value(Sections::MailJournal, keyOf(mailbox)), QString("7|"));
    QCOMPARE(store.value(recordsOf(mailbox), "11"), QString("2"));
    QCOMPARE(store.keyCount(recordsOf(mailbox)), 1);
    journal.forget({"11"});
    QCOMPARE(store.value(Sections::MailJournal, keyOf(mailbox)), QString("7|"));
    QCOMPARE(store.keyCount(recordsOf(mailbox)), 0);
}

void TestJournal::mailboxWithoutNameKeepsNothing()
{
    MemoryStore store;
    MailJournal journal(store);
    journal.load(QString(), "7");
    journal.record("11", 2);
    journal.forget({"11"});
    QCOMPARE(store.writeCount, 0);
    QCOMPARE(store.sectionCount(), 0);
    // the steps hold for this poll even so
    journal.record("12", MailJournal::Done);
    QCOMPARE(journal.stepsDone("12"), MailJournal::Done);
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
