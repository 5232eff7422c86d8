// icascan: an Image Capture client on the command line. Lists the module host's devices and
// scans from one, receiving bands (written as PNM pages) or files.
#include "icd/ICD.h"
#include "icd/ICDClient.h"
#include "icd/ICDFramework.h"
#include "icd/ICDWire.h"

#include <foundation/AtomicFile.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::icd;

namespace {

// Filled by parse, which checks the numeric ranges, the mode and the format, so scan uses them
// without further tests.
struct Options {
    std::string command;
    std::filesystem::path socket;
    int device = 0;                 // index in the host's list
    std::string format = "tiff";    // tiff, png, jpeg, raw, or "bands"
    std::filesystem::path out = ".";
    int resolution = 300;
    std::string mode = "color";
    int width = 0, height = 0;      // pixels; 0: A4 at the resolution
    bool feeder = false, duplex = false, direct = false;
    int cancelAfter = 0;            // answer -128 on this band (1 = the first)
    // Bytes; at 0 no limit is sent to the host.
    long bandSize = 0;
    std::string name = "scan";
    int waitMs = 0;
};

void usage() {
    std::fputs("usage: icascan [--socket=PATH] [--wait=MS] list\n"
               "       icascan [--socket=PATH] [--wait=MS] scan [--device=N] [--format=tiff|png|jpeg|raw|bands]\n"
               "               [--out=DIR] [--resolution=DPI] [--mode=color|gray|bw] [--width=PX] [--height=PX]\n"
               "               [--feeder] [--duplex] [--direct] [--name=NAME] [--band-size=BYTES]\n"
               "               [--cancel-after=BANDS]\n",
               stderr);
}

// The whole text must be a number within the inclusive range: "300" passes, "300dpi" stops at the
// "d" and fails. Empty text needs its own test because strtol leaves end at the terminator there
// too. On failure out is untouched.
bool parseInt(const std::string& text, long low, long high, long& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for its own.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < low || v > high)
        return false;
    out = v;
    return true;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Only the first "=" splits, so "--name=a=b" gives the name "a=b". Without one, substr
        // runs to the end and the whole argument is the key.
        auto eq = a.find('=');
        std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        long n = 0;
        // Prints its own message on failure, so the branches below only have to return. On success
        // the value is in n.
        auto number = [&](long low, long high) {
            if (!parseInt(value, low, high, n)) {
                std::fprintf(stderr, "icascan: bad value for %s: %s\n", key.c_str(), value.c_str());
                return false;
            }
            return true;
        };
        // The command may stand anywhere among the options, and when an option or command is
        // repeated the last one wins.
        if (key == "--socket") o.socket = value;
        else if (key == "--device") { if (!number(0, 1000)) return std::nullopt; o.device = int(n); }
        else if (key == "--format") o.format = value;
        else if (key == "--out") o.out = value;
        else if (key == "--resolution") { if (!number(1, 1200)) return std::nullopt; o.resolution = int(n); }
        else if (key == "--mode") o.mode = value;
        else if (key == "--width") { if (!number(1, 30000)) return std::nullopt; o.width = int(n); }
        else if (key == "--height") { if (!number(1, 30000)) return std::nullopt; o.height = int(n); }
        else if (key == "--feeder") o.feeder = true;
        else if (key == "--duplex") o.duplex = o.feeder = true;
        else if (key == "--direct") o.direct = true;
        else if (key == "--name") o.name = value;
        else if (key == "--band-size") { if (!number(1, 1L << 30)) return std::nullopt; o.bandSize = n; }
        else if (key == "--cancel-after") { if (!number(1, 1 << 30)) return std::nullopt; o.cancelAfter = int(n); }
        else if (key == "--wait") { if (!number(0, 600000)) return std::nullopt; o.waitMs = int(n); }
        else if (key == "list" || key == "scan") o.command = key;
        else { std::fprintf(stderr, "icascan: unknown argument %s\n", a.c_str()); return std::nullopt; }
    }
    // No message here, because main prints the usage text whenever parse returns nothing.
    if (o.command.empty())
        return std::nullopt;
    if (o.mode != "color" && o.mode != "gray" && o.mode != "bw") {
        std::fprintf(stderr, "icascan: unknown mode %s\n", o.mode.c_str());
        return std::nullopt;
    }
    // "bands" is a way of delivery and not a file type, so it bypasses the table. Everything else
    // goes through typeForExtension, which also lets aliases such as "jpg" and "tif" through.
    if (o.format != "bands" && typeForExtension(o.format).empty()) {
        std::fprintf(stderr, "icascan: unknown format %s\n", o.format.c_str());
        return std::nullopt;
    }
    return o;
}

