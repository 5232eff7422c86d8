// twainhost's command line.
#include "TwainHost.h"

#include "twaindsm/Fix32.h"

#include <charconv>
#include <sstream>

namespace velmora::twainhost {

namespace {

// Turns the command line into a HostOptions for the session, or into an error text.
// parseArguments() walks the words once: options without a value are handled first, then one value
// is taken for whichever option is left, and the chain of names checks and stores it. The helpers
// above it accept a number or an area only when the whole text fits, so "300dpi" is refused rather
// than read as 300. Options that are not given keep the defaults of HostOptions, and a repeated
// option overwrites the earlier one.
bool toInt(const std::string& text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool toArea(const std::string& text, TW_FRAME& frame) {
    float v[4];
    char comma;
    std::istringstream in(text);
    // Reading the last number runs into the end of the text and sets eof; anything left over, as
    // in "0,0,8.5,11in", leaves it unset and the area is refused.
    if (!(in >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3]) || !in.eof())
        return false;
    frame.Left = twain::floatToFix32(v[0]);
    frame.Top = twain::floatToFix32(v[1]);
    frame.Right = twain::floatToFix32(v[2]);
    frame.Bottom = twain::floatToFix32(v[3]);
    // The frame is already filled when this is decided, so callers must ignore it on false.
    // "1,1,1,5" fails because its right edge is not beyond its left.
    return v[0] >= 0 && v[1] >= 0 && v[2] > v[0] && v[3] > v[1];
}

} // namespace

std::string usage() {
    return "usage: twainhost [--identity none|TWAINBridge|ImageCaptureApp|com.VELMORA.Presswatch|TEXT]\n"
           "                 [--product NAME] [--source flatbed|feeder] [--resolution DPI]\n"
           "                 [--mode color|gray|bw] [--area LEFT,TOP,RIGHT,BOTTOM (inches)]\n"
           "                 [--transfer memory|native] [--buffer BYTES] [--format png|tiff|pnm]\n"
           "                 [--out FOLDER] [--prefix NAME] [--pages N] [--cancel-after ROWS] [--show-ui]\n";
}

std::optional<HostOptions> parseArguments(const std::vector<std::string>& args, std::string& error) {
    HostOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i onto the value, so the loop's own increment then passes it. The reference a
        // still names the option, which the error text relies on. A value may itself begin with
        // dashes: "--out --show-ui" names a folder.
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        const std::string* v = nullptr;
        int n = 0;
        if (a == "--show-ui") {
            o.showUI = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            error = usage();
            return std::nullopt;
        }
        // The value is taken before the name is known, so an unknown option at the very end is
        // reported as needing a value.
        if (!(v = value()))
            return std::nullopt;
        if (a == "--identity") {
            // "none" stores an empty identity, which is still handed to the manager; without the
            // option the session leaves the manager's identity alone.
            if (*v == "none")
                o.identity = std::string();
            else
                o.identity = *v;
        } else if (a == "--product") {
            o.product = *v;
        } else if (a == "--source") {
            if (*v != "flatbed" && *v != "feeder") {
                error = "--source takes flatbed or feeder";
                return std::nullopt;
            }
            o.feeder = *v == "feeder";
        } else if (a == "--resolution") {
            if (!toInt(*v, n) || n <= 0) {
                error = "--resolution takes a number of dpi above 0";
                return std::nullopt;
            }
            o.resolution = n;
        } else if (a == "--mode") {
            // These numbers go to the source unchanged as ICAP_PIXELTYPE values.
            if (*v == "color" || *v == "colour")
                o.pixelType = 2;
            else if (*v == "gray" || *v == "grey")
                o.pixelType = 1;
            else if (*v == "bw")
                o.pixelType = 0;
            else {
                error = "--mode takes color, gray or bw";
                return std::nullopt;
            }
        } else if (a == "--area") {
            TW_FRAME f{};
            if (!toArea(*v, f)) {
                error = "--area takes LEFT,TOP,RIGHT,BOTTOM in inches";
                return std::nullopt;
            }
            o.area = f;
        } else if (a == "--transfer") {
            if (*v != "memory" && *v != "native") {
                error = "--transfer takes memory or native";
                return std::nullopt;
            }
            o.native = *v == "native";
        } else if (a == "--buffer") {
            if (!toInt(*v, n) || n <= 0) {
                error = "--buffer takes a number of bytes above 0";
                return std::nullopt;
            }
            o.bufferSize = static_cast<uint32_t>(n);
        } else if (a == "--format") {
            if (*v != "png" && *v != "tiff" && *v != "pnm") {
                error = "--format takes png, tiff or pnm";
                return std::nullopt;
            }
            o.format = *v == "tiff" ? FileFormat::Tiff : *v == "pnm" ? FileFormat::Pnm : FileFormat::Png;
        } else if (a == "--out") {
            o.outFolder = *v;
        } else if (a == "--prefix") {
            if (v->empty() || v->find('/') != std::string::npos) {
                error = "--prefix takes a file name without folders";
                return std::nullopt;
            }
            o.prefix = *v;
        } else if (a == "--pages") {
            // 0 is allowed and means no limit, as the page loop stops early only for a count above
            // 0.
            if (!toInt(*v, n) || n < 0) {
                error = "--pages takes a number";
                return std::nullopt;
            }
            o.maxPages = n;
        } else if (a == "--cancel-after") {
            // 0 is allowed too: it cancels after the first buffer that does not finish the page.
            // Only memory transfers look at it.
            if (!toInt(*v, n) || n < 0) {
                error = "--cancel-after takes a number of rows";
                return std::nullopt;
            }
            o.cancelAfterRows = n;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    return o;
}

} // namespace velmora::twainhost
