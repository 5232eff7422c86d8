// Field-by-field decoder of the device job stream; every length is checked against the data.
#include "jobstream/JobStream.h"

#include <cstring>
#include <string_view>

namespace velmora::jobstream {

namespace {

// Walks a job stream once from front to back with a single cursor, filling the caller's result as
// it goes. The order is fixed: universal exit, PJL header, job record, then keep-alives, comments
// and pages until the end sequence, after which no byte may remain. Each step checks the bytes at
// the cursor, stores what it read and moves on; the first mismatch records a message with its
// offset and stops the walk. Pages completed before an error stay in the result, while the page
// being read is dropped.
constexpr std::string_view kUel = "\x1b%-12345X";
// The limit includes CR LF, so the longest accepted text is 4094 characters.
constexpr size_t kMaxPjlLine = 4096;
constexpr std::string_view kPageStart = "\x1bPS<";
constexpr std::string_view kPageEnd = "\x1bPE<";
// The literal is split because D is a hex digit: written in one piece, the escape would be read as
// \x1bD.
constexpr std::string_view kKeepAlive = "\x1b" "DM\x04";
constexpr std::string_view kJobRecordPrint = "\x1bJP\x04";
constexpr std::string_view kJobRecordFax = "\x1bJP<";

// Little-endian, put together byte by byte so that the address needs no alignment: bytes 58 02
// give 600.
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Counts the set bits of whole bytes. This equals the ink pixels because readPage refuses widths
// that are not a multiple of 8, so a line has no padding bits.
uint64_t countInk(const BiLevelImage &img)
{
    uint64_t n = 0;
    for (uint8_t b : img.bits)
        n += static_cast<uint64_t>(__builtin_popcount(b));
    return n;
}

// Holds references to the options and the result, so both must outlive it. The cursor is not
// rewound, so one parser serves one run.
class Parser {
public:
    Parser(const uint8_t *data, size_t len, const DecodeOptions &options, DecodeResult &result)
        : m_data(data), m_len(len), m_options(options), m_result(result), m_job(result.job)
    {
    }

    bool run()
    {
        if (!expect(kUel, "job stream does not start with the universal exit"))
            return false;
        if (!readHeader())
            return false;
        // readHeader has already met the end line of a job without pages; such a job has no job
        // record to read.
        if (m_job.ended)
            return finish();
        if (!readJobRecord())
            return false;
        // Each successful readRecord moves the cursor forward, so the loop ends at the end
        // sequence, at an error or when the data runs out.
        while (!m_job.ended) {
            if (m_pos >= m_len)
                return fail("job stream ends without the end-of-job sequence");
            if (!readRecord())
                return false;
        }
        return finish();
    }

private:
    // Reports at the cursor. Checks that concern an earlier or later byte use failAt with that
    // byte's offset. Both answer false, so a caller can return the call directly.
    bool fail(const std::string &what)
    {
        return failAt(what, m_pos);
    }
    bool failAt(const std::string &what, size_t offset)
    {
        m_result.error = what + " at byte " + std::to_string(offset);
        m_result.errorOffset = offset;
        return false;
    }
    // Relies on m_pos never passing m_len, as the subtraction is unsigned. Code that moves the
    // cursor must first check that the bytes are there.
    size_t left() const { return m_len - m_pos; }
    bool startsWith(std::string_view s) const
    {
        // The length test comes first and keeps memcmp inside the data.
        return left() >= s.size() && std::memcmp(m_data + m_pos, s.data(), s.size()) == 0;
    }
    bool expect(std::string_view s, const char *what)
    {
        if (!startsWith(s))
            return fail(what);
        m_pos += s.size();
        return true;
    }

    bool readLine(PjlLine &line)
    {
        line.offset = m_pos;
        const size_t limit = std::min(left(), kMaxPjlLine);
        // Written as i + 1 < limit because limit - 1 would wrap when no data is left. The pair is
        // looked for within the limit, so a CR without LF stays part of the text.
        for (size_t i = 0; i + 1 < limit; ++i)
            if (m_data[m_pos + i] == '\r' && m_data[m_pos + i + 1] == '\n') {
                line.text.assign(reinterpret_cast<const char *>(m_data + m_pos), i);
                // The cursor is past the line before its prefix is tested, hence the error below
                // uses the saved offset.
                m_pos += i + 2;
                if (line.text.rfind("@PJL", 0) != 0)
                    return failAt("PJL line does not start with @PJL", line.offset);
                return true;
            }
        return fail("PJL line without CR LF");
    }

