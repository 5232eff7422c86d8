// Link traces into the address book's debug log.
#include "ablink/LinkTrace.h"

#include "addressbook/Log.h"

#include <string>

namespace velmora::ab {

namespace {
class DebugLogTrace : public LinkTrace {
public:
    void writeDebugTextLog(std::string_view text) override { Log::writeDebugTextLog(std::string(text).c_str()); }
};
} // namespace

LinkTrace* debugLogTrace() {
    static DebugLogTrace trace;
    return &trace;
}

} // namespace velmora::ab