// Pages received as bands, written as PNM (8 bits a sample; 16-bit samples cut to their
// high byte, CMYK dropped to its first three samples would mislead, so it is refused).
class BandPages {
public:
    explicit BandPages(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    // Called for each band in order. The first band of a page opens its file and later ones append
    // to it, until finish closes it. False means the scan should stop, with the reason in error().
    bool add(const BandInfo& band) {
        if (!band.data)
            return true;  // a band without bytes: the host's helper was not there
        // Without a component count it is derived from the row: 7500 bytes for 2500 pixels gives
        // 3. The max keeps a width of 0 from dividing by zero.
        uint32_t components = band.numComponents ? band.numComponents : (band.bytesPerRow / std::max(band.width, 1u));
        uint32_t bytesPerSample = band.bitsPerComponent == 16 ? 2 : 1;
        // The two PNM kinds written here hold one sample a pixel (P5) or three (P6).
        if (components != 1 && components != 3)
            return fail("bands of " + std::to_string(components) + " samples cannot be written as PNM");
        // Row 0 starts a new page even if no page-done notice came before it. The second test
        // opens a file when the first band seen starts further down.
        if (band.dataStartRow == 0 || !m_file) {
            // Must come before the page number and path change, because finish prints them for the
            // page being closed.
            finish();
            ++m_page;
            m_path = m_folder / ("page-" + std::to_string(m_page) + (components == 1 ? ".pgm" : ".ppm"));
            m_file.reset(std::fopen(m_path.c_str(), "wb"));
            if (!m_file)
                return fail("cannot create " + m_path.string());
            // The header fixes the page's size from its first band. The maximum is 255 for 16-bit
            // input too, since those samples are narrowed below.
            std::fprintf(m_file.get(), "P%c\n%u %u\n255\n", components == 1 ? '5' : '6', band.width, band.height);
            m_width = band.width;
            m_height = band.height;
            m_rows = 0;
        }
        const size_t rowBytes = size_t(band.width) * components;
        // Guards the reads below: the data must hold all the rows claimed, and each row all its
        // samples. A 16-bit colour row of 2500 pixels needs at least 15000 bytes. The product is
        // taken in size_t so that it does not wrap at 32 bits.
        if (band.data->size() < size_t(band.bytesPerRow) * band.dataNumberOfRows || band.bytesPerRow < rowBytes * bytesPerSample)
            return fail("band shorter than it says");
        // Clips rows beyond the height in the header: with 3500 of 3507 rows written, a band of 16
        // adds only 7. m_rows never passes m_height, so the subtraction cannot wrap.
        uint32_t rows = std::min(band.dataNumberOfRows, m_height - m_rows);
        // Rows of 8-bit samples without padding lie end to end in the band exactly as PNM wants
        // them, so one write does for all.
        if (bytesPerSample == 1 && band.bytesPerRow == rowBytes) {
            std::fwrite(band.data->data(), 1, rowBytes * rows, m_file.get());
            m_rows += rows;
            m_bytes += band.dataSize;
            return true;
        }
        // Padded or 16-bit rows are rebuilt one at a time, which drops the bytes after the last
        // sample.
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t r = 0; r < band.dataNumberOfRows && m_rows < m_height; ++r, ++m_rows) {
            const uint8_t* src = band.data->data() + size_t(r) * band.bytesPerRow;
            // A 16-bit sample is put together low byte first and its upper half kept, so the bytes
            // 34 12 give 12.
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = bytesPerSample == 2 ? uint8_t((src[2 * i] | src[2 * i + 1] << 8) >> 8) : src[i];
            std::fwrite(row.data(), 1, row.size(), m_file.get());
        }
        // Counts the size the band declares, padding and clipped rows included, so the printed
        // total can differ from the size of the file.
        m_bytes += band.dataSize;
        return true;
    }
    // Does nothing when no page is open, so it can be called at page done, before a new page and
    // again after the scan.
    void finish() {
        if (!m_file)
            return;
        // release empties m_file before the close, so Closer does not close the same stream again
        // and the next add sees that no page is open.
        std::fclose(m_file.release());
        std::printf("page %d: %ux%u, %llu bytes in bands -> %s\n", m_page, m_width, m_height,
                    (unsigned long long)m_bytes, m_path.c_str());
        m_bytes = 0;
    }
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& why) {
        m_error = why;
        return false;
    }
    struct Closer { void operator()(FILE* f) const { std::fclose(f); } };
    std::filesystem::path m_folder, m_path;
    std::unique_ptr<FILE, Closer> m_file;
    int m_page = 0;
    uint32_t m_width = 0, m_height = 0, m_rows = 0;
    uint64_t m_bytes = 0;
    std::string m_error;
};

// The returned 1 serves as the exit status, so callers can report and leave in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "icascan: %s\n", what.c_str());
    return 1;
}

