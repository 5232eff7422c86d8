// Test doubles for the protocol: a scripted link and a codec that records what it was given.
#pragma once

#include "ablink/DeviceProtocol.h"
#include "ablink/Printer.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace velmora::ab::testing {

// Reads come from a byte script; every write is recorded. A read that asks for more than the
// script holds answers what is there with ETIMEDOUT, or with status 0 when `shortReadsSucceed`
// (a link that reports a short transfer as done).
class ScriptedLink : public PrinterLink {
public:
    bool openPrinter(const std::string& uri) override {
        openedUri = uri;
        m_open = openResult;
        return m_open;
    }
    void closePrinter() override {
        m_open = false;
        ++closes;
    }
    bool isPrinterOpen() const override { return m_open; }
    _IOResult readDataToBuffer(uint8_t* buffer, uint32_t length) override {
        readSizes.push_back(length);
        uint32_t n = uint32_t(std::min<size_t>(length, input.size()));
        for (uint32_t i = 0; i < n; ++i) {
            buffer[i] = input.front();
            input.pop_front();
        }
        if (n < length)
            return MakeIOResult(shortReadsSucceed ? 0 : ETIMEDOUT, int32_t(n));
        return MakeIOResult(0, int32_t(n));
    }
    _IOResult writeDataOfBuffer(const uint8_t* buffer, uint32_t length) override {
        writes.emplace_back(buffer, buffer + length);
        if (!writeResults.empty()) {
            _IOResult r = writeResults.front();
            writeResults.pop_front();
            return r;
        }
        return MakeIOResult(0, int32_t(length));
    }
    int cancel() override {
        ++cancels;
        return 0;
    }

    // Script helpers.
    void reply(uint8_t command, uint8_t status, std::vector<uint8_t> data = {}, bool more = false,
               std::optional<uint32_t> announced = {}) {
        DeviceReplyHeader h;
        h.status = status;
        h.command = command;
        h.more = more;
        h.length = announced.value_or(uint32_t(data.size()));
        auto bytes = h.encode();
        input.insert(input.end(), bytes.begin(), bytes.end());
        input.insert(input.end(), data.begin(), data.end());
    }

    bool openResult = true;
    bool shortReadsSucceed = false;
    std::string openedUri;
    std::deque<uint8_t> input;
    std::deque<_IOResult> writeResults;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint32_t> readSizes;
    int closes = 0;
    int cancels = 0;

private:
    bool m_open = false;
};

// Keeps every decoded list; encodes by copying a prepared list (or answers NO).
class RecordingCodec : public DeviceListCodec {
public:
    bool encodeDeviceFmtData(uint8_t* buffer, size_t size, int catalog) override {
        encodeCalls.push_back(catalog);
        auto it = toEncode.find(catalog);
        if (!encodeResult)
            return false;
        if (it != toEncode.end())
            std::memcpy(buffer, it->second.data(), std::min(size, it->second.size()));
        return true;
    }
    bool decodeDeviceFmtData(const uint8_t* buffer, size_t size, int catalog) override {
        decoded.push_back({catalog, std::vector<uint8_t>(buffer, buffer + size)});
        return decodeResult;
    }

    bool encodeResult = true;
    bool decodeResult = true;
    std::map<int, std::vector<uint8_t>> toEncode;
    std::vector<int> encodeCalls;
    std::vector<std::pair<int, std::vector<uint8_t>>> decoded;
};

} // namespace velmora::ab::testing
