// Test helper program: prints what it learns about its own bundle, one fact a line.
#include "foundation/Bundle.h"

#include <cstdio>

int main() {
    auto bundle = velmora::Bundle::mainBundle();
    if (!bundle) {
        std::puts("no bundle");
        return 1;
    }
    std::printf("%s\n%s\n%s\n", bundle->bundlePath().c_str(), bundle->bundleIdentifier().c_str(),
                bundle->localizedString("Cancel").c_str());
    return 0;
}
