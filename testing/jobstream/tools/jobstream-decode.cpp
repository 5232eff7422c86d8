// jobstream-decode: checks a device job stream and writes its pages as PNG plus a JSON summary.
#include "jobstream/JobStream.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Reads a whole job stream into memory, from a file or standard input, and decodes it in one of
// two ways. Without --out, main prints the JSON summary to standard output, even when decoding
// fails, and the reason goes to standard error. With --out, decodeToFolder does the work and only
// a line with the page count is printed. The exit status is 2 after the usage text, 1 for a file
// that cannot be opened or a failed decode, and 0 otherwise.
int usage()
{
    std::fprintf(stderr, "usage: jobstream-decode [--out FOLDER] [--no-png] [FILE]\n"
                         "  FILE (or standard input) is a job stream; with --out, FOLDER gets\n"
                         "  page-N.png and summary.json, else the summary goes to standard output.\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string out, file;
    bool pngs = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // When --out is the last argument it has no value, so it falls through to the test for a
        // leading dash and ends in the usage text.
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--no-png")
            pngs = false;
        else if (a == "-h" || a == "--help")
            return usage();
        else if (!a.empty() && a[0] == '-' && a != "-")
            return usage();
        else if (file.empty())
            file = a;
        else
            return usage();
    }
    std::string data;
    if (file.empty() || file == "-") {
        std::ostringstream ss;
        ss << std::cin.rdbuf();
        data = ss.str();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "jobstream-decode: cannot open %s\n", file.c_str());
            return 1;
        }
        // The iterators copy every byte up to the end of the file, zero bytes included.
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    // This points into data, which must stay unchanged until decoding is done.
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    if (out.empty()) {
        velmora::jobstream::DecodeOptions options;
        const auto result = velmora::jobstream::decodeJobStream(bytes, data.size(), options);
        std::fputs(velmora::jobstream::summaryJson(result).c_str(), stdout);
        if (!result.ok)
            std::fprintf(stderr, "jobstream-decode: %s\n", result.error.c_str());
        return result.ok ? 0 : 1;
    }
    velmora::jobstream::DecodeResult result;
    std::string error;
    if (!velmora::jobstream::decodeToFolder(bytes, data.size(), out, pngs, result, error)) {
        std::fprintf(stderr, "jobstream-decode: %s\n", error.c_str());
        return 1;
    }
    // An aborted job that decodes correctly still exits with 0; only this text tells it apart.
    std::printf("%zu page(s), %s\n", result.job.pages.size(),
                result.job.aborted ? "aborted" : "complete");
    return 0;
}
