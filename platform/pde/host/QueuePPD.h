// A print queue's PPD as the dialog uses it: fetched from CUPS, open, and marked from the PPD's
// defaults and then the queue's own options.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

typedef struct ppd_file_s ppd_file_t;

namespace velmora::pdehost {

class QueuePPD {
public:
    // The PPD of `queue` on the server in $CUPS_SERVER (or the default); null with the reason
    // in `error` when the queue has none or it cannot be read.
    static std::unique_ptr<QueuePPD> forQueue(const std::string& queue, std::string* error = nullptr);
    // A PPD file already on disk (tests), marked from its defaults only.
    static std::unique_ptr<QueuePPD> fromFile(const std::filesystem::path& file, std::string* error = nullptr);
    ~QueuePPD();
    QueuePPD(const QueuePPD&) = delete;
    QueuePPD& operator=(const QueuePPD&) = delete;

    ppd_file_t* ppd() const { return m_ppd; }

private:
    QueuePPD(ppd_file_t* ppd, std::filesystem::path fetched) : m_ppd(ppd), m_fetched(std::move(fetched)) {}
    ppd_file_t* m_ppd;
    std::filesystem::path m_fetched; // the temporary copy CUPS handed us; removed with the object
};

} // namespace velmora::pdehost
