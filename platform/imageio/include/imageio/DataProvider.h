// A sequential data provider: a page's bytes handed over by four callbacks of their owner,
// read a row at a time by the page writers.
#pragma once

#include "imageio/ImageFiles.h"

#include <cstddef>
#include <cstdint>

namespace velmora::imageio {

struct DataProviderSequentialCallbacks {
    // Copies up to `count` bytes into `buffer`; answers how many it copied.
    size_t (*getBytes)(void* info, void* buffer, size_t count) = nullptr;
    // Moves the read position `count` bytes forward; answers how far it moved.
    int64_t (*skipForward)(void* info, int64_t count) = nullptr;
    // Back to the first byte.
    void (*rewind)(void* info) = nullptr;
    // Called once, when the provider is dropped: the provider does not own `info`.
    void (*releaseInfo)(void* info) = nullptr;
};

class DataProvider {
public:
    DataProvider(void* info, const DataProviderSequentialCallbacks& callbacks)
        : m_info(info), m_callbacks(callbacks) {}
    ~DataProvider() {
        if (m_callbacks.releaseInfo)
            m_callbacks.releaseInfo(m_info);
    }
    DataProvider(const DataProvider&) = delete;
    DataProvider& operator=(const DataProvider&) = delete;

    size_t getBytes(void* buffer, size_t count) {
        return m_callbacks.getBytes ? m_callbacks.getBytes(m_info, buffer, count) : 0;
    }
    int64_t skipForward(int64_t count) {
        return m_callbacks.skipForward ? m_callbacks.skipForward(m_info, count) : 0;
    }
    void rewind() {
        if (m_callbacks.rewind)
            m_callbacks.rewind(m_info);
    }
    // The provider's bytes as rows of `rowBytes` stored bytes, each followed by `skip` bytes
    // the page does not hold; a row the provider cannot fill ends the page.
    RowSource rows(size_t rowBytes, int64_t skip = 0) {
        return [this, rowBytes, skip](uint8_t* row) {
            if (getBytes(row, rowBytes) != rowBytes)
                return false;
            return skip == 0 || skipForward(skip) == skip;
        };
    }

private:
    void* m_info;
    DataProviderSequentialCallbacks m_callbacks;
};

} // namespace velmora::imageio
