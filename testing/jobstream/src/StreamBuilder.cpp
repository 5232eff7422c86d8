// Job stream builder for tests.
#include "jobstream/StreamBuilder.h"

#include "jbf/jbf.h"

#include <array>

namespace velmora::jobstream {

namespace {

// Builds job streams for tests by appending PJL lines, binary records and compressed planes to one
// string, m_bytes. The order of calls is the order in the stream, and it is not checked, so a test
// can also build a wrong sequence. Number fields are stored low byte first by put16 and put32,
// which overwrite bytes in place and need a string already long enough. In page, the planes are
// compressed first because the record ahead of them holds their lengths.
void put16(std::string &s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &s, size_t at, uint32_t v)
{
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Receives the encoder's bytes one by one; user is the address of out in encodePlane.
void append(void *user, unsigned char byte) { static_cast<std::string *>(user)->push_back(char(byte)); }

} // namespace

std::string encodePlane(const BiLevelImage &plane)
{
    std::string out;
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    void *c = ctx.data();
    jbfEncodeInitWithVersion(c, 0, 1, 5, JBF_CONTEXT_SIZE);
    jbfSetImageSize(c, plane.width, plane.height);
    jbfSetPlanes(c, 1);
    // Images below 128 lines get one stripe of their own height, so 50 lines give a stripe of 50,
    // while 130 lines keep 128.
    jbfSetStripeHeight(c, plane.height < 128 ? plane.height : 128);
    jbfSetOrder(c, 0);
    jbfSetOptions(c, 64);
    jbfEncodeSetOutputHandler(c, append, &out);
    jbfEncodeWriteHeader(c);
    jbfEncodeStart(c);
    for (uint32_t y = 0; y < plane.height; ++y)
        jbfEncodeLine(c, plane.bits.data() + y * plane.bytesPerLine());
    jbfEncodeEnd(c);
    return out;
}

StreamBuilder &StreamBuilder::begin()
{
    m_bytes += "\x1b%-12345X";
    return pjl(m_fax ? "@PJL JOB NAME=FAX" : "@PJL JOB NAME=PRINTER");
}

StreamBuilder &StreamBuilder::pjl(const std::string &line)
{
    m_bytes += line + "\r\n";
    return *this;
}

StreamBuilder &StreamBuilder::jobRecord(uint16_t copies, uint8_t byte7, uint8_t barcode,
                                        uint8_t imageEnhancement)
{
    pjl("@PJL ENTER LANGUAGE=HBPL");
    std::string r(64, '\0');
    r[0] = '\x1b';
    r[1] = 'J';
    r[2] = 'P';
    r[3] = m_fax ? '<' : '\x04';
    put16(r, 4, copies);
    r[7] = static_cast<char>(byte7);
    r[8] = static_cast<char>(barcode);
    r[9] = static_cast<char>(imageEnhancement);
    m_bytes += r;
    return *this;
}

StreamBuilder &StreamBuilder::page(const BuildPage &p)
{
    // Planes in stream order Y, M, C, K; the ink callback numbers them C, M, Y, K.
    const std::array<int, 4> order = {2, 1, 0, 3};
    std::vector<std::string> streams;
    // A gray page starts at 3 and so encodes K alone, as streams[0].
    for (int i = p.colour ? 0 : 3; i < 4; ++i) {
        // Given images replace the ink callback; a missing one leaves an empty stream of length 0.
        if (!p.planeImages.empty()) {
            const size_t index = p.colour ? size_t(order[i]) : 0;
            streams.push_back(index < p.planeImages.size() ? encodePlane(p.planeImages[index])
                                                           : std::string());
            continue;
        }
        BiLevelImage img;
        img.width = p.width;
        img.height = p.lines;
        // Bits are packed with the leftmost pixel highest: x = 10 sets 0x20 in byte 1.
        img.bits.assign(img.bytesPerLine() * p.lines, 0);
        if (p.ink)
            for (uint32_t y = 0; y < p.lines; ++y)
                for (uint32_t x = 0; x < p.width; ++x)
                    if (p.ink(order[i], x, y))
                        img.bits[y * img.bytesPerLine() + x / 8] |= uint8_t(0x80 >> (x % 8));
        streams.push_back(encodePlane(img));
    }
    std::string r(64, '\0');
    r[0] = '\x1b';
    r[1] = 'P';
    r[2] = 'S';
    r[3] = '<';
    put32(r, 4, p.width);
    put32(r, 8, p.lines);
    put32(r, 12, p.width / 8 * p.lines * (p.colour ? 4 : 1));
    r[20] = static_cast<char>(p.paperCode);
    r[21] = static_cast<char>(p.mediaCode);
    r[22] = p.colour ? 1 : 0;
    put16(r, 24, p.resolution);
    uint32_t total = 0;
    std::string data;
    if (p.colour) {
        for (int i = 0; i < 4; ++i) {
            // The lengths land at 26, 30, 34 and 38 for Y, M, C and K, so K has the same place as
            // on a gray page.
            put32(r, 26 + 4 * i, static_cast<uint32_t>(streams[i].size()));
            total += static_cast<uint32_t>(streams[i].size());
            data += streams[i];
        }
    } else {
        const auto len = static_cast<uint32_t>(streams[0].size());
        data = streams[0];
        // On a gray fax page a stream of 130 bytes is padded to 192, and one of 128 stays as it
        // is.
        uint32_t padded = len;
        if (m_fax) {
            // Fax gray pages: K padded with zeros to a multiple of 64, its true length at 42.
            padded = len % 64 ? len + 64 - len % 64 : len;
            data.append(padded - len, '\0');
            put32(r, 42, len);
        }
        put32(r, 38, padded);
        total = padded;
    }
    // A gray fax page keeps its true length in bytes 42 to 45, which these two sizes would
    // overwrite.
    if (!m_fax || p.colour) {
        put16(r, 42, p.widthTenthMm);
        put16(r, 44, p.lengthTenthMm);
    }
    put32(r, 16, total);
    // Taken before the append, so it is the offset of this page's start record.
    m_lastPage = m_bytes.size();
    m_bytes += r + data;
    std::string e(64, '\0');
    e[0] = '\x1b';
    e[1] = 'P';
    e[2] = 'E';
    e[3] = '<';
    e[4] = static_cast<char>(p.cancelled);
    m_bytes += e;
    return *this;
}

StreamBuilder &StreamBuilder::keepAlive()
{
    // The explicit size keeps the zero bytes, and the split literal stops D from being read as a
    // hex digit of the escape.
    m_bytes += std::string("\x1b" "DM\x04\0\0\0\0", 8);
    return *this;
}

StreamBuilder &StreamBuilder::end(bool abort)
{
    m_bytes += "\x1b%-12345X";
    if (m_fax)
        pjl("@PJL JOB NAME=FAX");
    return pjl(abort ? "@PJL EOJ Abort" : "@PJL EOJ");
}

StreamBuilder &StreamBuilder::raw(const std::string &bytes)
{
    m_bytes += bytes;
    return *this;
}

} // namespace velmora::jobstream
