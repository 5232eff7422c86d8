// Test support for the scanner core.
#include "ScannerTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::scanner::testing {

// Supplies the guards and fakes on which the scanner tests run. The environment and folder guards
// undo their changes in their destructors, so nested ones must end in reverse order. FakeLibrary
// exposes the loaded library's control record, the colour job turns fed device lines into a ready
// queue with a held-back tail, and TokenHolderProcess competes for a token from a forked child,
// steered over two pipes. OperatorFixture joins the fakes to one CLLDOperator through its hooks.
ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name))
        m_old = old, m_had = true;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

PrivatePreferences::PrivatePreferences() {
    std::string templ = (std::filesystem::temp_directory_path() / "scancore-XXXXXX").string();
    // mkdtemp rewrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        ADD_FAILURE() << "mkdtemp failed";
    m_root = buf.data();
    m_env = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_root / "config").c_str());
}

PrivatePreferences::~PrivatePreferences() {
    std::error_code ec;
    // Semaphore sets outlive the process and are found through a key made from the file's path, so
    // they are removed while the files can still be listed.
    for (auto& entry : std::filesystem::recursive_directory_iterator(m_root, ec))
        if (entry.is_regular_file(ec))
            removeTokenSemaphore(entry.path());
    std::filesystem::remove_all(m_root, ec);
}

std::string PrivatePreferences::prefsPath() const {
    return (m_root / "config" / "velmora").string() + "/";
}

void removeTokenSemaphore(const std::filesystem::path& path) {
    key_t key = tokenKey(path.string());
    if (key == -1)
        return;
    // Flags of 0 only look up an existing set; a missing one is not created.
    int id = semget(key, 1, 0);
    if (id != -1)
        semctl(id, 0, IPC_RMID);
}

FakeLibrary::FakeLibrary(const char* path) : m_path(path) {
    std::string error;
    m_lib = DynamicLibrary::open(path, &error);
    if (!m_lib) {
        ADD_FAILURE() << "cannot load " << path << ": " << error;
        // ADD_FAILURE does not end the test, so control() still needs a record to refer to.
        static FakeLLDControl dummy;
        m_control = &dummy;
        return;
    }
    auto* fn = m_lib->function<FakeLLDControlFn>("FakeLLD_control");
    m_control = fn();
    *m_control = FakeLLDControl{};
}

int FakeLibrary::count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& call : m_control->calls)
        if (call.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

int RecordingColourJob::ImageColorAdjustProcess(const uint8_t* lines, int count) {
    for (int i = 0; i < count; ++i) {
        m_lastFirstByte = lines[i * lineBytes];
        if (lineBytes)
            fedLines.emplace_back(lines + i * lineBytes, lines + (i + 1) * lineBytes);
        ++fed;
        // The small addend makes up for float rounding: a scale of 0.7f is slightly below 0.7, so
        // ten lines give about 6.9999999, which is lifted over 7 before floor.
        emitUpTo(static_cast<int>(std::floor(double(fed) * double(scale) + 1e-6)));
    }
    return 0;
}

void RecordingColourJob::emitUpTo(int total) {
    while (m_made < total) {
        m_held.emplace_back(m_made++, m_lastFirstByte);
        while (static_cast<int>(m_held.size()) > lag) {
            m_ready.push_back(m_held.front());
            m_held.pop_front();
        }
    }
}

int RecordingColourJob::GetZQVCMSData(uint8_t* out, int size) {
    if (m_ready.empty() || size <= 0)
        return 0;
    auto [index, first] = m_ready.front();
    m_ready.pop_front();
    std::memset(out, 0, size_t(size));
    out[0] = uint8_t(index);
    if (size > 1)
        out[1] = first;
    return size;
}

int RecordingColourJob::EndZQVCMS() {
    ++ended;
    while (!m_held.empty()) {
        m_ready.push_back(m_held.front());
        m_held.pop_front();
    }
    return 0;
}

TokenHolderProcess::TokenHolderProcess(const std::string& path, bool exitWithoutRelease) {
    if (pipe(m_go) != 0 || pipe(m_ack) != 0)
        ADD_FAILURE() << "pipe";
    m_pid = fork();
    // The child leaves through _exit, so it runs none of the test program's inherited exit
    // handlers and flushes no duplicated output.
    if (m_pid == 0) {
        int id = GetAccessTocken(path, nullptr, TokenWait{1, std::chrono::milliseconds(0), false, [](auto) {}});
        char b = id == -1 ? 'n' : 'y';
        (void)!write(m_ack[1], &b, 1);
        if (exitWithoutRelease)
            _exit(0);
        (void)!read(m_go[0], &b, 1);
        ReleaseAccessTocken(id);
        (void)!write(m_ack[1], &b, 1);
        _exit(0);
    }
    char b = 0;
    (void)!read(m_ack[0], &b, 1);
    m_took = b == 'y';
    // A holder that has ended sends no further answer. Marking it done keeps release() from
    // blocking, as the parent's own copy of the write end prevents an end of file.
    m_done = exitWithoutRelease;
}

void TokenHolderProcess::release() {
    if (m_done)
        return;
    char b = 'r';
    (void)!write(m_go[1], &b, 1);
    (void)!read(m_ack[0], &b, 1);
    m_done = true;
}

void TokenHolderProcess::waitForExit() {
    // The child waits for the go byte; without it waitpid would never return.
    release();
    if (m_pid > 0)
        waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

TokenHolderProcess::~TokenHolderProcess() {
    waitForExit();
    for (int fd : {m_go[0], m_go[1], m_ack[0], m_ack[1]})
        if (fd >= 0)
            close(fd);
}

bool tokenFreeAt(const std::string& path) {
    int id = GetAccessTocken(path, nullptr, TokenWait{1, std::chrono::milliseconds(0), false, [](auto) {}});
    if (id == -1)
        return false;
    ReleaseAccessTocken(id);
    return true;
}

// The hooks hold pointers to members declared before m_op, so the operator is destroyed while they
// still exist.
OperatorFixture::OperatorFixture(const char* library, DeviceLayerVariant variant) : m_lib(library) {
    DeviceLayerHooks hooks;
    hooks.variant = variant;
    hooks.colour = &m_colour;
    hooks.messages = &m_sink;
    hooks.sleep = m_sleeps.sleeper();
    m_op = std::make_unique<CLLDOperator>(hooks);
    m_tokenPath = m_prefs.prefsPath() + "KW K305f";
    std::filesystem::create_directories(m_prefs.prefsPath());
}

std::vector<std::string> OperatorFixture::searches() const {
    std::vector<std::string> out;
    for (auto& c : m_lib.controlConst().calls)
        if (c.rfind("FindScanner", 0) == 0)
            out.push_back(c);
    return out;
}

} // namespace velmora::scanner::testing