    // "@PJL SET JOBATTR=KEY:VALUE" (print) or "@PJL SET JOBATTR=\"KEY=VALUE\"" (fax).
    void takeSet(const std::string &rest)
    {
        constexpr std::string_view attr = "JOBATTR=";
        if (rest.rfind(attr, 0) == 0) {
            std::string kv = rest.substr(attr.size());
            char sep = ':';
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one. Inside quotes the separator changes to '=', so a ':' there belongs to the key
            // or value.
            if (kv.size() >= 2 && kv.front() == '"' && kv.back() == '"') {
                kv = kv.substr(1, kv.size() - 2);
                sep = '=';
            }
            // Splits at the first separator: KEY:A:B gives key KEY and value A:B. Text without a
            // separator becomes a key with an empty value.
            const size_t at = kv.find(sep);
            if (at == std::string::npos)
                m_job.attributes.emplace_back(kv, "");
            else
                m_job.attributes.emplace_back(kv.substr(0, at), kv.substr(at + 1));
            return;
        }
        const size_t eq = rest.find('=');
        if (eq == std::string::npos)
            m_job.variables.emplace_back(rest, "");
        else
            m_job.variables.emplace_back(rest.substr(0, eq), rest.substr(eq + 1));
    }

    // Called with the universal exit already consumed. Sets ended, which stops the loop in run.
    bool readEnd()
    {
        // The fax stream repeats its job line before the end line.
        PjlLine line;
        if (!readLine(line))
            return false;
        // A job line is replaced by the line after it; its name is neither stored nor compared
        // with the header's.
        if (line.text.rfind("@PJL JOB NAME=", 0) == 0 && !readLine(line))
            return false;
        if (line.text == "@PJL EOJ") {
            m_job.ended = true;
        } else if (line.text == "@PJL EOJ Abort") {
            m_job.ended = true;
            m_job.aborted = true;
        } else {
            return failAt("expected @PJL EOJ after the universal exit", line.offset);
        }
        return true;
    }

    // Collects lines until the language switch, which is stored in the header too. The cursor is
    // then at the first byte of the job record.
    bool readHeader()
    {
        for (;;) {
            if (m_pos >= m_len)
                return fail("job header ends before @PJL ENTER LANGUAGE=HBPL");
            PjlLine line;
            const size_t at = m_pos;
            if (!readLine(line))
                return false;
            const std::string &t = line.text;
            if (t == "@PJL EOJ" || t == "@PJL EOJ Abort") {
                // A job that sent no page is the end sequence alone.
                if (!m_job.header.empty())
                    return failAt("end of job inside the job header", at);
                m_job.ended = true;
                m_job.aborted = t != "@PJL EOJ";
                return true;
            }
            m_job.header.push_back(line);
            // The name decides whether the job is a fax. readJobRecord checks the record against
            // this, and readPage uses it to choose how the K stream length is read.
            if (t.rfind("@PJL JOB NAME=", 0) == 0) {
                m_job.jobName = t.substr(14);
                m_job.fax = m_job.jobName == "FAX";
            } else if (t.rfind("@PJL SET ", 0) == 0) {
                takeSet(t.substr(9));
            } else if (t.rfind("@PJL COMMENT ", 0) == 0) {
                m_job.comments.push_back(t.substr(13));
            } else if (t == "@PJL ENTER LANGUAGE=HBPL") {
                return true;
            } else {
                return failAt("unknown PJL line", at);
            }
        }
    }

