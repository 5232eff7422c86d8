// Building the fax job header and its trace.
#include "faxfilter/FaxHeader.h"

#include <filtercommon/JobStream.h>
#include <filtercommon/Text.h>

#include <unistd.h>

namespace velmora::faxfilter {

using filters::formatString;

// Builds the text and the job record that open a fax stream, together with a trace of the text
// lines. buildFaxHeader formats each attribute through faxJobAttr, and its emit lambda appends the
// line to the stream and a copy without its line end to the trace, so both grow in the same order.
// The PASS attribute goes past emit, straight to the stream. With no page or no settings the
// header comes back as constructed.
std::string faxJobAttr(std::string_view key, std::string_view value) {
    static constexpr std::string_view kStart = "@PJL SET JOBATTR=\"";
    static constexpr std::string_view kEnd = "\"\r\n";
    std::string safeValue = filters::lineSafe(value);
    for (char& c : safeValue)
        if (c == '"')
            c = '\'';
    std::string head = std::string(kStart) + filters::lineSafe(key) + "=";
    // The limit covers the whole line, closing quote and line end included, so just the value is
    // shortened. The comparison comes first because the sizes are unsigned: with a very long key
    // the subtraction would wrap to a huge room instead of 0.
    size_t room = kMaxHeaderLine > head.size() + kEnd.size() ? kMaxHeaderLine - head.size() - kEnd.size() : 0;
    return head + utf8Prefix(safeValue, room) + std::string(kEnd);
}

std::string localHostName() {
    // The call is told of one byte less than the buffer has, so the last byte stays zero and the
    // text is terminated even when the name is cut.
    std::vector<char> host(256, '\0');
    if (gethostname(host.data(), host.size() - 1) != 0)
        return {};
    return host.data();
}

FaxHeader buildFaxHeader(const FaxHeaderInput& in) {
    FaxHeader h;
    if (!in.page || !in.settings)
        return h;
    const FaxSettings& s = *in.settings;
    auto emit = [&](const char* traceName, const std::string& line) {
        std::string_view shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.remove_suffix(1);
        h.trace.push_back(std::string(traceName) + "()=" + std::string(shown));
        h.stream += line;
    };
    auto attr = [&](std::string_view key, std::string_view value) { emit("pjlOutputJobAttr", faxJobAttr(key, value)); };

    emit("pjlOutputUEL", filters::pjlOutputUEL() + "@PJL JOB NAME=FAX\r\n");
    attr("DELY", s.delaySend);
    attr("HOUR", s.hour);
    attr("MINU", s.minute);
    // There is always one pair: the defaults give one recipient when the job named none.
    const size_t count = s.numbers.empty() ? 1 : s.numbers.size();
    for (size_t i = 0; i < count; ++i) {
        attr("RCPT", i < s.names.size() ? s.names[i] : std::string("<NONAME>"));
        attr("PHON", i < s.numbers.size() ? s.numbers[i] : std::string("123"));
    }
    attr("COMP", s.company);
    attr("HOST", in.hostName);
    attr("USER", in.user);
    h.trace.push_back(utf8Prefix("username=" + filters::lineSafe(in.user), 254));
    // The password goes to the device only: no trace line for it.
    if (!s.password.empty())
        h.stream += faxJobAttr("PASS", s.password);
    attr("DOCU", in.title);
    attr("OWNR", in.user);
    if (in.mismatch.mmsi) {
        attr("MMSI", "ON");
        attr("MMTY", in.mismatch.mmty == 2 ? "0" : "1");
    } else {
        attr("MMSI", "OFF");
    }
    emit("pjlOutputDuplex", filters::pjlOutputSetDuplex(in.page->Duplex ? "ON" : "OFF"));
    emit("pjlOutputMediaSource", filters::pjlOutputSetMediaSource(0));
    emit("pjlOutputSetInt", filters::pjlOutputSetNum("RESOLUTION", in.page->HWResolution[0]));
    emit("pjlOutputSetInt", filters::pjlOutputSetNum("QTY", in.page->NumCopies));
    emit("pjlOutputEnterGDI", filters::pjlOutputEnterLanguage("HBPL"));

    filters::JobRecord record;
    record.kind = '<';
    // With collation the record says one copy while QTY still takes NumCopies: 5 collated copies
    // give 5 for QTY and 1 here.
    record.copies = in.page->Collate ? 1 : static_cast<uint16_t>(in.page->NumCopies);
    record.byte7 = in.byte7;
    auto bytes = record.bytes();
    h.stream.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return h;
}

} // namespace velmora::faxfilter
