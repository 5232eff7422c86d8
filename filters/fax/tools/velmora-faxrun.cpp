// velmora-faxrun: sends one file as a fax through a private cupsd fax queue to the device
// simulator, with the fax panel's job options added through the CUPS API, and prints the fax
// header the device received.
#include "FaxRun.h"

#include <testcupsd/RunTool.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using velmora::testing::FlagUse;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-faxrun --filter FILE --root DIR --ppd FILE --out DIR [--cupsd ADDRESS:PORT]\n"
                 "         [--device ADDRESS] [--names NAME;NAME...] [--delay HH:MM] [--password DIGITS]\n"
                 "         [-o NAME=VALUE]... NUMBER[;NUMBER...] FILE\n");
    return 2;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    // Empty items are dropped, so ;111;;222 gives two numbers. For names this closes gaps:
    // Ann;;Bob pairs Bob with the second number, while <NONAME> written out keeps a place.
    while (std::getline(in, item, ';'))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// A test of the text, not a lookup, so localhost is refused too.
bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

} // namespace

int main(int argc, char** argv) {
    velmora::testing::RunArguments args{.cupsdAddress = "127.0.5.1", .deviceAddress = "127.0.5.2"};
    velmora::faxrun::FaxRequest request;
    std::string names;
    const bool parsed = velmora::testing::parseRunArguments(argc, argv, args, [&](const std::string& flag, const char* value) {
        // Each flag only picks the string to fill; a null pointer stands for a flag not known
        // here.
        std::string* into = flag == "--names" ? &names
                            : flag == "--delay" ? &request.delay
                            : flag == "--password" ? &request.password
                                                   : nullptr;
        if (!into)
            return FlagUse::Unknown;
        *into = value;
        return FlagUse::Taken;
    });
    if (!parsed || args.operands.size() != 2)
        return usage();
    // Checked before the output folder is made and the session begins, so a refused address stops
    // the run with neither.
    if (!isLoopback(args.cupsdAddress) || !isLoopback(args.deviceAddress)) {
        std::fprintf(stderr, "only loopback addresses are used\n");
        return 2;
    }
    const std::string& file = args.operands[1];
    request.numbers = splitList(args.operands[0]);
    request.names = splitList(names);
    request.extra = args.options;
    fs::create_directories(args.out);
    // The received job holds the fax password: the folder is the user's alone.
    fs::permissions(args.out, fs::perms::owner_all, fs::perm_options::replace);
    // Created only after the folder has been restricted, so what the session writes there is
    // covered from the start.
    velmora::testing::RunSession run(args);

    const std::string queue = "KW_Corvano_K305_fw_Fax";
    if (!run.start(queue))
        return 1;
    std::string error;
    cups_option_t* options = nullptr;
    int count = velmora::faxrun::addPanelOptions(request, 0, &options);
    int job = velmora::faxrun::submitFax(args.cupsdAddress, args.cupsdPort, queue, file,
                                         fs::path(file).filename().string(), count, options, error);
    // Freed before the result is looked at, so the failed and the successful path both release the
    // options.
    cupsFreeOptions(count, options);
    if (job <= 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto end = run.awaitJob(job, "fax job");
    // The test of end has to come first, because the dereference after it needs a value.
    if (!end || !velmora::testing::deviceDecoded(*end))
        return 1;
    // Exit status 0 means the header was read back without an error; 1 is a failed run and 2 a
    // wrong command line or address.
    return velmora::faxrun::printReceivedHeader(end->stream, end->served->folder) ? 0 : 1;
}
