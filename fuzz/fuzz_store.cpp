// The store as any INI text: read, completed at first run, then start-up, three clock ticks and shutdown,
// and a second start on what the first run left.
#include "FuzzCheck.h"
#include "ProgramTestAccess.h"
#include "QSettingsStore.h"
#include "StoreFileRun.h"
#include "StoreLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct Group {
    QString section;
    QString prefix;
    int count;
};

const Group groups[] = {{Sections::Mode, Sections::Mode, 8},          {Sections::Control, Sections::Control, 8},
                        {Sections::Defined, Sections::Defined, 8},    {Sections::Outputs, Sections::Outputs, 8},
                        {Sections::Names, Sections::Names, 8},        {Sections::OnTimes, Keys::OnTime, 168},
                        {Sections::OffTimes, Keys::OffTime, 168},     {Sections::StrobeOn, Sections::StrobeOn, 8},
                        {Sections::StrobeOff, Sections::StrobeOff, 8}};

bool hasKey(QSettings& raw, const QString& section, const QString& key)
{
    return raw.contains(section + QLatin1Char('/') + key);
}

std::unique_ptr<QTemporaryDir> folder;

// A stored port the box does not hang on falls back to port 2, told at every start; the rest are the store's.
int storeNotices(const FakePrompts& prompts)
{
    int count = 0;
    for (const auto& shown : prompts.shown)
        if (!shown.text.contains(QStringLiteral("Selle käivituse ajal juhitakse releesid pordi 2 kaudu")))
            ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication app(*argc, *argv);
    // QSettings syncs the file on every change batch: a memory file system keeps that cheap
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/sorvik-fuzz-XXXXXX"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString file = folder->filePath(QStringLiteral("store.ini"));
    QFile::remove(file);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    bool missing[std::size(groups)] = {};
    {
        QSettingsStore probe(file);
        for (size_t g = 0; g < std::size(groups); ++g)
            missing[g] = probe.read(groups[g].section, numberedKey(groups[g].prefix, 1)).isEmpty();
    }

    {
        StoreFileRun first(file);
        FUZZ_CHECK(storeNotices(first.prompts) <= 1);
        const OutputTable& t = tableOf(first.program);
        for (int n = 1; n <= OutputCount; ++n) {
            FUZZ_CHECK(std::isfinite(t.OutputState[n]) && std::isfinite(t.ControlMode[n]) &&
                       std::isfinite(t.OutputMode[n]) && std::isfinite(t.TimesDefined[n]));
            FUZZ_CHECK(t.StrobeOnMs[n] >= StrobeMinMs && t.StrobeOnMs[n] <= StrobeMaxMs);
            FUZZ_CHECK(t.StrobeOffMs[n] >= StrobeMinMs && t.StrobeOffMs[n] <= StrobeMaxMs);
            FUZZ_CHECK(t.KeyName[n].size() <= KeyNameLength);
            // the simulated box hangs on port 1; frames sent to another port are lost
            if (first.box.portNumber() == 1)
                FUZZ_CHECK(first.box.relay(n) == (t.OutputState[n] == 1));
        }
        FUZZ_CHECK(first.program.phase() == Program::Phase::Ended);
    }

    QSettings raw(file, QSettings::IniFormat);
    // rewritten by every tick and at shutdown: always whole
    for (int n = 1; n <= OutputCount; ++n) {
        FUZZ_CHECK(hasKey(raw, Sections::Outputs, numberedKey(Sections::Outputs, n)));
        FUZZ_CHECK(hasKey(raw, Sections::Control, numberedKey(Sections::Control, n)));
    }
    // a group that had to be completed was completed whole
    for (size_t g = 0; g < std::size(groups); ++g)
        if (missing[g])
            for (int k = 1; k <= groups[g].count; ++k)
                FUZZ_CHECK(hasKey(raw, groups[g].section, numberedKey(groups[g].prefix, k)));

    StoreFileRun second(file);
    // everything the first run completed is still there: no notice
    FUZZ_CHECK(storeNotices(second.prompts) == 0);
    return 0;
}