    bool readJobRecord()
    {
        if (left() < kRecordSize)
            return fail("job record needs 64 bytes, " + std::to_string(left()) + " left");
        const bool print = startsWith(kJobRecordPrint), fax = startsWith(kJobRecordFax);
        if (!print && !fax)
            return fail("job record does not start with ESC J P");
        if (fax != m_job.fax)
            return fail(std::string("job record of a ") + (fax ? "fax" : "print") +
                        " job after the header of a " + (m_job.fax ? "fax" : "print") + " job");
        // The fields are written straight into the result, so they can be filled even when a check
        // below fails. hasJobRecord is set after the last check and tells whether the record was
        // accepted.
        JobRecord &r = m_job.jobRecord;
        r.offset = m_pos;
        std::memcpy(r.raw.data(), m_data + m_pos, kRecordSize);
        r.kind = r.raw[3];
        r.copies = le16(&r.raw[4]);
        r.byte6 = r.raw[6];
        r.byte7 = r.raw[7];
        r.barcodeMode = r.raw[8];
        r.imageEnhancement = r.raw[9];
        // The fax record has no option bytes; every byte after the used ones is reserved.
        const size_t firstReserved = fax ? 8 : 10;
        if (r.byte6 != 0)
            return failAt("job record byte 6 is not 0", m_pos + 6);
        // For a fax this starts at byte 8, so barcodeMode and imageEnhancement are 0 in an
        // accepted fax record.
        for (size_t i = firstReserved; i < kRecordSize; ++i)
            if (r.raw[i] != 0)
                return failAt("job record byte " + std::to_string(i) + " is not 0", m_pos + i);
        m_job.hasJobRecord = true;
        m_pos += kRecordSize;
        return true;
    }

    // Picks the reader by the bytes at the cursor, one record a call.
    bool readRecord()
    {
        if (startsWith(kKeepAlive)) {
            if (left() < kKeepAliveSize)
                return fail("keep-alive record cut short");
            for (size_t i = 4; i < kKeepAliveSize; ++i)
                if (m_data[m_pos + i] != 0)
                    return failAt("keep-alive record with a non-zero byte", m_pos + i);
            m_pos += kKeepAliveSize;
            ++m_job.keepAlives;
            // Counted twice: the job total keeps growing, while this counter is handed to the next
            // page and reset there. Keep-alives after the last page show in the total alone.
            ++m_keepAlivesSincePage;
            return true;
        }
        if (startsWith(kPageStart))
            return readPage();
        // readPage consumes the end record of its own page, so one met here has no page open.
        if (startsWith(kPageEnd))
            return fail("page end record without a page start record");
        if (startsWith(kUel)) {
            m_pos += kUel.size();
            return readEnd();
        }
        if (startsWith("@PJL COMMENT ")) {
            PjlLine line;
            if (!readLine(line))
                return false;
            // The prefix was matched before the line was read, so the text has at least these 13
            // characters. These comments join those of the header in one list.
            m_job.comments.push_back(line.text.substr(13));
            return true;
        }
        return fail("unknown record");
    }

    // length is what the stream takes up in the job, decodedLength the part that holds the image;
    // the caller ensures decodedLength <= length. With 128 and 100, bytes 0-99 are decoded,
    // 100-127 must be zero, and the cursor moves by 128.
    bool readPlane(Page &page, char name, uint32_t length, uint32_t decodedLength)
    {
        PlaneStream plane;
        plane.name = name;
        plane.offset = m_pos;
        plane.length = length;
        if (length > left())
            return fail(std::string(1, name) + " stream of " + std::to_string(length) +
                        " bytes runs past the end of the job stream");
        // When planes are not decoded, the plane's header, image and ink count keep their
        // defaults, but the padding is still checked and the plane still listed.
        if (m_options.decodePlanes) {
            const uint64_t pixels = uint64_t(page.width) * page.lines;
            if (pixels > m_options.maxPixelsPerPlane)
                return failAt("page of " + std::to_string(page.width) + "x" +
                                  std::to_string(page.lines) + " pixels is too large",
                              page.offset);
            std::string err;
            if (!parseBieHeader(m_data + m_pos, decodedLength, plane.header, err))
                return fail(std::string(1, name) + " stream: " + err);
            // Compared before decoding, so an image that disagrees with its page is refused
            // without the cost of decoding it.
            if (plane.header.width != page.width || plane.header.height != page.lines)
                return fail(std::string(1, name) + " stream is " +
                            std::to_string(plane.header.width) + "x" +
                            std::to_string(plane.header.height) + ", the page " +
                            std::to_string(page.width) + "x" + std::to_string(page.lines));
            auto r = decodeJbig(m_data + m_pos, decodedLength, m_options.maxPixelsPerPlane);
            if (!r.ok)
                return fail(std::string(1, name) + " stream: " + r.error);
            // An image that finishes early leaves unexplained bytes inside its stream; the error
            // points at the first of them.
            if (r.consumed != decodedLength)
                return failAt(std::string(1, name) + " stream ends " +
                                  std::to_string(decodedLength - r.consumed) +
                                  " bytes before its length",
                              m_pos + r.consumed);
            plane.image = std::move(r.image);
            plane.inkPixels = countInk(plane.image);
        }
        // Fax gray pages pad their K stream with zeros to a multiple of 64.
        for (uint32_t i = decodedLength; i < length; ++i)
            if (m_data[m_pos + i] != 0)
                return failAt("non-zero padding after the K stream", m_pos + i);
        m_pos += length;
        page.planes.push_back(std::move(plane));
        return true;
    }

