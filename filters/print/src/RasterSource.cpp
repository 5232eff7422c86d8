// Raster input through a counting read callback.
#include "RasterSource.h"

#include <cerrno>
#include <unistd.h>

namespace velmora::printfilter {

namespace {
// A page header as libcups reads it from an uncompressed stream: it takes exactly this many
// bytes from the callback, and nothing at the stream's end.
constexpr uint64_t kHeaderBytes = sizeof(cups_page_header_t);
} // namespace

ssize_t RasterSource::readCallback(void* context, unsigned char* buffer, size_t length) {
    auto* self = static_cast<RasterSource*>(context);
    for (;;) {
        const ssize_t n = ::read(self->m_fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            self->m_endSeen = true;
        else
            self->m_delivered += static_cast<uint64_t>(n);
        return n;
    }
}

bool RasterSource::open(int fd) {
    m_fd = fd;
    m_delivered = 0;
    m_endSeen = false;
    m_raster.reset(cupsRasterOpenIO(readCallback, this, CUPS_RASTER_READ));
    return m_raster != nullptr;
}

RasterSource::Header RasterSource::readHeader(cups_page_header2_t& header) {
    const uint64_t before = m_delivered;
    if (cupsRasterReadHeader2(m_raster.get(), &header))
        return Header::Read;
    // More input waiting, or a whole header just taken: the header itself was refused. A
    // compressed stream read ahead to its end cannot tell; it ends as before.
    if (!m_endSeen || m_delivered - before >= kHeaderBytes)
        return Header::Refused;
    return Header::End;
}

} // namespace velmora::printfilter
