// A client of the module host: one connection, requests answered in order, and the
// notifications a request brings (waiting ones answered by the caller).
#pragma once

#include <foundation/PropertyList.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::icd {

class ICDClient {
public:
    ICDClient() = default;
    ~ICDClient();
    ICDClient(const ICDClient&) = delete;
    ICDClient& operator=(const ICDClient&) = delete;

    // Connects to the host at `socket` (empty: defaultSocketPath()), trying for `waitMs`
    // while the host is still starting.
    bool connect(const std::filesystem::path& socket = {}, int waitMs = 0, std::string* error = nullptr);

    // Answers the reply for a waiting notification (0 goes on, -128 cancels).
    using NotificationHandler = std::function<int32_t(const velmora::PlistDictionary& notification, bool waits)>;
    // The host's reply dictionary ("result" and what the request asked for); none when the
    // connection failed.
    std::optional<velmora::PlistDictionary> request(const velmora::PlistDictionary& request,
                                                    const NotificationHandler& onNotification = {},
                                                    std::string* error = nullptr);

private:
    int m_fd = -1;
};

} // namespace velmora::icd