    // Reads a page as one unit: start record, plane streams and end record. The page joins the job
    // at the very end, so pages in the result are complete.
    bool readPage()
    {
        if (left() < kRecordSize)
            return fail("page start record needs 64 bytes, " + std::to_string(left()) + " left");
        Page page;
        page.offset = m_pos;
        page.keepAlivesBefore = m_keepAlivesSincePage;
        m_keepAlivesSincePage = 0;
        std::memcpy(page.startRaw.data(), m_data + m_pos, kRecordSize);
        const uint8_t *r = page.startRaw.data();
        page.width = le32(r + 4);
        page.lines = le32(r + 8);
        page.rawBytes = le32(r + 12);
        page.dataBytes = le32(r + 16);
        page.paperCode = r[20];
        page.mediaCode = r[21];
        page.colourFlag = r[22];
        page.resolution = le16(r + 24);
        // From here the 32-bit fields start at offsets that are not multiples of 4, which le32 can
        // read.
        page.lengthY = le32(r + 26);
        page.lengthM = le32(r + 30);
        page.lengthC = le32(r + 34);
        page.lengthK = le32(r + 38);
        // Bytes 42-45 are read both ways whatever the job kind. In a print page with 2099 and
        // 2970, faxStreamLength is just the two put together, 194644019, and is not used for
        // decoding.
        page.widthTenthMm = le16(r + 42);
        page.lengthTenthMm = le16(r + 44);
        page.faxStreamLength = le32(r + 42);
        // Colour follows from the stream lengths; the flag at byte 22 is then checked against it.
        // A gray page is accepted with any flag value.
        page.colour = page.lengthY || page.lengthM || page.lengthC;
        // Kept because the cursor moves past the record while later errors still point into it.
        const size_t recordAt = m_pos;
        if (page.width == 0 || page.width % 8)
            return failAt("page line width " + std::to_string(page.width) +
                              " is not a positive multiple of 8",
                          recordAt + 4);
        if (page.lines == 0)
            return failAt("page has no lines", recordAt + 8);
        // One bit a pixel for each plane: 512 x 64 gives 4096 bytes in gray and 16384 in colour.
        // The 64-bit product cannot overflow.
        const uint64_t raw = uint64_t(page.width / 8) * page.lines * (page.colour ? 4 : 1);
        if (raw != page.rawBytes)
            return failAt("raw size " + std::to_string(page.rawBytes) + " is not " +
                              std::to_string(raw),
                          recordAt + 12);
        // Added in 64 bits, as four 32-bit lengths could wrap to a matching total.
        const uint64_t sum = uint64_t(page.lengthY) + page.lengthM + page.lengthC + page.lengthK;
        if (sum != page.dataBytes)
            return failAt("plane data size " + std::to_string(page.dataBytes) +
                              " is not the sum of the stream lengths " + std::to_string(sum),
                          recordAt + 16);
        if (page.colour && page.colourFlag != 1)
            return failAt("colour page without its colour flag", recordAt + 22);
        if (r[23] != 0)
            return failAt("page start record byte 23 is not 0", recordAt + 23);
        for (size_t i = 46; i < kRecordSize; ++i)
            if (r[i] != 0)
                return failAt("page start record byte " + std::to_string(i) + " is not 0",
                              recordAt + i);
        m_pos += kRecordSize;
        // As the lengths add up to dataBytes, this one test shows that all of the page's planes
        // fit in the data.
        if (page.dataBytes > left())
            return fail("page announces " + std::to_string(page.dataBytes) +
                        " bytes of planes, " + std::to_string(left()) + " left");
        if (page.colour) {
            if (!page.lengthY || !page.lengthM || !page.lengthC || !page.lengthK)
                return failAt("colour page without all four streams", recordAt + 26);
            // The planes lie in the order Y, M, C, K, and each call leaves the cursor at the next
            // one. Swapping the calls would pair lengths with the wrong streams.
            if (!readPlane(page, 'Y', page.lengthY, page.lengthY) ||
                !readPlane(page, 'M', page.lengthM, page.lengthM) ||
                !readPlane(page, 'C', page.lengthC, page.lengthC) ||
                !readPlane(page, 'K', page.lengthK, page.lengthK))
                return false;
        } else {
            // A gray print page has no padding, so its whole K stream must be image data.
            uint32_t decoded = page.lengthK;
            if (m_job.fax) {
                // The first comparison guards the unsigned subtraction in the second. A length of
                // 100 padded to 128 passes with 28 bytes over; 64 or more are refused.
                if (page.faxStreamLength > page.lengthK || page.lengthK - page.faxStreamLength >= 64)
                    return failAt("fax K stream length " + std::to_string(page.faxStreamLength) +
                                      " does not fit its padded length " +
                                      std::to_string(page.lengthK),
                                  recordAt + 42);
                decoded = page.faxStreamLength;
            }
            if (!page.lengthK)
                return failAt("page without a K stream", recordAt + 38);
            if (!readPlane(page, 'K', page.lengthK, decoded))
                return false;
        }
        // The end record must follow directly; a keep-alive or comment between planes and end
        // record is an error.
        if (left() < kRecordSize || !startsWith(kPageEnd))
            return fail("page planes are not followed by a page end record");
        std::memcpy(page.endRaw.data(), m_data + m_pos, kRecordSize);
        page.cancelled = page.endRaw[4];
        for (size_t i = 5; i < kRecordSize; ++i)
            if (page.endRaw[i] != 0)
                return failAt("page end record byte " + std::to_string(i) + " is not 0",
                              m_pos + i);
        m_pos += kRecordSize;
        page.ended = true;
        m_job.pages.push_back(std::move(page));
        return true;
    }

