// Memory across repeated openings of the switching-times dialog and the about box, each shown, painted
// and closed as the user would open it, on the offscreen platform:
//
//     bench_dialogs [openings=300]
//
// Per dialog: resident memory and the heap in use (mallinfo2) per opening, after a warm-up of 30
// openings. Heap in use that grows with the openings is memory kept by the program (a leak or a cache
// that grows); resident memory that grows while the heap does not is the allocator's. The figures are
// given again with Qt's pixmap cache emptied (a cache bounded by QPixmapCache::cacheLimit(), 10 MB).
// Run it under heaptrack to see who holds what is left.
#include "AboutBox.h"
#include "ProgramFixture.h"
#include "TimesDialog.h"

#include <QApplication>
#include <QPixmapCache>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>

namespace {

long residentKb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

template <typename Make> void measure(const char* name, int openings, Make make)
{
    const auto once = [&make] {
        std::unique_ptr<QWidget> dialog(make());
        dialog->show();
        settle();
        dialog->close();
        dialog.reset();
        settle();
    };
    for (int i = 0; i < 30; ++i)
        once();
    QPixmapCache::clear();
    malloc_trim(0);
    const long rss0 = residentKb();
    const size_t heap0 = mallinfo2().uordblks;
    for (int i = 0; i < openings; ++i)
        once();
    const long rss1 = residentKb();
    const size_t heap1 = mallinfo2().uordblks;
    // the style's pixmaps: Fusion caches what it draws, keyed by the widget's palette among others
    QPixmapCache::clear();
    malloc_trim(0);
    const long rss2 = residentKb();
    const size_t heap2 = mallinfo2().uordblks;
    std::printf("%-12s %d openings: resident %+.2f KB each, heap in use %+.1f bytes each; with the pixmap "
                "cache emptied: resident %+.2f KB each, heap %+.1f bytes each\n",
                name, openings, double(rss1 - rss0) / openings, (double(heap1) - double(heap0)) / openings,
                double(rss2 - rss0) / openings, (double(heap2) - double(heap0)) / openings);
    QPixmapCache::clear();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int openings = argc > 1 ? std::atoi(argv[1]) : 300;
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    measure("times dialog", openings, [&f] { return new TimesDialog(f.program, f.prompts); });
    measure("about box", openings, [] { return new AboutBox; });
    f.closeWindow();
    return 0;
}
