// The scanner alone, from memory to nowhere, on each corpus that
// bench/make-corpus made, in strip and keep-garbage mode. Reports bytes of
// input per second.
//
//   scan_bench [benchmark options]   corpora from $MARKMEND_CORPUS_DIR, or
//                                    from the build tree's bench-corpus

#include "filter/scanner.h"
#include "filter/streams.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>

namespace {

struct memory_input {
    const std::string* data;
    std::size_t position;
};

ssize_t read_memory(void* cookie, char* into, std::size_t most) {
    auto* input = static_cast<memory_input*>(cookie);
    const std::size_t n = std::min(most, input->data->size() - input->position);
    std::memcpy(into, input->data->data() + input->position, n);
    input->position += n;
    return static_cast<ssize_t>(n);
}

// Counts what it is given, so that the compiler cannot drop the writes.
ssize_t discard(void* cookie, const char*, std::size_t length) {
    *static_cast<std::size_t*>(cookie) += length;
    return static_cast<ssize_t>(length);
}

void scan_corpus(benchmark::State& state, const std::string* data, bool strip) {
    std::size_t written = 0;
    for (auto _ : state) {
        memory_input input{data, 0};
        cookie_io_functions_t reader{read_memory, nullptr, nullptr, nullptr};
        cookie_io_functions_t writer{nullptr, discard, nullptr, nullptr};
        input_stream = fopencookie(&input, "r", reader);
        output_stream = fopencookie(&written, "w", writer);
        strip_garbage = strip;
        scan_markers();
        std::fclose(input_stream);
        std::fclose(output_stream);
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data->size()));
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
    static std::string corpora[std::size(names)];
    std::size_t found = 0;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        std::ifstream file(dir + "/" + names[i] + ".i", std::ios::binary);
        if (!file) {
            continue;
        }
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