    bool finish()
    {
        if (m_pos != m_len)
            return fail(std::to_string(left()) + " bytes after the end of the job");
        return true;
    }

    const uint8_t *m_data;
    size_t m_len;
    // Offset of the next unread byte, from 0 to m_len.
    size_t m_pos = 0;
    const DecodeOptions &m_options;
    DecodeResult &m_result;
    // The job inside m_result, so what is stored here reaches the caller even after a failure.
    Job &m_job;
    size_t m_keepAlivesSincePage = 0;
};

// The lists may hold a key several times and the earliest entry wins. A key stored with an empty
// value gives the same answer as a missing key.
std::string firstOf(const std::vector<std::pair<std::string, std::string>> &list,
                    const std::string &key)
{
    for (const auto &[k, v] : list)
        if (k == key)
            return v;
    return {};
}

} // namespace

std::string Job::attribute(const std::string &key) const { return firstOf(attributes, key); }
std::string Job::variable(const std::string &name) const { return firstOf(variables, name); }

DecodeResult decodeJobStream(const uint8_t *data, size_t len, const DecodeOptions &options)
{
    DecodeResult result;
    // Null data counts as no data whatever len says, so the run fails at its first check, at byte
    // 0.
    if (!data && len)
        len = 0;
    Parser parser(data ? data : reinterpret_cast<const uint8_t *>(""), len, options, result);
    result.ok = parser.run();
    return result;
}

} // namespace velmora::jobstream