// Capability settings travel as a small dictionary: a resolution of 300 is sent as {"value": 300}.
PlistDictionary capability(int64_t value) {
    return PlistDictionary{{"value", value}};
}

// Copies an announced file out of the host into `folder`, then deletes it there.
bool fetchFile(ICDClient& client, uint32_t file, const std::filesystem::path& folder) {
    auto info = client.request({{"op", "file-info"}, {"file", file}});
    if (!info || integerField(*info, "result") != 0)
        return false;
    auto* record = info->find("info");
    if (!record || !record->dictionary())
        return false;
    std::string name = stringField(*record->dictionary(), "name");
    uint64_t size = uint64_t(integerField(*record->dictionary(), "dataSize").value_or(0));
    // The name comes from the host and is joined to the folder, so a name that is empty, holds a
    // slash or is a dot entry is refused; the file then lands directly in the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    std::string data;
    // Reads in pieces of 1 MiB: a file of 2500000 bytes takes two full pieces and one of 402848. A
    // size of 0 asks for nothing and writes an empty file.
    const uint64_t chunk = 1u << 20;
    for (uint64_t offset = 0; offset < size; offset += chunk) {
        uint64_t length = std::min(chunk, size - offset);
        auto part = client.request({{"op", "read-file"}, {"file", file}, {"offset", int64_t(offset)}, {"length", int64_t(length)}});
        auto* bytes = part ? part->find("data") : nullptr;
        // Each piece must have exactly the length asked for, because the next offset assumes it.
        // On a short one nothing is written and the host keeps its file.
        if (!part || integerField(*part, "result") != 0 || !bytes || !bytes->data() || bytes->data()->size() != length)
            return false;
        data.append(reinterpret_cast<const char*>(bytes->data()->data()), bytes->data()->size());
    }
    std::filesystem::path target = folder / name;
    std::string error;
    if (!velmora::writeFileAtomically(target, data, 0644, &error)) {
        std::fprintf(stderr, "icascan: %s: %s\n", target.c_str(), error.c_str());
        return false;
    }
    // Sent only once the local copy is written. The reply is ignored, since a failed delete does
    // not undo the fetch.
    client.request({{"op", "message"}, {"file", file}, {"type", "del1"}});
    std::printf("file %s, %llu bytes\n", target.c_str(), (unsigned long long)size);
    return true;
}

