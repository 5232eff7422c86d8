// The print job's end: the end-of-job record, the help request and input released, and the
// exit status with its last status line.
#include "PrintJob.h"

#include <filtercommon/Text.h>

#include <unistd.h>

namespace velmora::printfilter::detail {

int Job::endOfJob() {
    m_out.setBetweenPages(false);
    m_keepAlive.reset();
    const bool cancelled = Canceled.load() != 0;
    m_out.write(pjlOutputUEL() + pjlOutputEOJ(cancelled));
    g_helpSlot.store(nullptr);
    m_help.reset();
    m_raster.close();
    closeFile();
    if (!m_out.ok()) {
        statusLine("ERROR: Unable to write the print data");
        return 1;
    }
    if (m_truncated && !cancelled) {
        statusLinef("ERROR: The raster data of page %d ended early", m_page);
        return 1;
    }
    if (!cancelled)
        statusLine("INFO: Ready to print.");
    return 0;
}

} // namespace velmora::printfilter::detail
