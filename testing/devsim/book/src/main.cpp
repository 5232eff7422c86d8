// booksim: the simulated device's address-book service as a program, for manual runs and scripts.
#include "booksim/BookServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace velmora::devsim;

namespace {

// Turns the command line into a BookConfig and a few server settings, then runs a BookServer over
// one shared BookDevice until a signal comes. Options are applied from left to right, so a later
// one overrides an earlier one that sets the same value. The exit signals are blocked before the
// server starts and picked up with sigwait() in main, so shutdown runs as ordinary code: stop the
// server, then write the device's lists if asked. Exit code 2 means a bad command line, 1 a list
// that could not be read or a server that did not start.
void usage() {
    std::fprintf(stderr,
                 "usage: booksim [--address 127.0.6.x] [--port N] [--password PPPP] [--locked] [--lock-status]\n"
                 "               [--timestamp DATE,TIME] [--piece BYTES] [--chunk BYTES] [--stall] [--stall-on CODE]\n"
                 "               [--generate] [--list CATALOG=FILE]... [--log FILE] [--save-dir DIR]\n"
                 "Serves until SIGINT or SIGTERM; with --save-dir the lists are written there on exit.\n");
}

// Fails when the file cannot be opened; an empty file gives empty data and true. Earlier content
// of data is replaced.
bool readFile(const std::string& path, std::vector<uint8_t>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    BookConfig config;
    std::string address = "127.0.6.1", logPath, saveDir;
    unsigned port = 9100;
    size_t chunk = 0;
    bool stall = false;
    unsigned stallOn = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i past the option's value, so the loop does not take the value for an option. A
        // missing value ends the program here.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--address") {
            address = value();
        } else if (arg == "--port") {
            port = unsigned(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--password") {
            config.password = value();
        } else if (arg == "--locked") {
            config.locked = true;
        } else if (arg == "--lock-status") {
            config.locked = config.lockAsStatus = true;
        } else if (arg == "--timestamp") {
            std::string v = value();
            char* end = nullptr;
            config.date = uint32_t(std::strtoul(v.c_str(), &end, 0));
            // "0x10,5" gives date 16 and time 5; without a comma the time is 0.
            config.time = *end == ',' ? uint32_t(std::strtoul(end + 1, nullptr, 0)) : 0;
        } else if (arg == "--piece") {
            config.pieceSize = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--chunk") {
            chunk = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--stall") {
            stall = true;
        } else if (arg == "--stall-on") {
            stallOn = unsigned(std::strtoul(value().c_str(), nullptr, 0));
        } else if (arg == "--generate") {
            for (auto& [catalog, list] : generateBook({}))
                config.lists[catalog] = list;
        } else if (arg == "--list") {
            std::string v = value();
            size_t eq = v.find('=');
            std::vector<uint8_t> data;
            // Splits at the first '=', so the path may hold more of them: "6=a=b.bin" is catalog 6
            // from the file a=b.bin.
            if (eq == std::string::npos || !readFile(v.substr(eq + 1), &data)) {
                std::fprintf(stderr, "booksim: cannot read list %s\n", v.c_str());
                return 1;
            }
            config.lists[std::atoi(v.substr(0, eq).c_str())] = std::move(data);
        } else if (arg == "--log") {
            logPath = value();
        } else if (arg == "--save-dir") {
            saveDir = value();
        } else {
            usage();
            return arg == "--help" ? 0 : 2;
        }
    }
    // Checked before the cast to uint16_t below, which would turn 65536 into 0. Text that is no
    // number parses as 0 and is refused too.
    if (port == 0 || port > 65535) {
        usage();
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads started later inherit this mask, so neither signal can end the process through one
    // of them and skip the saving below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto device = std::make_shared<BookDevice>(config);
    if (!logPath.empty())
        device->setLogFile(logPath);
    device->setStalled(stall);
    device->stallOnCommand(uint8_t(stallOn));
    BookServer server(device);
    server.setWriteChunk(chunk);
    std::string error;
    if (!server.start(address, uint16_t(port), &error)) {
        std::fprintf(stderr, "booksim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stdout, "booksim: serving on %s:%u\n", address.c_str(), unsigned(server.port()));
    // Output to a pipe or file is buffered, so without the flush a waiting script would not see
    // the line.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
    if (!saveDir.empty()) {
        for (int catalog : {1, 6, 8, 16}) {
            std::ofstream out(saveDir + "/list-" + std::to_string(catalog) + ".bin", std::ios::binary);
            auto list = device->list(catalog);
            out.write(reinterpret_cast<const char*>(list.data()), std::streamsize(list.size()));
        }
    }
    return 0;
}
