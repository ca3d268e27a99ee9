// The repair pass over a Run key of growing size. The cost per value must
// stay flat as the key grows, and a pass over a clean system must write
// nothing; both show in the counters next to the time.
#include <benchmark/benchmark.h>

#include <string>

#include "memory_registry.h"
#include "repair_pass.h"
#include "worm_damage.h"

namespace klarix {
namespace {

std::string RunValueName(std::int64_t i) {
    return "entry" + std::to_string(i);
}
bool IsMarked(std::int64_t i) {
    return i % 20 == 7;
}  // 5% of the values
std::string RunValueData(std::int64_t i) {
    return IsMarked(i) ? "C:\\WINDOWS\\system32\\svc" + std::to_string(i) + ".exe autorun"
                       : "C:\\Program Files\\Vendor" + std::to_string(i) + "\\tray.exe /min";
}

void PlantRunKey(MemoryRegistry& registry, std::int64_t values, bool markedOnly) {
    for (std::int64_t i = 0; i < values; ++i) {
        if (markedOnly && !IsMarked(i)) continue;
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, RunValueName(i), RunValueData(i));
    }
}

void ReportCalls(benchmark::State& state, const MemoryRegistry& registry, std::int64_t values) {
    const auto passes = static_cast<double>(state.iterations());
    state.counters["calls/pass"] = static_cast<double>(registry.TotalCalls()) / passes;
    state.counters["writes/pass"] =
        static_cast<double>(registry.CallCount(RegistryOperation::SetValue)) / passes;
    state.counters["deletes/pass"] =
        static_cast<double>(registry.CallCount(RegistryOperation::DeleteValue)) / passes;
    state.counters["per value"] =
        benchmark::Counter(static_cast<double>(values) * passes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A damaged system: every command key, the policy and 5% of the Run values
// need repair. The marked values are planted again between passes, untimed.
void BM_RepairDamagedSystem(benchmark::State& state) {
    const std::int64_t values = state.range(0);
    MemoryRegistry registry;
    testing::PlantWormDamage(registry);
    PlantRunKey(registry, values, false);
    registry.ResetCallCounts();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        RepairRegistry(registry);
        state.PauseTiming();
        testing::PlantWormDamage(registry);
        PlantRunKey(registry, values, true);
        state.ResumeTiming();
    }
    ReportCalls(state, registry, values);
}

// A clean system with a Run key of the same size: nothing to write or delete.
void BM_RepairCleanSystem(benchmark::State& state) {
    const std::int64_t values = state.range(0);
    MemoryRegistry registry;
    testing::PlantCleanSystem(registry);
    for (std::int64_t i = 0; i < values; ++i) {
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, RunValueName(i),
                           "C:\\Program Files\\Vendor\\tray.exe");
    }
    registry.ResetCallCounts();
    for (auto _ : state) RepairRegistry(registry);  // NOLINT(clang-analyzer-deadcode.DeadStores)
    ReportCalls(state, registry, values);
}

BENCHMARK(BM_RepairDamagedSystem)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepairCleanSystem)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace klarix

BENCHMARK_MAIN();
