// Test support for the scanner core: private preferences folders, the fake library, a
// recording colour job and message sink.
#pragma once

#include "FakeVRLLDControl.h"

#include "scanner/DeviceLayerHooks.h"
#include "scanner/LLDOperator.h"

#include "foundation/DynamicLibrary.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmora::scanner::testing {

// Sets an environment variable for one scope and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// A fresh folder that goes away with the object, with XDG_CONFIG_HOME pointed into it so
// that the token files of one test are its own. Semaphore sets keyed on files under it are
// removed at the end.
class PrivatePreferences {
public:
    PrivatePreferences();
    ~PrivatePreferences();
    const std::filesystem::path& root() const { return m_root; }
    // The preferences folder with a trailing "/".
    std::string prefsPath() const;

private:
    std::filesystem::path m_root;
    std::unique_ptr<ScopedEnv> m_env;
};

// Removes the semaphore set keyed on `path`, if any.
void removeTokenSemaphore(const std::filesystem::path& path);

// Holds the fake library loaded, so that its control record can be scripted; the operator's
// own load of the same path shares it.
class FakeLibrary {
public:
    explicit FakeLibrary(const char* path);
    FakeLLDControl& control() { return *m_control; }
    const FakeLLDControl& controlConst() const { return *m_control; }
    const char* path() const { return m_path; }
    // Number of recorded calls that start with `prefix`.
    int count(const std::string& prefix) const;

private:
    const char* m_path;
    std::unique_ptr<DynamicLibrary> m_lib;
    FakeLLDControl* m_control = nullptr;
};

// A colour job that paces output like the real one: after n device lines fed, floor(n x
// scale) output lines have come out; `lag` of them are held back until EndZQVCMS. Output
// line k carries k in its first byte and the first byte of the device line it came from
// in its second.
class RecordingColourJob : public ScanColourJob {
public:
    float scale = 1.0f;
    int lag = 0;
    int fed = 0;
    int ended = 0;
    std::vector<std::vector<uint8_t>> fedLines;
    size_t lineBytes = 0; // bytes of a device line kept per fed line (0: none kept)

    int ImageColorAdjustProcess(const uint8_t* lines, int count) override;
    int GetZQVCMSData(uint8_t* out, int size) override;
    int EndZQVCMS() override;

private:
    void emitUpTo(int total);
    int m_made = 0;
    uint8_t m_lastFirstByte = 0;
    std::deque<std::pair<int, uint8_t>> m_ready;
    std::deque<std::pair<int, uint8_t>> m_held;
};

struct ShownMessage {
    std::string title;
    std::string message;
};

class RecordingSink : public MessageSink {
public:
    std::vector<ShownMessage> shown;
    std::function<void()> onShow; // runs while the alert is "up"
    void showCaution(const std::string& title, const std::string& message) override {
        shown.push_back({title, message});
        if (onShow)
            onShow();
    }
};

// Records every wait instead of sleeping.
struct RecordedSleeps {
    std::vector<std::chrono::milliseconds> waits;
    TokenSleeper sleeper() {
        return [this](std::chrono::milliseconds d) { waits.push_back(d); };
    }
};

// A second process that takes the token on `path` and holds it until release(), or ends
// while holding it (exitWithoutRelease) so that the system's undo must give it back.
class TokenHolderProcess {
public:
    TokenHolderProcess(const std::string& path, bool exitWithoutRelease);
    ~TokenHolderProcess();
    TokenHolderProcess(const TokenHolderProcess&) = delete;
    TokenHolderProcess& operator=(const TokenHolderProcess&) = delete;
    bool took() const { return m_took; }
    // Asks the holder to give the token back and waits until it has.
    void release();
    void waitForExit();

private:
    int m_pid = -1;
    int m_go[2] = {-1, -1};
    int m_ack[2] = {-1, -1};
    bool m_took = false;
    bool m_done = false;
};

// One try at the token, as another process would make it.
bool tokenFreeAt(const std::string& path);

// An operator over the fake library with recording hooks, in a private preferences folder.
class OperatorFixture : public ::testing::Test {
protected:
    explicit OperatorFixture(const char* library = FAKE_VRLLD_FULL,
                             DeviceLayerVariant variant = DeviceLayerVariant::DataSource);
    void SetUp() override { ASSERT_EQ(m_op->InitInterface(m_lib.path()), 1); }
    // True when the device token is free right now.
    bool tokenFree() { return tokenFreeAt(m_tokenPath); }
    // The library's search calls, in order.
    std::vector<std::string> searches() const;

    PrivatePreferences m_prefs;
    FakeLibrary m_lib;
    RecordingColourJob m_colour;
    RecordingSink m_sink;
    RecordedSleeps m_sleeps;
    std::unique_ptr<CLLDOperator> m_op;
    std::string m_tokenPath;
};

// Table rows print as their name in test listings.
template <typename Row>
    requires requires(const Row& r) { r.name; }
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

} // namespace velmora::scanner::testing
