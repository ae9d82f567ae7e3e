// Cutting one long control line out of 64 KiB reads: the time must grow with the line's length,
// not with its square. The limit is raised so that the line is taken, not refused.
#include "storage/clients/ftp/FtpProtocol.h"

#include <benchmark/benchmark.h>

using namespace tesmor;

static void longLineInSmallReads(benchmark::State &state)
{
    const qsizetype lineBytes = state.range(0) * 1024 * 1024;
    const QByteArray read(64 * 1024, 'x');
    for (auto _ : state) {
        ftp::LineSplitter splitter(lineBytes + 1);
        for (qsizetype fed = 0; fed < lineBytes; fed += read.size()) {
            splitter.append(read);
            benchmark::DoNotOptimize(splitter.takeLine());
        }
        splitter.append("\r\n");
        benchmark::DoNotOptimize(splitter.takeLine());
    }
    state.SetBytesProcessed(state.iterations() * lineBytes);
}
BENCHMARK(longLineInSmallReads)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

// Many short lines, as a long multi-line reply brings them.
static void shortLines(benchmark::State &state)
{
    QByteArray read;
    for (int i = 0; i < 1000; ++i)
        read += "220-a line of a long greeting\r\n";
    for (auto _ : state) {
        ftp::LineSplitter splitter;
        for (int reads = 0; reads < 100; ++reads) {
            splitter.append(read);
            while (const auto line = splitter.takeLine())
                benchmark::DoNotOptimize(line);
        }
    }
    state.SetBytesProcessed(state.iterations() * read.size() * 100);
}
BENCHMARK(shortLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
