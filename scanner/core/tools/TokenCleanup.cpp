// velmora-token-cleanup: removes the device-token semaphore sets of one project byte, named by
// VELMORA_TOKEN_KEY_ID, which must not be the production byte: every set of this user whose
// key carries it is then a test's or a hand-run's. The tokens outlive the programs that took
// them by design, and often the temporary folders their keys were made from. The test suite
// runs this after every test of a run (byte "t"), and the scripts that run the programs by hand
// against simulators when they end (scripts/run-tokens, byte "d"). Built, never installed.
#include "scanner/AccessToken.h"
#include "scanner/TokenSweep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
    const char* project = std::getenv(velmora::scanner::kTokenKeyIdVariable);
    const int removed = project && std::strlen(project) == 1
                            ? velmora::scanner::removeTokenSets(static_cast<unsigned char>(project[0]))
                            : -1;
    if (removed < 0) {
        std::fprintf(stderr, "velmora-token-cleanup: %s must name a project byte of tests or runs, not the production one\n",
                     velmora::scanner::kTokenKeyIdVariable);
        return 2;
    }
    std::printf("removed %d token semaphore set(s)\n", removed);
    return 0;
}
