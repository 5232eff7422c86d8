// Test helper program: prints what it learns about its own bundle, one fact a line.
#include "foundation/Bundle.h"

#include <cstdio>

namespace {
void codeOfThisProgram() {}
} // namespace

int main() {
    auto bundle = velmora::Bundle::mainBundle();
    if (!bundle) {
        std::puts("no bundle");
        return 1;
    }
    auto byAddress =
        velmora::Bundle::containingAddress(reinterpret_cast<const void*>(&codeOfThisProgram));
    std::printf("%s\n%s\n%s\n%s\n", bundle->bundlePath().c_str(),
                bundle->bundleIdentifier().c_str(), bundle->localizedString("Cancel").c_str(),
                byAddress ? byAddress->bundlePath().c_str() : "no bundle by address");
    return 0;
}