int scan(ICDClient& client, const Options& o, uint32_t object) {
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    // In direct mode this path is sent to the host, a separate process whose working directory may
    // differ, so it cannot stay relative.
    std::filesystem::path out = std::filesystem::absolute(o.out, ec);

    // A4 in inches times the resolution, cut to whole pixels: 150 dpi gives 1240 by 1753. Width
    // and height fall back separately, so one can be given alone.
    int width = o.width ? o.width : int(8.27 * o.resolution);
    int height = o.height ? o.height : int(11.69 * o.resolution);
    int pixelType = o.mode == "color" ? 2 : o.mode == "gray" ? 1 : 0;
    PlistDictionary area{{"ICAP_PIXELTYPE", capability(pixelType)},
                         {"ICAP_BITDEPTH", capability(8)},
                         {"ICAP_XRESOLUTION", capability(o.resolution)},
                         {"ICAP_YRESOLUTION", capability(o.resolution)},
                         {"width", width},
                         {"height", height},
                         {"offsetX", 0},
                         {"offsetY", 0}};
    // Sent for any feeder scan, with 0 for one side, so the choice is always explicit. parse turns
    // the feeder on with --duplex, so that option is not lost here.
    if (o.feeder)
        area.set("CAP_DUPLEXENABLED", capability(o.duplex ? 1 : 0));
    const bool bands = o.format == "bands";
    if (bands) {
        // In this mode the pixels arrive inside the progress notifications and no document format
        // is sent.
        area.set("progressNotificationWithScanData", true);
        if (o.bandSize)
            area.set("progressNotificationWithScanDataMaxBandSize", int64_t(o.bandSize));
    } else {
        area.set("progressNotificationNoData", true);
        area.set("document format", typeForExtension(o.format));
        // With a folder and name set, page-done notices are expected to carry the path of the
        // file. Otherwise files are announced as objects and fetched after the scan.
        if (o.direct) {
            area.set("document folder", out.string());
            area.set("document name", o.name);
        }
    }

    // No reply, or one without a result, counts as a refusal just like a nonzero result.
    auto set = [&](const PlistDictionary& settings) {
        auto r = client.request({{"op", "set-parameters"}, {"object", object}, {"parameters", PlistDictionary{{"userScanArea", settings}}}});
        return r && integerField(*r, "result") == 0;
    };
    // The unit is selected in a request of its own before the area is sent, and a refusal there
    // skips the second request.
    if (!set({{"selectedFunctionalUnitType", o.feeder ? 3 : 0}}) || !set(area))
        return fail("the scanner refused the settings");

    BandPages pages(out);
    std::vector<uint32_t> files;
    int bandsSeen = 0;
    bool bandError = false;
    // The handler's return value is the answer to each notification: 0 carries on,
    // kICAUserCanceledErr asks for the scan to stop. It captures locals by reference, which is
    // sound only while this request runs.
    auto reply = client.request({{"op", "start"}, {"object", object}}, [&](const PlistDictionary& n, bool) -> int32_t {
        std::string type = stringField(n, kICANotificationTypeKey);
        if (type == kICANotificationTypeScanProgressStatus) {
            // Counted in file mode as well, so --cancel-after works there too.
            ++bandsSeen;
            if (bands)
                if (auto band = bandInfo(n); band && !pages.add(*band))
                    bandError = true;
            // bandError stays set, so every later progress notice is also answered with a cancel,
            // while --cancel-after answers so on one band only.
            if (bandError || (o.cancelAfter && bandsSeen == o.cancelAfter))
                return kICAUserCanceledErr;
        } else if (type == kICANotificationTypeScannerPageDone) {
            // Closes the page as soon as it is complete. In file mode a path is printed only for
            // direct scans; fetched files are reported by fetchFile.
            if (bands)
                pages.finish();
            else if (std::string path = stringField(n, kICANotificationScannerDocumentNameKey); o.direct && !path.empty())
                std::printf("file %s\n", path.c_str());
        } else if (type == kICANotificationTypeObjectAdded) {
            // Only noted here; fetching needs further requests on the same client and waits until
            // the start request has returned.
            files.push_back(uint32_t(integerField(n, kICANotificationICAObjectKey).value_or(0)));
        } else if (type == kICANotificationTypeDeviceStatusError) {
            std::fprintf(stderr, "icascan: device error %s\n", stringField(n, kICANotificationSubTypeKey).c_str());
        } else if (type == kICANotificationTypeTransactionCanceled) {
            std::fputs("icascan: scan cancelled\n", stderr);
        }
        return 0;
    });
    // A cancelled or broken scan can end without a page-done notice, so a page still open is
    // closed and reported here.
    pages.finish();
    if (!reply)
        return fail("the module host went away");
    // Tested before the host's result, because a local write error is what caused the cancel and
    // says more than the code that came back.
    if (bandError)
        return fail(pages.error());
    // A reply without a result reads as -1 and so as a failure.
    int64_t result = integerField(*reply, "result").value_or(-1);
    bool ok = true;
    // Files are fetched before the result is judged, so those announced by a scan that failed
    // later are still saved. fetchFile stands first in the && so that one failure does not skip
    // the rest.
    for (uint32_t file : files)
        ok = fetchFile(client, file, out) && ok;
    if (result != 0 && !(o.cancelAfter && result == 0))
        return fail("scan ended with " + std::to_string(result));
    return ok ? 0 : fail("a scanned file could not be fetched");
}

} // namespace

// Exits with 2 for bad arguments, 1 when the host or the scan fails and 0 on success.
int main(int argc, char** argv) {
    // Bands arrive in buffers of one size; reuse them rather than map fresh pages each time.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Blocks below 32 MiB now come from the heap, and up to 64 MiB of free space at its top stays
    // with the process between bands.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    ICDClient client;
    std::string error;
    if (!client.connect(options->socket, options->waitMs, &error))
        return fail("no module host: " + error);
    auto list = client.request({{"op", "devices"}}, {}, &error);
    auto* devices = list ? list->find("devices") : nullptr;
    if (!devices || !devices->array())
        return fail("no device list: " + error);
    if (options->command == "list") {
        // The number printed is the position in the host's list, which is what --device takes.
        int i = 0;
        for (const auto& d : *devices->array())
            std::printf("%d: %s (%s, object %lld)\n", i++, stringField(*d.dictionary(), "name").c_str(),
                        stringField(*d.dictionary(), "kind").c_str(),
                        (long long)integerField(*d.dictionary(), "icaObject").value_or(0));
        return 0;
    }
    // parse already refuses negative numbers, so only the upper end is tested. An empty list fails
    // here even for the default device 0.
    if (options->device >= int(devices->array()->size()))
        return fail("no device " + std::to_string(options->device));
    uint32_t object = uint32_t(integerField(*(*devices->array())[size_t(options->device)].dictionary(), "icaObject").value_or(0));
    client.request({{"op", "open-session"}, {"object", object}});
    // The status is kept so that the session is closed whether or not the scan worked.
    int status = scan(client, *options, object);
    client.request({{"op", "close-session"}, {"object", object}});
    return status;
}
