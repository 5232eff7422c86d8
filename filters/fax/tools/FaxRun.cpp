// The fax panel's job options built here, submitted with cupsPrintFile2, and the received
// header read back through the job-stream decoder.
#include "FaxRun.h"

#include <jobstream/JobStream.h>

#include <cstdio>

namespace velmora::faxrun {

std::string base64(std::string_view bytes, bool lines) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // The uint8_t cast stops bytes from 0x80 up from being sign-extended into the other bits.
        // The value of left tells how many bytes the group really has: "1234" gives MTIz for the
        // first three and NA== for the 4 alone.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (left > 1)
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (left > 2)
            n |= uint8_t(bytes[i + 2]);
        flat += kAlphabet[n >> 18 & 63];
        flat += kAlphabet[n >> 12 & 63];
        flat += left > 1 ? kAlphabet[n >> 6 & 63] : '=';
        flat += left > 2 ? kAlphabet[n & 63] : '=';
    }
    if (!lines)
        return flat;
    std::string out;
    for (size_t i = 0; i < flat.size(); i += 64)
        out += flat.substr(i, 64) + "\n";
    return out;
}

// Names are paired with numbers by position: numbers 111 and 222 with the single name Ann give
// ;111;222 and ;Ann;<NONAME>. Names beyond the last number are left out.
int addPanelOptions(const FaxRequest& request, int n, cups_option_t** options) {
    std::string numbers, names;
    for (size_t i = 0; i < request.numbers.size(); ++i) {
        numbers += ";" + request.numbers[i];
        std::string name = i < request.names.size() ? request.names[i] : std::string();
        names += ";" + (name.empty() ? std::string("<NONAME>") : name);
    }
    n = cupsAddOption("SenderPhoneNumber", numbers.c_str(), n, options);
    if (!request.delay.empty())
        n = cupsAddOption("DelaySend", request.delay.c_str(), n, options);
    // cupsAddOption copies the value, so the temporary string may end with the statement.
    n = cupsAddOption("SenderName", base64(names, true).c_str(), n, options);
    n = cupsAddOption("Company", request.numbers.empty() ? "" : request.numbers.front().c_str(), n, options);
    n = cupsAddOption("PASS", base64(request.password, false).c_str(), n, options);
    // Parsed last, so an extra option with a name already set replaces the panel's value.
    for (const std::string& o : request.extra)
        n = cupsParseOptions(o.c_str(), n, options);
    return n;
}

int submitFax(const std::string& address, int port, const std::string& queue, const std::string& file,
              const std::string& title, int numOptions, cups_option_t* options, std::string& error) {
    // libcups looks the queue up on its default server, so that is this server for the call.
    const std::string server = address + ":" + std::to_string(port);
    cupsSetServer(server.c_str());
    ippSetPort(port);
    http_t* http = httpConnect2(address.c_str(), port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (!http) {
        error = "cannot reach the CUPS server at " + address + ":" + std::to_string(port);
        return 0;
    }
    // The options stay the caller's to free. CUPS answers 0 on failure, and its last error text is
    // read before another CUPS call can replace it.
    int job = cupsPrintFile2(http, queue.c_str(), file.c_str(), title.c_str(), numOptions, options);
    if (job <= 0)
        error = std::string("cupsPrintFile2: ") + cupsLastErrorString();
    httpClose(http);
    return job > 0 ? job : 0;
}

std::vector<std::string> receivedHeader(const std::string& stream, std::string& error) {
    jobstream::DecodeOptions o;
    // Only the header is wanted, so the image planes are left undecoded.
    o.decodePlanes = false;
    auto result = jobstream::decodeJobStream(stream, o);
    // Header lines present in a failed result are still returned, so a caller must look at error
    // and not at whether the list is empty.
    if (!result.ok)
        error = result.error;
    std::vector<std::string> lines;
    for (const auto& line : result.job.header) {
        std::string text = line.text;
        const std::string pass = "@PJL SET JOBATTR=\"PASS=";
        // Everything after the prefix is replaced, the closing quote included, and the mask has a
        // fixed length, so it does not show how long the password is.
        if (text.rfind(pass, 0) == 0)
            text = pass + "********\"";
        lines.push_back(text);
    }
    return lines;
}

bool printReceivedHeader(const std::string& stream, const std::string& folder) {
    std::string error;
    std::printf("fax header the device received (%s):\n", folder.c_str());
    for (const std::string& line : receivedHeader(stream, error)) {
        std::string shown;
        // A raw ESC could start a control sequence in the terminal, so it is spelled out.
        for (char c : line)
            shown += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
        std::printf("  %s\n", shown.c_str());
    }
    return error.empty();
}

} // namespace velmora::faxrun
