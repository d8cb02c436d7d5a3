// Opening a large log in the viewer as the settings dialog does (construct, ViewLog, exec), with a
// 10 ms precise timer on the UI thread standing in for the schedule clock. Prints the time from the
// click to the first paint of the text area, the largest gap between two ticks from the click until the
// viewer is closed again (100 ms after it has loaded), and the peak resident memory the opening added.
//   bench_logviewer [megabytes]   (10 when not given)
#include "EventLog.h"
#include "FakePrompts.h"
#include "LogView.h"
#include "LogViewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ')[0].toLong();
    return -1;
}

// Resets VmHWM to the present resident size (Linux 4.0 and later).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct FirstPaint : QObject {
    const QElapsedTimer* clock = nullptr;
    qint64 at = -1;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && at < 0)
            at = clock->elapsed();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int mb = argc > 1 ? atoi(argv[1]) : 10;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sorvik.log"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray line =
            encodeLogText(QStringLiteral("12-21-2026; 12:00:00; Saadeti käsk: KOORMUS_1_SISSE_KOHE\r\n"));
        QByteArray block;
        while (block.size() < 1024 * 1024)
            block += line;
        while (f.size() < qint64(mb) * 1024 * 1024)
            f.write(block);
    }
    FakePrompts prompts;
    QElapsedTimer since, clock;
    qint64 largestGap = 0, loadedAt = -1;
    bool open = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (since.isValid() && open)
            largestGap = std::max(largestGap, since.elapsed());
        since.restart();
    });
    tick.start();
    long rssBefore = 0;
    FirstPaint paint;
    paint.clock = &clock;
    // the click comes from a running event loop, after the clock has ticked a while
    QTimer::singleShot(100, &app, [&] {
        rssBefore = statusKb("VmRSS:");
        resetPeak();
        clock.start();
        open = true;
        LogViewer viewer(prompts, path);
        auto* text = viewer.findChild<LogView*>(QStringLiteral("LogText"));
        text->viewport()->installEventFilter(&paint);
        QObject::connect(&viewer, &LogViewer::loaded, [&] { loadedAt = clock.elapsed(); });
        viewer.ViewLog();
        if (!viewer.loading())
            loadedAt = clock.elapsed();
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (paint.at >= 0 && loadedAt >= 0 && clock.elapsed() > std::max(paint.at, loadedAt) + 100)
                viewer.accept();
        });
        closer.start();
        viewer.exec();
        open = false;
        const long peak = statusKb("VmHWM:");
        std::printf("%d MB: first_text_ms=%lld loaded_ms=%lld largest_tick_gap_ms=%lld rss_before_mb=%.1f "
                    "peak_rss_mb=%.1f added_mb=%.1f lines=%lld\n",
                    mb, paint.at, loadedAt, largestGap, rssBefore / 1024.0, peak / 1024.0, (peak - rssBefore) / 1024.0,
                    qint64(text->lineCount()));
        app.quit();
    });
    app.exec();
    return 0;
}
