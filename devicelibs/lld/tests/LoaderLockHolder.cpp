// A module whose constructor holds the dynamic loader's lock (a dlopen runs constructors under
// it) until the test lets it go: it writes one byte to the fd in VELMORA_LOADER_HOLD_ENTERED,
// then waits for one byte on the fd in VELMORA_LOADER_HOLD_RELEASE.
#include <cstdlib>
#include <unistd.h>

namespace {

int fdFrom(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : -1;
}

__attribute__((constructor)) void holdLoaderLock()
{
    const int entered = fdFrom("VELMORA_LOADER_HOLD_ENTERED"), release = fdFrom("VELMORA_LOADER_HOLD_RELEASE");
    if (entered < 0 || release < 0)
        return;
    char byte = 1;
    if (write(entered, &byte, 1) != 1)
        return;
    while (read(release, &byte, 1) < 0) {
    }
}

} // namespace
