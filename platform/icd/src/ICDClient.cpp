// The module host's client side.
#include "icd/ICDClient.h"

#include "icd/ICD.h"
#include "icd/ICDWire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace velmora::icd {

// Talks to the module host over one local stream socket, kept in m_fd. A successful connect() must
// come before request(), which sends one dictionary and then reads messages until the final reply,
// handing the notifications on the way to the caller's handler. When a notification waits, the
// handler's answer is written back on the same socket before reading goes on, because the host
// holds its work until then.
ICDClient::~ICDClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ICDClient::connect(const std::filesystem::path& socketPath, int waitMs, std::string* error) {
    auto path = socketPath.empty() ? defaultSocketPath() : socketPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room in sun_path for the closing zero byte.
    if (path.empty() || path.native().size() >= sizeof addr.sun_path) {
        if (error) *error = "no usable socket path";
        return false;
    }
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        // The old connection is closed once the new one stands, so a failed attempt leaves it in
        // place.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = fd;
            return true;
        }
        // close() may change errno, so the reason is kept first.
        int why = errno;
        ::close(fd);
        // With waitMs 0 the first failure ends it; with 120, tries come at about 0, 50, 100 and
        // 150 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (error) *error = path.string() + ": " + std::strerror(why);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached only when socket() itself fails.
    if (error) *error = std::strerror(errno);
    return false;
}

std::optional<velmora::PlistDictionary> ICDClient::request(const velmora::PlistDictionary& request,
                                                           const NotificationHandler& onNotification,
                                                           std::string* error) {
    if (m_fd < 0 || !writeMessage(m_fd, request)) {
        if (error) *error = "not connected";
        return std::nullopt;
    }
    for (;;) {
        velmora::PlistData attachment;
        auto message = readMessage(m_fd, -1, error, &attachment);
        if (!message)
            return std::nullopt;
        if (auto* reply = message->find("reply"); reply && reply->dictionary())
            return *reply->dictionary();
        auto* n = message->find("notification");
        if (!n || !n->dictionary())
            continue;
        // A band's bytes come as the attachment; they go back where the module put them.
        if (!attachment.empty())
            if (auto* band = n->dictionary()->find(kICDBandKey); band && band->dictionary())
                band->dictionary()->set(kICDBandDataKey, velmora::PlistValue(std::move(attachment)));
        bool waits = integerField(*message, "wait").value_or(0) != 0;
        // A boolean, as the host sends, wins over the integer reading.
        if (auto* w = message->find("wait"); w && w->boolean())
            waits = *w->boolean();
        int32_t answer = onNotification ? onNotification(*n->dictionary(), waits) : 0;
        if (waits && !writeMessage(m_fd, {{"reply", answer}})) {
            if (error) *error = "connection lost";
            return std::nullopt;
        }
    }
}

} // namespace velmora::icd
