// Whole device book read and write over loopback TCP through Printer and the address-book
// manager, against the simulated device on 127.0.6.30:9100. Prints time per book and the bytes
// that crossed the link beside the protocol's minimum for the same work.
#include "ablink/NetPrinter.h"
#include "ablink/Printer.h"
#include "addressbook/AddressBookManager.h"
#include "addressbook/Log.h"
#include "booksim/BookServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace velmora::ab;
using namespace velmora::devsim;

namespace {

const char* kAddress = "127.0.6.30";
constexpr int kCatalogs[] = {kCatalogPersonal, kCatalogGroups, kCatalogServers, kCatalogEMail};

// Counts what the protocol moves through the real TCP link.
class CountingLink : public PrinterLink {
public:
    CountingLink(uint64_t* counter) : m_counter(counter) {}
    bool openPrinter(const std::string& uri) override { return m_link.openPrinter(uri); }
    void closePrinter() override { m_link.closePrinter(); }
    bool isPrinterOpen() const override { return m_link.isPrinterOpen(); }
    _IOResult readDataToBuffer(uint8_t* b, uint32_t n) override { return count(m_link.readDataToBuffer(b, n)); }
    _IOResult writeDataOfBuffer(const uint8_t* b, uint32_t n) override { return count(m_link.writeDataOfBuffer(b, n)); }
    int cancel() override { return m_link.cancel(); }

private:
    _IOResult count(_IOResult r) {
        *m_counter += uint64_t(r.count > 0 ? r.count : 0);
        return r;
    }
    NetPrinter m_link;
    uint64_t* m_counter;
};

struct Fixture {
    std::shared_ptr<BookDevice> book;
    std::unique_ptr<BookServer> server;
    bool ok = false;
};

Fixture startDevice(size_t pieceSize) {
    Fixture f;
    BookConfig config;
    config.password = "1234";
    config.lists = generateBook({});
    config.pieceSize = pieceSize;
    config.bumpTimestampOnWrite = false;
    f.book = std::make_shared<BookDevice>(config);
    f.server = std::make_unique<BookServer>(f.book);
    std::string error;
    f.ok = f.server->start(kAddress, 9100, &error);
    if (!f.ok)
        std::fprintf(stderr, "ablink_bench: %s\n", error.c_str());
    return f;
}

// The least a session moves, read or write alike: password query, login and logout, then per
// list one command header, one reply header and the list itself.
uint64_t minimumBytes() {
    uint64_t session = (16 + 12 + 4) + (20 + 12 + 4) + (16 + 12);
    uint64_t lists = 0;
    for (int c : kCatalogs)
        lists += 16 + 12 + deviceListSize(c);
    return session + lists;
}

bool session(uint64_t* moved, AddressBookManager& manager, bool write) {
    Printer printer(LinkFactories{{}, [moved] { return std::make_unique<CountingLink>(moved); }});
    if (!printer.openPrinter(std::string("socket://") + kAddress))
        return false;
    bool notNeeded = false;
    if (!printer.isPasswordNotNeeded(&notNeeded) || printer.login("1234") != 0)
        return false;
    for (int c : kCatalogs) {
        bool ok = write ? printer.writeAddressBookToPrinter(c, &manager) : printer.readAddressBookFromPrinter(c, &manager);
        if (!ok)
            return false;
    }
    return true;
}

void report(benchmark::State& state, uint64_t moved) {
    double perBook = double(moved) / double(state.iterations());
    state.counters["bytes_per_book"] = perBook;
    state.counters["minimum_bytes"] = double(minimumBytes());
    state.counters["overhead_pct"] = 100.0 * (perBook / double(minimumBytes()) - 1.0);
    state.SetBytesProcessed(int64_t(moved));
}

void BM_ReadWholeBook(benchmark::State& state) {
    Log::setConsoleEnabled(false);
    Fixture f = startDevice(size_t(state.range(0)));
    if (!f.ok) {
        state.SkipWithError("device simulator did not start");
        return;
    }
    uint64_t moved = 0;
    for (auto _ : state) {
        AddressBookManager manager;
        if (!session(&moved, manager, false)) {
            state.SkipWithError("read failed");
            return;
        }
    }
    report(state, moved);
}

void BM_WriteWholeBook(benchmark::State& state) {
    Log::setConsoleEnabled(false);
    Fixture f = startDevice(0);
    if (!f.ok) {
        state.SkipWithError("device simulator did not start");
        return;
    }
    AddressBookManager manager;
    uint64_t ignored = 0;
    if (!session(&ignored, manager, false)) {
        state.SkipWithError("read before write failed");
        return;
    }
    uint64_t moved = 0;
    for (auto _ : state) {
        if (!session(&moved, manager, true)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    report(state, moved);
}

} // namespace

// Argument: the device's reply piece size (0: each list in one reply).
BENCHMARK(BM_ReadWholeBook)->Arg(0)->Arg(4096)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWholeBook)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
