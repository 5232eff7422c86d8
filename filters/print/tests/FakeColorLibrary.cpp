// A colour library that refuses instances on demand, so tests can see the filter give up.
// FAKECMS_REFUSE_FROM=N: the N-th InitZQVCMS of the process (from 0) and every later one fail.
// FAKECMS_REFUSE_THREAD=1: UpdateScreenThread fails. FAKECMS_LOG=FILE: "init N" / "end N" lines.
// FAKECMS_TONER_LOG=FILE: "toner LEVEL" (or "toner none") per UpdateScreenTonerTRC.
// FAKECMS_RECORD_LOG=FILE: every field the filter put into a colour parameter record
// ("color N ...", per InitZQVCMS) and an adjustment block ("adjust N ...", per StartAdjustJob;
// N is -1 for StartColorAdjust), one line each, so tests can check the values the filters send.
// The same library serves the print and the fax filter's tests.
#include <printcolor/ZQVCMS.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<int> g_made{0};
ZQVLOCKPROC g_lock[64];
ZQVUNLOCKPROC g_unlock[64];

void appendLine(const char* variable, const std::string& line) {
    const char* path = std::getenv(variable);
    if (!path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t w = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void note(const char* what, int32_t instance, const char* variable = "FAKECMS_LOG") {
    appendLine(variable, instance < 0 ? std::string(what) + " none\n"
                                      : std::string(what) + " " + std::to_string(instance) + "\n");
}

std::string recordLine(int instance, const ZQVCOLOR& c) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "color %d mode=%u width=%u scale=%ux%u type=%u screen=%u resolution=%u kind=%u code=%u "
                  "enable=%u,%u param=%u,%u reserved=%u,%u lock=%d unlock=%d prefix=",
                  instance, c.ModeFlags, c.HTWidth, c.HTScaleX, c.HTScaleY, c.ImageType, c.ScreenFlags,
                  c.ResolutionCode, c.OutputKind, c.OutputCode, c.Enable1, c.Enable2, c.OutputParam1,
                  c.OutputParam2, c.reserved0, c.reserved1, c.LockProc != nullptr, c.UnlockProc != nullptr);
    return std::string(text) + (c.ModelPrefix ? c.ModelPrefix : "(null)") + "\n";
}

std::string adjustLine(int instance, const ADJUSTSTR& a) {
    std::string line = "adjust " + std::to_string(instance) + " flags=" + std::to_string(a.AdjustFlags);
    auto group = [&](const char* name, const auto& words) {
        line += std::string(" ") + name + "=";
        for (size_t i = 0; i < 4; ++i)
            line += (i ? "," : "") + std::to_string(words[i]);
    };
    group("reserved", a.reserved);
    group("brightness", a.BrightnessOf);
    group("contrast", a.ContrastOf);
    group("chroma", a.ChromaOf);
    char density[64];
    std::snprintf(density, sizeof density, " density=%#x,%#x,%#x,%#x\n", a.DensityK, a.DensityC, a.DensityM,
                  a.DensityY);
    return line + density;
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
    appendLine("FAKECMS_RECORD_LOG", recordLine(n, *color));
    return n;
}

__attribute__((visibility("default"))) int32_t StartAdjustJob(int32_t instance, const ADJUSTSTR* adjust) {
    if (!known(instance))
        return ZQV_ERR_NO_INSTANCE;
    if (adjust)
        appendLine("FAKECMS_RECORD_LOG", adjustLine(instance, *adjust));
    return 0;
}

__attribute__((visibility("default"))) int32_t StartColorAdjust(const ADJUSTSTR* adjust) {
    if (adjust)
        appendLine("FAKECMS_RECORD_LOG", adjustLine(-1, *adjust));
    return 0;
}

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
