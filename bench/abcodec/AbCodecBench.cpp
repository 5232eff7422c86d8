// Device list codec speed over a full book (99 personal, 16 groups, 32 servers, e-mail).
#include "TestSupport.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velmora::ab;

constexpr std::uint32_t kLists[] = {CatalogPersonal, CatalogGroups, CatalogServer, CatalogEMail};

struct Tables {
    std::vector<std::uint8_t> lists[4];
    Tables() {
        for (int i = 0; i < 4; ++i)
            lists[i].resize(AddressBookManager::sizeOfDeviceFmtData(kLists[i]));
    }
};

void encodeAll(const AddressBookManager& manager, Tables& tables) {
    for (int i = 0; i < 4; ++i) {
        // The protocol hands over tables filled with 0xFF.
        std::fill(tables.lists[i].begin(), tables.lists[i].end(), kLists[i] == CatalogEMail ? 0x00 : 0xFF);
        if (!manager.encodeDeviceFmtData(tables.lists[i].data(), tables.lists[i].size(), kLists[i]))
            std::abort();
    }
}

void BM_EncodeFullBook(benchmark::State& state) {
    Log::setConsoleEnabled(false);
    AddressBookManager manager;
    velmora::ab::test::fillFullDeviceBook(manager);
    Tables tables;
    for (auto _ : state) {
        encodeAll(manager, tables);
        benchmark::DoNotOptimize(tables.lists[0].data());
    }
}
BENCHMARK(BM_EncodeFullBook)->Unit(benchmark::kMicrosecond);

// Decodes the full book's four tables each round; with `console` the manager also writes the
// console lines it makes as it files entries.
void decodeFullBook(benchmark::State& state, bool console) {
    Log::setConsoleEnabled(console);
    AddressBookManager source;
    velmora::ab::test::fillFullDeviceBook(source);
    Tables tables;
    encodeAll(source, tables);
    AddressBookManager manager;
    for (auto _ : state) {
        manager.deleteEntriesByType(CatalogDeviceBook);
        for (int i = 0; i < 4; ++i)
            if (!manager.decodeDeviceFmtData(tables.lists[i].data(), tables.lists[i].size(), kLists[i]))
                std::abort();
        benchmark::DoNotOptimize(manager.getEntryCountOfType(CatalogDeviceBook));
    }
    Log::setConsoleEnabled(false);
}

void BM_DecodeFullBook(benchmark::State& state) { decodeFullBook(state, false); }
BENCHMARK(BM_DecodeFullBook)->Unit(benchmark::kMicrosecond);

void BM_DecodeFullBookWithConsole(benchmark::State& state) { decodeFullBook(state, true); }
BENCHMARK(BM_DecodeFullBookWithConsole)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
