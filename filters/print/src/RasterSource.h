// The raster stream read through our own callback, so a page header that libcups refuses can
// be told apart from the stream's end.
#pragma once

#include <filtercommon/RasterInput.h>

#include <cstdint>

namespace velmora::printfilter {

class RasterSource {
public:
    // Opens the raster stream on fd (not owned); false when it is not a raster stream.
    bool open(int fd);
    cups_raster_t* get() const { return m_raster.get(); }
    void close() { m_raster.reset(); }

    enum class Header { Read, End, Refused };
    // Reads the next page header. Refused: libcups would not take the header although the
    // stream went on (a zero width or height, no bytes per line), which is not the end of the
    // job but bad input.
    Header readHeader(cups_page_header2_t& header);

private:
    static ssize_t readCallback(void* context, unsigned char* buffer, size_t length);

    int m_fd = -1;
    uint64_t m_delivered = 0;
    bool m_endSeen = false;
    filters::RasterHandle m_raster;
};

} // namespace velmora::printfilter
