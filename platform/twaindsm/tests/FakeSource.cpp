// A minimal source for the manager's tests: opens, closes, answers its status, and on
// ENABLEDS sends MSG_XFERREADY back through the manager with the identity it was given.
#include "twaindsm/DSM.h"
#include "twaindsm/PascalString.h"

#include <cstring>

namespace {
// Plays the source's side of the protocol from one entry point over file-wide state, so an answer
// depends on the calls before it. A refused request leaves its reason in g_condition, which the
// next DAT_STATUS hands out. MSG_OPENDS must come before MSG_ENABLEDS, since the identity kept at
// opening is the origin of the notice sent on enabling.
TW_IDENTITY g_self{};
TW_IDENTITY g_given{};
TW_UINT16 g_condition = TWCC_SUCCESS;
bool g_open = false;
int g_calls = 0;
TW_UINT32 g_lastHostId = 0;
} // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg,
                                                                     TW_UINT16 dat, TW_UINT16 msg,
                                                                     TW_MEMREF data) {
    ++g_calls;
    g_lastHostId = origin ? origin->Id : 0;
    if (dg != DG_CONTROL) {
        g_condition = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
    }
    switch (dat) {
    case DAT_IDENTITY:
        if (msg == MSG_OPENDS) {
            if (g_open) {
                g_condition = TWCC_SEQERROR;
                return TWRC_FAILURE;
            }
            // Copied before the answer overwrites the same memory: g_self goes out with Id 0, so
            // the number in data would be lost for the later notice.
            g_given = *static_cast<pTW_IDENTITY>(data);
            velmora::twain::setPascalString(g_self.ProductName, "Fake Source");
            g_self.Id = 0;
            *static_cast<pTW_IDENTITY>(data) = g_self;
            g_open = true;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDS) {
            g_open = false;
            return TWRC_SUCCESS;
        }
        break;
    case DAT_STATUS: {
        auto* s = static_cast<pTW_STATUS>(data);
        s->ConditionCode = g_condition;
        // Reading uses the code up; a second DAT_STATUS answers TWCC_SUCCESS.
        g_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    case DAT_EVENT:
        static_cast<pTW_EVENT>(data)->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) {
            TW_CALLBACK cb{};
            cb.Message = MSG_XFERREADY;
            // Enters the manager again while the host's MSG_ENABLEDS call is still running, and
            // the notice's result becomes that call's result.
            return DSM_Entry(&g_given, nullptr, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &cb);
        }
        return TWRC_SUCCESS;
    // The count includes this call: three calls from host 1 give 0x00030001.
    case DAT_XFERGROUP:
        // Reports how many calls and which host number it saw, for the forwarding tests.
        *static_cast<TW_UINT32*>(data) = static_cast<TW_UINT32>(g_calls) << 16 | g_lastHostId;
        return TWRC_SUCCESS;
    default:
        break;
    }
    g_condition = TWCC_BADPROTOCOL;
    return TWRC_FAILURE;
}
