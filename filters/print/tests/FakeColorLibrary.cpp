// A colour library that refuses instances on demand, so tests can see the filter give up.
// FAKECMS_REFUSE_FROM=N: the N-th InitZQVCMS of the process (from 0) and every later one fail.
// FAKECMS_REFUSE_THREAD=1: UpdateScreenThread fails. FAKECMS_LOG=FILE: "init N" / "end N" lines.
// FAKECMS_TONER_LOG=FILE: "toner LEVEL" (or "toner none") per UpdateScreenTonerTRC.
#include <printcolor/ZQVCMS.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> g_made{0};
ZQVLOCKPROC g_lock[64];
ZQVUNLOCKPROC g_unlock[64];

void note(const char* what, int32_t instance, const char* variable = "FAKECMS_LOG") {
    const char* path = std::getenv(variable);
    if (!path)
        return;
    char line[64];
    const int n = instance < 0 ? std::snprintf(line, sizeof line, "%s none\n", what)
                               : std::snprintf(line, sizeof line, "%s %d\n", what, static_cast<int>(instance));
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t w = ::write(fd, line, static_cast<size_t>(n));
    ::close(fd);
}

bool known(int32_t instance) { return instance >= 0 && instance < g_made.load() && instance < 64; }

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t InitZQVCMS(const ZQVCOLOR* color) {
    const char* from = std::getenv("FAKECMS_REFUSE_FROM");
    const int n = g_made.load();
    if (!color || n >= 64 || (from && n >= std::atoi(from)))
        return ZQV_ERR_FULL;
    g_lock[n] = color->LockProc;
    g_unlock[n] = color->UnlockProc;
    g_made.store(n + 1);
    note("init", n);
    return n;
}

__attribute__((visibility("default"))) int32_t StartAdjustJob(int32_t instance, const ADJUSTSTR*) {
    return known(instance) ? 0 : ZQV_ERR_NO_INSTANCE;
}

__attribute__((visibility("default"))) int32_t StartColorAdjust(const ADJUSTSTR*) { return 0; }

__attribute__((visibility("default"))) int32_t CreateZQVCMS(int32_t instance) {
    return known(instance) ? 0 : ZQV_ERR_NO_INSTANCE;
}

__attribute__((visibility("default"))) int32_t UpdateScreenThread(int32_t instance, int32_t, int32_t) {
    const char* refuse = std::getenv("FAKECMS_REFUSE_THREAD");
    if (refuse && std::strcmp(refuse, "1") == 0)
        return ZQV_ERR_ARGUMENT;
    return known(instance) ? 0 : ZQV_ERR_NO_INSTANCE;
}

__attribute__((visibility("default"))) int32_t UpdateScreenTRC(int32_t instance, int32_t, const uint8_t*) {
    return known(instance) ? 0 : ZQV_ERR_NO_INSTANCE;
}

__attribute__((visibility("default"))) int32_t UpdateScreenTonerTRC(int32_t instance, int32_t, const uint8_t* status) {
    if (!known(instance))
        return ZQV_ERR_NO_INSTANCE;
    note("toner", status ? (status[0] & 0x7F) : -1, "FAKECMS_TONER_LOG");
    return 0;
}

// Every line comes back as it was handed over: no ink.
__attribute__((visibility("default"))) int32_t ZQVCMS(int32_t instance, const unsigned char* line, int32_t,
                                                      int32_t lines, int32_t index) {
    if (!known(instance) || !line || lines < 0)
        return ZQV_ERR_ARGUMENT;
    for (int32_t i = 0; i < lines; ++i) {
        if (g_lock[instance])
            g_lock[instance](instance, 0);
        if (g_unlock[instance])
            g_unlock[instance](instance, static_cast<uint32_t>(index + i));
    }
    return 0;
}

__attribute__((visibility("default"))) int32_t EndZQVCMS(int32_t instance) {
    if (!known(instance))
        return ZQV_ERR_NO_INSTANCE;
    note("end", instance);
    return 0;
}

} // extern "C"
