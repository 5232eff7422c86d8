// The supplies property list, written by hand: its layout (one line, "00" integers) is fixed
// for the readers that parse it.
#include "inkgauge/Inkgauge.h"

namespace velmora::inkgauge {

namespace {

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string key(const char* name) { return std::string("<key>") + name + "</key>"; }
std::string integer(const std::string& value) { return "<integer>" + value + "</integer>"; }

} // namespace

std::string suppliesPropertyList(int level, std::string_view description) {
    // The space between the public and the system identifier is what XML requires; without it
    // every validating reader refuses the document.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        "<plist version=\"1.0\"><dict>";
    out += key("prtMarkerSuppliesTable") + "<array><dict>";
    out += key("prtMarkerSuppliesClass") + integer("3");
    out += key("prtMarkerSuppliesDescription") + "<string>" + escaped(description) + "</string>";
    out += key("prtMarkerSuppliesLevel") + integer(std::to_string(level));
    out += key("prtMarkerSuppliesMaxCapacity") + integer("100");
    out += key("prtMarkerSRGBRepresentation") + "<array>" + integer("00") + integer("00") + integer("00") + "</array>";
    out += key("prtMarkerSuppliesSupplyUnit") + integer("19");
    out += key("prtMarkerSuppliesType") + integer("3");
    out += key("prtMarkerPartNumber") + "<string> </string>";
    out += "</dict></array></dict></plist>";
    return out;
}

} // namespace velmora::inkgauge
