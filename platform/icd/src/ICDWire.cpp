// Length-framed binary property lists on a stream socket.
#include "icd/ICDWire.h"

#include <foundation/SafeLog.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velmora::icd {

// An empty folder is passed on as an empty path; joining it would give a relative "icd.sock" in
// the current directory.
std::filesystem::path defaultSocketPath() {
    auto folder = velmora::privateTemporaryFolder();
    return folder.empty() ? folder : folder / "icd.sock";
}

namespace {

// send may take only part of the buffer, so this loops until nothing is left. With n of 0 it
// succeeds at once, which covers a message without an attachment.
bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads exactly n bytes before the deadline (none: no limit).
bool recvAll(int fd, char* p, size_t n, std::optional<std::chrono::steady_clock::time_point> deadline,
             std::string* error) {
    while (n > 0) {
        int wait = -1;
        if (deadline) {
            // Worked out afresh on each pass against a fixed deadline, so a peer that sends a few
            // bytes at a time cannot stretch the limit. The cast cuts to whole milliseconds, so
            // less than one left counts as timed out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                if (error) *error = "timed out";
                return false;
            }
            wait = int(left.count());
        }
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (error) *error = r == 0 ? "timed out" : std::strerror(errno);
            return false;
        }
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed the stream, and errno then says nothing. A message cut
        // off part way fails like one that never began.
        if (got <= 0) {
            if (error) *error = got == 0 ? "connection closed" : std::strerror(errno);
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return true;
}

} // namespace

// A frame is two 32-bit lengths in network byte order, then the property list, then the
// attachment. A 300-byte list without attachment starts 00 00 01 2C 00 00 00 00.
bool writeMessage(int fd, const velmora::PlistDictionary& message, std::span<const uint8_t> attachment) {
    std::string body = velmora::toBinaryPropertyList(velmora::PlistValue(message));
    // Checked before the first byte goes out, so a refused message leaves the stream usable.
    if (body.size() > kMaxMessageBytes || attachment.size() > kMaxMessageBytes)
        return false;
    uint32_t lengths[2] = {htonl(uint32_t(body.size())), htonl(uint32_t(attachment.size()))};
    // These are separate sends, so two writers on one socket must not overlap. After a failure the
    // peer may hold part of a frame, and the stream is no longer in step.
    return sendAll(fd, reinterpret_cast<const char*>(lengths), sizeof lengths) &&
           sendAll(fd, body.data(), body.size()) &&
           sendAll(fd, reinterpret_cast<const char*>(attachment.data()), attachment.size());
}

// One deadline covers lengths, body and attachment together. A negative timeout waits without
// limit; 0 times out before anything is read.
std::optional<velmora::PlistDictionary> readMessage(int fd, int timeoutMs, std::string* error,
                                                    velmora::PlistData* attachment) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeoutMs >= 0)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t lengths[2] = {};
    if (!recvAll(fd, reinterpret_cast<char*>(lengths), sizeof lengths, deadline, error))
        return std::nullopt;
    uint32_t length = ntohl(lengths[0]), extra = ntohl(lengths[1]);
    // Tested before the buffers are allocated, so a bad header cannot demand huge ones. An
    // attachment may be empty, a body may not.
    if (length == 0 || length > kMaxMessageBytes || extra > kMaxMessageBytes) {
        if (error) *error = "message length out of range";
        return std::nullopt;
    }
    std::string body(length, '\0');
    if (!recvAll(fd, body.data(), length, deadline, error))
        return std::nullopt;
    // Read even when the caller wants no attachment; otherwise its bytes would be taken for the
    // next message's lengths.
    velmora::PlistData bytes(extra);
    if (extra && !recvAll(fd, reinterpret_cast<char*>(bytes.data()), extra, deadline, error))
        return std::nullopt;
    if (attachment)
        *attachment = std::move(bytes);
    auto value = velmora::parsePropertyList(body, error);
    // When parsing itself fails, the error is left as the parser set it. Only a well-formed value
    // of another kind needs its own text.
    if (!value || !value->dictionary()) {
        if (error && value) *error = "message is not a dictionary";
        return std::nullopt;
    }
    return std::move(*value->dictionary());
}

// Absent and non-integer values both give nullopt, which never equals 0. A test such as
// integerField(reply, "result") == 0 therefore fails when the result is missing.
std::optional<int64_t> integerField(const velmora::PlistDictionary& d, std::string_view key) {
    auto* v = d.find(key);
    return v ? v->integer() : std::nullopt;
}

std::string stringField(const velmora::PlistDictionary& d, std::string_view key) {
    auto* v = d.find(key);
    return v && v->string() ? *v->string() : std::string();
}

} // namespace velmora::icd
