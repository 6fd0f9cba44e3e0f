// The scanner alone, from memory to nowhere, on each corpus that
// bench/make-corpus made, in strip and keep-garbage mode. Reports bytes of
// input per second.
//
//   scan_bench [benchmark options]   corpora from $MARKMEND_CORPUS_DIR, or
//                                    from the build tree's bench-corpus

#include "scan_in_memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs one corpus in one mode. The output sizes of all iterations are summed, so the totals below
// must be set against the iteration count as well as the corpus size.
void scan_corpus(benchmark::State& state, const std::string* data, bool strip) {
    std::size_t written = 0;
    for (auto _ : state) {
        written += scan_in_memory_counted(*data, strip);
    }
    // Makes the sum count as used, so that the optimizer cannot drop the scans that produce it.
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data->size()));
    // Output bytes per input byte: 10 iterations over 1000 bytes that write 800 each give 8000 /
    // 10000 = 0.8.
    state.counters["output_ratio"] =
        static_cast<double>(written) /
        (static_cast<double>(state.iterations()) * static_cast<double>(data->size()));
}

} // namespace

int main(int argc, char** argv) {
    const char* from = std::getenv("MARKMEND_CORPUS_DIR");
    const std::string dir = from != nullptr ? from : MARKMEND_CORPUS_DIR;
    static const char* const names[] = {"realistic", "dense", "long-lines", "huge-marker",
                                        "hostile"};
    // The registered benchmarks hold pointers into this array and read it only when they run, so
    // the strings must stay in place until then.
    static std::string corpora[std::size(names)];
    std::size_t found = 0;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        std::ifstream file(dir + "/" + names[i] + ".i", std::ios::binary);
        // A corpus that cannot be opened is left out; only when none opens does the program fail.
        if (!file) {
            continue;
        }
        // The end position gives the size, in bytes because the file is opened as binary; the seek
        // back must come before the read.
        file.seekg(0, std::ios::end);
        corpora[i].resize(static_cast<std::size_t>(file.tellg()));
        file.seekg(0);
        file.read(corpora[i].data(), static_cast<std::streamsize>(corpora[i].size()));
        for (bool strip : {true, false}) {
            benchmark::RegisterBenchmark(
                (std::string("scan/") + names[i] + (strip ? "/strip" : "/keep")).c_str(),
                scan_corpus, &corpora[i], strip)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        ++found;
    }
    if (found == 0) {
        std::fprintf(stderr, "scan_bench: no corpus in %s; make them with bench/make-corpus\n",
                     dir.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
