// htmlToText on bodies of 64 KB to 5 MB: repeated "<head>a" (an element never closed, which made the
// earlier expressions scan to the end from every tag) and ordinary mail HTML. Time per byte stays flat
// when the work is linear.
#include "MailMessage.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {

QString repeatedTo(const QString& piece, qsizetype bytes)
{
    return piece.repeated((bytes + piece.size() - 1) / piece.size());
}

const QString ordinary = QStringLiteral(
    "<div style=\"font-family:Arial\"><p>Tere,</p><p>palun l&uuml;lita <b>pump</b> sisse: "
    "[KOORMUS_1_SISSE_KOHE]<br>ja saada <a href=\"mailto:x@example.ee\">seisund</a> [SEISUND]</p>"
    "<!-- vastuse tsitaat --><table><tr><td>&nbsp;</td></tr></table><style>p{margin:0}</style></div>\r\n");

void run(benchmark::State& state, const QString& piece)
{
    const QString html = repeatedTo(piece, state.range(0) * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(htmlToText(html).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * html.size());
    state.counters["ns_per_char"] = benchmark::Counter(
        double(html.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

static void BM_HtmlToText_UnclosedHeads(benchmark::State& state) { run(state, QStringLiteral("<head>a")); }
BENCHMARK(BM_HtmlToText_UnclosedHeads)->Arg(64)->Arg(1024)->Arg(5120)->Unit(benchmark::kMillisecond);

static void BM_HtmlToText_OrdinaryHtml(benchmark::State& state) { run(state, ordinary); }
BENCHMARK(BM_HtmlToText_OrdinaryHtml)->Arg(64)->Arg(1024)->Arg(5120)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
