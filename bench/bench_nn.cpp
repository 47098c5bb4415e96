// Evaluations per second of the three networks at their usual sizes, under the AVX2 and the
// portable kernel; the AVX2 / portable speed ratio is printed after the runs.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "belief/belief_net.h"
#include "bid/bid_net.h"
#include "dmc/dmc_net.h"
#include "gbench_main.h"
#include "nn_kernels.h"

using namespace mirbex;

namespace {

std::vector<float> noise(size_t n, uint64_t seed) {
    std::vector<float> v(n);
    uint64_t s = seed * 2 + 1;
    for (auto& x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = static_cast<float>(static_cast<int32_t>(s >> 40) - (1 << 23)) / static_cast<float>(1 << 26);
    }
    return v;
}

template <class Net, class Make>
void run(benchmark::State& st, Make make, size_t obs_dim) {
    const Kernel k = st.range(0) ? Kernel::Avx2 : Kernel::Portable;
    if (!set_kernel_override(k)) {
        st.SkipWithError("AVX2 not available");
        return;
    }
    Net net = make();
    const auto obs = noise(obs_dim, 99);
    for (auto _ : st) benchmark::DoNotOptimize(net.evaluate(obs));
    st.SetItemsProcessed(st.iterations());
    set_kernel_override(Kernel::Auto);
}

void BM_BidNet(benchmark::State& st) {
    run<BidNet>(st, [] { return *BidNet::from_floats_with_layers(noise(bid_float_count(256, 108, 2, false), 1), 256, 108, false, 2); }, 108);
}
void BM_DmcNet(benchmark::State& st) {
    run<DmcNet>(st, [] { return *DmcNet::from_floats(noise(dmc_float_count(1024, 415, false), 2), 1024, 415, false); }, 415);
}
void BM_BeliefNet(benchmark::State& st) {
    run<BeliefNet>(st, [] { return *BeliefNet::from_floats(noise(belief_float_count(512, 330, 3), 3), 512, 330, 3); }, 330);
}
// arg 0 = portable, 1 = AVX2
BENCHMARK(BM_BidNet)->Arg(0)->Arg(1);
BENCHMARK(BM_DmcNet)->Arg(0)->Arg(1);
BENCHMARK(BM_BeliefNet)->Arg(0)->Arg(1);

// One dense product alone at each layer shape of the three networks: in, out, kernel.
void BM_Linear(benchmark::State& st) {
    const size_t in = static_cast<size_t>(st.range(0)), out = static_cast<size_t>(st.range(1));
    const auto wv = noise(in * out, 4), b = noise(out, 5), x = noise(in, 6);
    const WeightVector w(wv.begin(), wv.end());  // aligned as the networks hold their weights
    std::vector<float> y(out);
    for (auto _ : st) {
        if (st.range(2))
            linear_avx2(w.data(), b.data(), x.data(), y.data(), in, out);
        else
            linear_portable(w.data(), b.data(), x.data(), y.data(), in, out);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Linear)->ArgsProduct({{108}, {256}, {0, 1}})
    ->ArgsProduct({{256}, {256, 43}, {0, 1}})
    ->ArgsProduct({{415}, {1024}, {0, 1}})
    ->ArgsProduct({{1024}, {1024, 32}, {0, 1}})
    ->ArgsProduct({{330}, {512}, {0, 1}})
    ->ArgsProduct({{512}, {512, 96}, {0, 1}});

// Console output plus the per-network ratio of AVX2 to portable throughput.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            // With repetitions, the median stands for the benchmark.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.str();
            const auto slash = name.rfind('/');
            const double per_iter = r.GetAdjustedRealTime();
            (name.substr(slash + 1) == "1" ? avx2_ : portable_)[name.substr(0, slash)] = per_iter;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, t_port] : portable_) {
            auto it = avx2_.find(name);
            if (it == avx2_.end()) continue;
            std::printf("%-14s AVX2 / portable speed: %.2fx\n", name.c_str(), t_port / it->second);
        }
    }

private:
    std::map<std::string, double> portable_, avx2_;
};

}  // namespace

int main(int argc, char** argv) {
    // Colours only on a terminal, as the default reporter does: logs stay plain text.
    RatioReporter reporter(mirbex::bench::on_terminal() ? benchmark::ConsoleReporter::OO_ColorTabular
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    return mirbex::bench::run_registered(argc, argv, "the three networks and their dense products, portable and AVX2",
                                         &reporter);
}
