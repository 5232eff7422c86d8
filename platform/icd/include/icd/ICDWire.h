// How the module host and its clients talk: property-list dictionaries on a local stream
// socket, each framed by its length.
#pragma once

#include <foundation/PropertyList.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmora::icd {

// The largest message either side accepts (a band of the largest band size fits many times).
inline constexpr size_t kMaxMessageBytes = 64u << 20;

// The host's socket: "icd.sock" in the user's private runtime folder; empty when that folder
// cannot be had.
std::filesystem::path defaultSocketPath();

// One message: the lengths of the property list and of the attachment (32 bits each, network
// order), the binary property list, then the attachment's bytes as they are. Bulk data such
// as a band travels as the attachment, so neither side encodes it.
bool writeMessage(int fd, const velmora::PlistDictionary& message, std::span<const uint8_t> attachment = {});
// Waits up to `timeoutMs` (negative: no limit) for one whole message; its attachment goes to
// `attachment` (dropped when null). Nothing on end of stream, time-out, a length over
// kMaxMessageBytes or a body that is no dictionary (`error` says which).
std::optional<velmora::PlistDictionary> readMessage(int fd, int timeoutMs = -1, std::string* error = nullptr,
                                                    velmora::PlistData* attachment = nullptr);

// Small readers of message fields.
std::optional<int64_t> integerField(const velmora::PlistDictionary& d, std::string_view key);
std::string stringField(const velmora::PlistDictionary& d, std::string_view key);

} // namespace velmora::icd
