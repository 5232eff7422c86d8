// The print job's page loop: headers read and checked, each page set up, read line by line
// onto the workers, encoded and written (or spooled), and its buffers released.
#include "PrintJob.h"

#include <filtercommon/OptionReaders.h>
#include <filtercommon/PageGeometry.h>
#include <filtercommon/RasterInput.h>
#include <filtercommon/Text.h>

#include <cerrno>
#include <cstring>

namespace velmora::printfilter::detail {

std::optional<int> Job::readHeader(cups_page_header2_t& header, bool& got) {
    got = false;
    if (m_truncated)
        return std::nullopt;
    switch (m_raster.readHeader(header)) {
    case RasterSource::Header::End:
        return std::nullopt;
    case RasterSource::Header::Refused:
        statusLine("ERROR: Invalid raster page header (no width, height or bytes per line)");
        return 1;
    case RasterSource::Header::Read:
        break;
    }
    got = true;
    std::string reason;
    if (!validateRasterHeader(header, &reason)) {
        statusLine("ERROR: " + reason);
        return 1;
    }
    return std::nullopt;
}

// Reads, sets up and converts the next page of a pass that is to be sent, passing over pages
// the blank-page test drops, and counts it: None when no page is left (or the job was
// cancelled), Kept for a page to send, Failed with the exit status in `status` for a set-up
// failure.
Job::Next Job::nextPage(cups_page_header2_t& header, bool duplexPass, int& status) {
    for (;;) {
        const Next next = readAndConvert(header, duplexPass, status);
        if (next != Next::Blank) {
            if (next == Next::Kept)
                ++m_firstcall;
            return next;
        }
    }
}

Job::Next Job::readAndConvert(cups_page_header2_t& header, bool duplexPass, int& status) {
    bool got = false;
    if (auto failed = readHeader(header, got)) {
        status = *failed;
        return Next::Failed;
    }
    if (!got)
        return Next::None;
    if (m_page == 0) {
        m_first = header;
        m_haveFirst = true;
        decideCollation(m_first);
    }
    if (Canceled.load())
        return Next::None;
    ++m_page;
    statusLinef("PAGE: %d %d", m_page, header.NumCopies);
    const char* progress = duplexPass ? "INFO: Processing page %d, %d%% complete..."
                                      : "INFO: Printing page %d, %d%% complete...";
    if (auto failed = preparePage(header, progress, duplexPass)) {
        status = *failed;
        return Next::Failed;
    }
    if (!m_work.pageNotBlank.load()) {
        // In manual duplex a dropped page does not count: the later pages move up.
        if (duplexPass)
            --m_page;
        releasePage();
        return Next::Blank;
    }
    return Next::Kept;
}

int Job::simplexLoop() {
    cups_page_header2_t header;
    for (;;) {
        int status = 0;
        Next next = nextPage(header, false, status);
        if (next == Next::Failed)
            return status;
        if (next == Next::None)
            break;
        std::unique_ptr<SpoolFile> spool;
        if (m_collated) {
            spool = std::make_unique<SpoolFile>();
            if (!spool->create()) {
                statusLinef("ERROR: Collating enabled mkstemp [/tmp/] -> %s", std::strerror(errno));
                return 1;
            }
        }
        if (m_firstcall == 1)
            Setup(m_first, 1);
        encodePage();
        writePage(spool.get());
        if (spool)
            m_spool.push_back(std::move(spool));
        releasePage();
        m_out.write(pageEndRecord(Canceled.load() != 0));
        // A reader that went away takes no more pages.
        if (Canceled.load() || !m_out.ok())
            break;
        m_out.setBetweenPages(true);
    }
    m_out.setBetweenPages(false);
    if (m_collated)
        sendCollatedCopies();
    return endOfJob();
}

std::optional<int> Job::preparePage(cups_page_header2_t& header, const char* progress, bool duplexPass) {
    // 1-2: page size, paper code and geometry.
    m_start.clearPageSize();
    std::optional<std::string> sizeName = markedChoice(m_ppd.get(), "PageSize");
    if (!sizeName)
        sizeName = markedChoice(m_ppd.get(), "PageRegion");
    if (!sizeName)
        sizeName = markedChoice(m_ppd.get(), "Media");
    if (!sizeName) {
        statusLine("ERROR: Invalid <PageSize> option.");
        return 1;
    }
    PageGeometry g;
    if (!computePageGeometry(header.PageSize[0], header.PageSize[1], header.HWResolution[0], g)) {
        statusLine("ERROR: Invalid <PageSize> option.");
        return 1;
    }
    m_start.setPaperCode(paperCodeForName(*sizeName));
    m_start.setPageSize(g.widthTenthMm, g.lengthTenthMm);

    // 3: flags from the PPD's marked choices; an option without one keeps its value.
    auto readFlag = [&](const char* keyword, int& flag) {
        if (auto c = markedChoice(m_ppd.get(), keyword))
            flag = equalsIgnoringCase(*c, "true") ? 1 : 0;
    };
    readFlag("TonerMode", m_TonerMode);
    readFlag("BarcodeMode", m_BarcodeMode);
    readFlag("ImageEnh", m_ImageEnhancement);

    // 4: buffers.
    PageWork& w = m_work;
    w.colour = isColourHeader(header);
    w.bytesPerPixel = w.colour ? 3 : 1;
    w.W = static_cast<uint32_t>(g.lineWidth);
    w.H = header.cupsHeight;
    w.rasterBytes = header.cupsBytesPerLine;
    w.mirrorShift = g.mirrorShift;
    const size_t L = w.W / 8;
    const size_t planeBytes = L * w.H;
    // A raster wider than the device line is read whole; its first W pixels are converted.
    w.lineBytes = w.W * w.bytesPerPixel;
    const size_t blockBytes = size_t(w.lineBytes) * PageWork::kBlockLines;
    if (w.rasterBytes > w.lineBytes)
        m_wideLine.assign(w.rasterBytes, 255);
    for (auto& slot : w.slots) {
        for (auto& b : slot.block)
            b.assign(blockBytes, 255);
        slot.scratch.assign(blockBytes, 255);
        slot.converted.assign(w.colour ? 4 * L : L, 0);
        slot.stored.store(0);
    }
    for (int p = 0; p < 4; ++p)
        w.plane[p].assign((w.colour || p == kK) ? planeBytes : 0, 0);
    for (auto& s : m_stream)
        s.clear();

    // 5: record fields.
    setPlaneFields(w.colour, planeBytes, header.HWResolution[0]);

    // 8: media code and size-mismatch handling.
    uint32_t mediaType = ppdIsMarked(m_ppd.get(), "MediaType", "Covers") ? 2 : header.cupsMediaType;
    header.cupsMediaType = mediaType;
    m_start.setMediaCode(mediaCodeForType(mediaType));
    if (auto mmsi = markedChoice(m_ppd.get(), "MMSI")) {
        if (equalsIgnoringCase(*mmsi, "All"))
            m_MMSI = 1;
        else if (equalsIgnoringCase(*mmsi, "Off") || equalsIgnoringCase(*mmsi, "A4LTR"))
            m_MMSI = 0;
    } else {
        m_MMSI = 0;
    }

    // 11: rotation, and the blank-page choice, read once here for the whole page.
    auto rotation = markedChoice(m_ppd.get(), "ImageRotation");
    m_imageRotation = rotation && equalsIgnoringCase(*rotation, "true");
    if (duplexPass)
        w.turned = m_imageRotation != (g_DuplexMode.load() == 1 && (m_page % 2) == 1);
    else
        w.turned = m_imageRotation;
    w.saveBlank = markedTrue(m_ppd.get(), "KWSaveBlankSheet");
    w.pageNotBlank.store(0);

    // 6-10: colour instances.
    g_work = &w;
    InstanceGuard instances{w};
    if (auto status = setUpColour(header))
        return status;
    w.allStored.store(false);
    w.announced.store(0);
    w.streaming = w.colour && !w.turned;
    if (w.streaming)
        startEncoders();

    // 12-14: the line loop, four slots in turn.
    // Lines are read in groups of 4 x kBlockLines; line y lands in slot y mod 4 as that slot's
    // line y / 4. A group goes into the block buffers the workers are not converting.
    const uint32_t group = 4 * PageWork::kBlockLines;
    for (uint32_t start = 0, g = 0; start < w.H && !m_truncated; start += group, ++g) {
        const int buffer = static_cast<int>(g % 2);
        const uint32_t end = std::min(w.H, start + group);
        uint32_t y = start;
        for (; y < end; ++y) {
            if (y % 128 == 0)
                statusLinef(progress, m_page, static_cast<int>(uint64_t(y) * 100 / w.H));
            uint8_t* dest = w.slots[y % 4].block[buffer].data() + size_t((y - start) / 4) * w.lineBytes;
            uint8_t* into = m_wideLine.empty() ? dest : m_wideLine.data();
            if (cupsRasterReadPixels(m_raster.get(), into, w.rasterBytes) != w.rasterBytes) {
                m_truncated = true;
                break;
            }
            if (into != dest)
                std::memcpy(dest, into, w.lineBytes);
        }
        // Lines read before a short read are still converted.
        for (uint32_t s = 0; s < 4; ++s) {
            const uint32_t count = y > start + s ? (y - start - s + 3) / 4 : 0;
            if (count == 0)
                continue;
            m_workers->waitIdle(static_cast<int>(s));
            m_workers->start(static_cast<int>(s), static_cast<int>(start / 4), static_cast<int>(count), buffer);
        }
    }
    m_workers->waitAll();
    // Ending the instances may hand back their last lines; only then are the planes whole.
    instances.end();
    {
        std::scoped_lock lock(w.readyMutex);
        w.allStored.store(true);
        w.readyCv.notify_all();
    }
    return std::nullopt;
}

// The page start record's plane fields: line width and count, raw bytes, colour, resolution.
void Job::setPlaneFields(bool colour, size_t planeBytes, uint32_t resolution) {
    m_start.setLineWidth(m_work.W);
    m_start.setLines(m_work.H);
    m_start.setRawBytes(static_cast<uint32_t>(planeBytes * (colour ? 4 : 1)));
    if (colour)
        m_start.setColour();
    m_start.setResolution(static_cast<uint16_t>(resolution));
}

void Job::encodePage() {
    PageWork& w = m_work;
    if (w.colour && !m_encoders.empty()) {
        joinEncoders();
        recordStreamLengths();
    } else if (w.colour) {
        std::thread threads[4];
        // K, C, M, Y started in this order, each with its own plane, stream and length.
        const int order[4] = {kK, kC, kM, kY};
        for (int t = 0; t < 4; ++t) {
            int p = order[t];
            threads[t] = std::thread([this, p] { JBIGCompress(*m_jbig, m_work.W, m_work.H, m_work.plane[p].data(), m_stream[p]); });
        }
        for (auto& t : threads)
            t.join();
        recordStreamLengths();
    } else {
        JBIGCompress(*m_jbig, w.W, w.H, w.plane[kK].data(), m_stream[kK]);
        m_start.setStreamLengths(0, 0, 0, static_cast<uint32_t>(m_stream[kK].size()));
        m_start.setTotalStreamBytes(static_cast<uint32_t>(m_stream[kK].size()));
    }
}

// The page start record and its plane streams (Y, M, C, K or K alone), to the job stream or,
// in manual duplex, to the spool file alone.
void Job::writePage(SpoolFile* spool) {
    const bool toOutput = g_DuplexMode.load() == 0;
    const auto& record = m_start.bytes();
    if (toOutput) {
        m_out.setBetweenPages(false);
        m_out.write(record);
    }
    bool spoolOk = spool ? spool->write(record) : true;
    const int order[4] = {kY, kM, kC, kK};
    for (int p : order) {
        if (!m_work.colour && p != kK)
            continue;
        if (spool && spoolOk)
            spoolOk = spool->write(m_stream[p]);
        if (toOutput)
            m_out.write(m_stream[p]);
    }
    if (spool) {
        spool->closeFile();
        if (!spoolOk)
            statusLine("ERROR: Unable to write a spool file; its page will be missing from later copies");
    }
}

void Job::releasePage() {
    joinEncoders();
    for (auto& p : m_work.plane)
        std::vector<uint8_t>().swap(p);
    for (auto& s : m_stream)
        std::vector<uint8_t>().swap(s);
    std::vector<uint8_t>().swap(m_wideLine);
    for (auto& slot : m_work.slots) {
        for (auto& b : slot.block)
            std::vector<uint8_t>().swap(b);
        std::vector<uint8_t>().swap(slot.scratch);
        std::vector<uint8_t>().swap(slot.converted);
    }
}

} // namespace velmora::printfilter::detail
