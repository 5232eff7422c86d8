// The print job's copies and manual duplex: collation decided once, the collated repetition
// from the spool, and manual duplex (spool pass, padding page, help request, side 1 then
// side 2).
#include "PrintJob.h"

#include <filtercommon/OptionReaders.h>
#include <filtercommon/PageGeometry.h>
#include <filtercommon/Text.h>

#include <cerrno>
#include <cstring>

namespace velmora::printfilter::detail {

// Collation is decided once, from the first page: the PPD's marked Collate choice when there is
// one, else the page header's. Spooling, the job header, the job record and the repetition all
// follow this one value, so the device and the filter never both make the copies.
void Job::decideCollation(const cups_page_header2_t& first) {
    if (m_collationDecided)
        return;
    m_collationDecided = true;
    bool collate = first.Collate != 0;
    if (auto c = markedChoice(m_ppd.get(), "Collate"))
        collate = equalsIgnoringCase(*c, "True");
    m_copies = std::max<uint32_t>(1, first.NumCopies);
    m_collated = collate && m_copies >= 2;
}

// Copies 2..N of every page that was sent, from the spool files of the first pass; the last
// copy removes each file.
void Job::sendCollatedCopies() {
    for (uint32_t copy = 2; copy <= m_copies; ++copy) {
        if (Canceled.load())
            break;
        for (auto& spool : m_spool) {
            sendSpooled(*spool);
            if (copy == m_copies)
                spool->remove();
            if (Canceled.load())
                break;
        }
    }
    m_spool.clear();
}

// Spool pass, padding, help request, job header, then side 1 (even pages descending) and
// side 2 (odd pages ascending), for each copy when collated.
int Job::manualDuplex() {
    m_out.setBetweenPages(false);
    cups_page_header2_t header;
    for (;;) {
        int status = 0;
        Next next = nextPage(header, true, status);
        if (next == Next::Failed)
            return status;
        if (next == Next::None)
            break;
        auto spool = std::make_unique<SpoolFile>();
        if (!spool->create()) {
            int e = errno;
            m_out.write(pjlOutputComment("/tmp/tmp-XXXXXX"));
            statusLinef("ERROR: Duplex enabled mkstemp -> %s", std::strerror(e));
            return 1;
        }
        encodePage();
        writePage(spool.get());
        m_spool.push_back(std::move(spool));
        releasePage();
    }
    if (m_page == 0 || Canceled.load()) {
        m_spool.clear();
        // A cancelled spool pass still tells the device a job began and ended.
        if (Canceled.load() && m_haveFirst && m_firstcall > 0) {
            Setup(m_first, 1);
        }
        return endOfJob();
    }
    if (m_page % 2 == 1) {
        if (auto status = padPage())
            return *status;
    }
    const uint32_t P = static_cast<uint32_t>(m_page);
    if (P >= 2 && !Canceled.load()) {
        if (auto status = raiseHelpRequest())
            return *status;
    }
    Setup(m_first, 1);
    m_out.setBetweenPages(false);
    sendSide(1, P);
    sendSide(2, P);
    m_spool.clear();
    return endOfJob();
}

// One side's pages from the spool of an even number of `pages`: side 1 the even pages from the
// last down, side 2 the odd pages from the first up, for each copy when collated; the last
// copy removes each page's file.
void Job::sendSide(int side, uint32_t pages) {
    const uint32_t copies = m_collated ? m_copies : 1;
    for (uint32_t copy = 1; copy <= copies && !Canceled.load(); ++copy) {
        for (uint32_t i = 0; i < pages / 2 && !Canceled.load(); ++i) {
            const uint32_t p = side == 1 ? pages - 2 * i : 2 * i + 1;
            if (m_collated)
                statusLinef("INFO: Printing side-%d page %u... (%u/%u)", side, p, copy, copies);
            else
                statusLinef("INFO: Printing side-%d page %u ...", side, p);
            SpoolFile& spool = *m_spool[p - 1];
            sendSpooled(spool);
            if (copy == copies)
                spool.remove();
        }
    }
}

void Job::sendSpooled(const SpoolFile& spool) {
    if (!spool.sendTo(m_out)) {
        statusLine("ERROR: A spooled page could not be read; it is left out");
        return;
    }
    m_out.write(pageEndRecord(Canceled.load() != 0));
}

std::optional<int> Job::raiseHelpRequest() {
    // No known model, no pop-up that could read the request.
    if (m_key == 0)
        return std::nullopt;
    HelpWindowTable::Failure failure = HelpWindowTable::Failure::None;
    int e = 0;
    m_help = HelpWindowTable::attach(helpTableKey(m_key), &failure, &e);
    if (!m_help) {
        statusLinef(failure == HelpWindowTable::Failure::Attach ? "ERROR: IPC shmat error -> %s"
                                                                 : "ERROR: IPC shmget error -> %s",
                    std::strerror(e));
        return 255;
    }
    int slot = m_help->raiseRequest(m_user);
    if (slot >= 0)
        g_helpSlot.store(m_help->slot(slot));
    // The job may have been cancelled while the request was being raised.
    if (Canceled.load() && slot >= 0) {
        volatile Wnd* w = g_helpSlot.exchange(nullptr);
        if (w)
            m_help->withdraw(slot);
    }
    return std::nullopt;
}

std::optional<int> Job::padPage() {
    ++m_page;
    cups_page_header2_t h = m_first;
    PageGeometry g;
    if (!computePageGeometry(h.PageSize[0], h.PageSize[1], h.HWResolution[0], g)) {
        statusLine("ERROR: Invalid page size");
        return 1;
    }
    bool colour = isColourHeader(h);
    m_work.W = static_cast<uint32_t>(g.lineWidth);
    m_work.H = h.cupsHeight;
    m_work.colour = colour;
    const size_t planeBytes = size_t(m_work.W / 8) * m_work.H;
    for (int p = 0; p < 4; ++p)
        m_work.plane[p].assign((colour || p == kK) ? planeBytes : 0, 0);
    auto spool = std::make_unique<SpoolFile>();
    if (!spool->create()) {
        m_out.write(pjlOutputComment("/tmp/tmp-XXXXXX"));
        return 1;
    }
    std::string name;
    if (auto n = markedChoice(m_ppd.get(), "PageSize"))
        name = *n;
    else if (auto r = markedChoice(m_ppd.get(), "PageRegion"))
        name = *r;
    m_start.setPaperCode(paperCodeForName(name));
    m_start.setPageSize(g.widthTenthMm, g.lengthTenthMm);
    uint32_t mediaType = ppdIsMarked(m_ppd.get(), "MediaType", "Covers") ? 2 : h.cupsMediaType;
    m_start.setMediaCode(mediaCodeForType(mediaType));
    setPlaneFields(colour, planeBytes, h.HWResolution[0]);
    encodePage();
    writePage(spool.get());
    m_spool.push_back(std::move(spool));
    releasePage();
    return std::nullopt;
}

} // namespace velmora::printfilter::detail
