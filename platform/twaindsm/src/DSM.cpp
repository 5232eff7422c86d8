// The manager library's C entry points.
#include "twaindsm/DSM.h"

#include "SourceManager.h"

#include "foundation/Bundle.h"

#include <mutex>
#include <optional>
#include <string>

namespace {

// The lock guards the three texts. The answer is a copy kept here so that the returned pointer
// outlives the call.
struct MainIdentifier {
    std::mutex lock;
    std::optional<std::string> override;
    std::optional<std::string> own; // looked up once
    std::string answer;
};

MainIdentifier& mainIdentifier() {
    static MainIdentifier* m = new MainIdentifier; // read from sources' exit paths too
    return *m;
}

} // namespace

extern "C" {

TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                    TW_MEMREF pData) {
    return velmora::twain::SourceManager::instance().entry(pOrigin, pDest, DG, DAT, MSG, pData);
}

// An override wins over the program's own identifier, which is looked up on the first call without
// one. A missing bundle is remembered as an empty text and not searched for again. An empty result
// becomes null, also when the override itself is empty.
const char* DSM_MainBundleIdentifier(void) {
    MainIdentifier& m = mainIdentifier();
    std::scoped_lock guard(m.lock);
    if (m.override) {
        m.answer = *m.override;
    } else {
        if (!m.own) {
            auto bundle = velmora::Bundle::mainBundle();
            m.own = bundle ? bundle->bundleIdentifier() : std::string();
        }
        m.answer = *m.own;
    }
    return m.answer.empty() ? nullptr : m.answer.c_str();
}

// The text is copied, so the caller keeps its own buffer. Null leaves the cached own identifier in
// place.
void DSM_SetMainBundleIdentifier(const char* identifier) {
    MainIdentifier& m = mainIdentifier();
    std::scoped_lock guard(m.lock);
    if (identifier)
        m.override = identifier;
    else
        m.override.reset();
}

} // extern "C"
