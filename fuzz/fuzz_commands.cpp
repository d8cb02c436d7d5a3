// The command language: any body from an allowed sender, executed in a poll of the scripted mailbox.
// Afterwards the table, the box, the store and the replies must be in a state the rules allow.
#include "FuzzCheck.h"
#include "MailFixture.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

bool isFlag(double v) { return v == 0 || v == 1; }

// The five sections a body's commands rewrite hold exactly what the table holds.
bool storeHoldsTable(const MemoryStore& store, const OutputTable& t)
{
    for (int n = 1; n <= OutputCount; ++n) {
        if (store.value(Sections::Mode, numberedKey(Sections::Mode, n)) != numberText(t.OutputMode[n]) ||
            store.value(Sections::Control, numberedKey(Sections::Control, n)) != numberText(t.ControlMode[n]) ||
            store.value(Sections::Defined, numberedKey(Sections::Defined, n)) != numberText(t.TimesDefined[n]))
            return false;
        for (int i = 1; i <= EntriesPerList; ++i) {
            const int k = switchingKeyNumber(n, i);
            if (store.value(Sections::OnTimes, numberedKey(Keys::OnTime, k)) != t.OnTimes[n][i] ||
                store.value(Sections::OffTimes, numberedKey(Keys::OffTime, k)) != t.OffTimes[n][i])
                return false;
        }
    }
    return true;
}

// Untouched since the complete store of an earlier run: every value "0".
bool storeUntouched(const MemoryStore& store)
{
    for (int n = 1; n <= OutputCount; ++n) {
        for (const QString& section : {Sections::Mode, Sections::Control, Sections::Defined})
            if (store.value(section, numberedKey(section, n)) != QLatin1String("0"))
                return false;
        for (int i = 1; i <= EntriesPerList; ++i) {
            const int k = switchingKeyNumber(n, i);
            if (store.value(Sections::OnTimes, numberedKey(Keys::OnTime, k)) != QLatin1String("0") ||
                store.value(Sections::OffTimes, numberedKey(Keys::OffTime, k)) != QLatin1String("0"))
                return false;
        }
    }
    return true;
}

std::unique_ptr<QTemporaryDir> folder;
// The store as a complete earlier run left it, made once: making it is most of the cost of a run.
std::unique_ptr<MemoryStore> completeStore;

// As MailFixture, on a copy of the complete store: logging on, replies to boss@example.ee, confirmations on.
struct CommandRun : ProgramFixture {
    FakeMailbox mailbox;
    EventLog log{program.table(), clock, folder->filePath(QStringLiteral("sorvik.log"))};
    MailControl mail{program, store, clock, mailbox, log};

    CommandRun()
    {
        QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });
        QFile::remove(log.path());
        store = *completeStore;
        store.set(Sections::Settings, QStringLiteral("Logi"), QStringLiteral("1"));
        store.set(Sections::Settings, QStringLiteral("PrefAdrText"), QStringLiteral("boss@example.ee"));
        store.set(Sections::Settings, QStringLiteral("Confirm"), QStringLiteral("1"));
        start();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication app(*argc, *argv);
    folder = std::make_unique<QTemporaryDir>();
    ProgramFixture earlier;
    earlier.prepareCompleteStore();
    completeStore = std::make_unique<MemoryStore>(earlier.store);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CommandRun f;
    f.mailbox.add(QStringLiteral("kaspurint"), QStringLiteral("boss@example.ee"), body);
    runTask(f.mail.RunMailPoll());

    const OutputTable& t = f.t;
    for (int n = 1; n <= OutputCount; ++n) {
        FUZZ_CHECK(isFlag(t.OutputState[n]) && isFlag(t.ControlMode[n]) && isFlag(t.OutputMode[n]) &&
                   isFlag(t.TimesDefined[n]));
        // automatic control only over defined times
        FUZZ_CHECK(t.ControlMode[n] != 1 || t.TimesDefined[n] == 1);
        // every switch reached the box
        FUZZ_CHECK(f.box.relay(n) == (t.OutputState[n] == 1));
        FUZZ_CHECK(t.OutputMode[n] == 0);
    }
    // the sections are written whole at the end of a body, or not at all when it stopped early
    FUZZ_CHECK(storeHoldsTable(f.store, t) || storeUntouched(f.store));

    static const QSet<QString> subjects{QStringLiteral("Sorviku käsu täitmise kinnitusteade"),
                                        QStringLiteral("Sorviku logi"),
                                        QStringLiteral("Sorviku hetkeseis"),
                                        QStringLiteral("Sorviku väljundite lülitumisajad"),
                                        QStringLiteral("Sorvik ei saan'd  komandole pihta"),
                                        QStringLiteral("Sorvik ei saan'd  käsku täita")};
    for (const OutgoingMail& reply : f.mailbox.sent) {
        FUZZ_CHECK(reply.recipient == QLatin1String("boss@example.ee"));
        FUZZ_CHECK(subjects.contains(reply.subject));
    }
    FUZZ_CHECK(!f.mail.signedOn());
    return 0;
}
