// The resolver over avahi's native client API, driven by a private poll loop with deadlines.
#include "dnssd/ServiceResolver.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <sys/socket.h>

namespace velmora::dnssd {

namespace {

// Answers each resolve or browse call with a daemon connection of its own, opened at the start and
// dropped at the end, so no state passes from one call to the next. A Session holds the poll loop
// and the client; avahi calls resolved and browsed back while runUntil turns that loop, and they
// write into Lookup or Browse records on the caller's stack. The waiting call watches those
// records through a done() test and afterwards turns them into a Status. The deleters let each
// avahi object be freed by its own function, and declaration order decides which goes first.
struct PollDeleter {
    void operator()(AvahiSimplePoll* p) const { avahi_simple_poll_free(p); }
};
struct ClientDeleter {
    void operator()(AvahiClient* c) const { avahi_client_free(c); }
};
struct ResolverDeleter {
    void operator()(AvahiServiceResolver* r) const { avahi_service_resolver_free(r); }
};
struct BrowserDeleter {
    void operator()(AvahiServiceBrowser* b) const { avahi_service_browser_free(b); }
};

using Clock = std::chrono::steady_clock;
// How long the second address family may still take once the first has answered.
constexpr std::chrono::milliseconds kOtherFamilyGrace{500};

// One poll loop and one client for the length of one call.
class Session {
public:
    // Has to succeed before client() or runUntil() is used. A poll loop that cannot be made is
    // Failed; a client that cannot be made is reported as NotRunning, whatever the error code
    // says.
    Status open() {
        m_poll.reset(avahi_simple_poll_new());
        if (!m_poll)
            return Status::Failed;
        int error = 0;
        // Without AVAHI_CLIENT_NO_FAIL the client fails at once when no daemon is there.
        m_client.reset(avahi_client_new(avahi_simple_poll_get(m_poll.get()), AvahiClientFlags(0),
                                        &Session::clientChanged, this, &error));
        return m_client ? Status::Ok : Status::NotRunning;
    }
    AvahiClient* client() const { return m_client.get(); }
    bool lost() const { return m_lost; }

    // Runs the loop until done() holds, the daemon goes away or the deadline passes.
    // False on the deadline.
    bool runUntil(Clock::time_point deadline, const std::function<bool()>& done) {
        // done() is tested before the clock, so an answer that came in the last turn still counts
        // even if the deadline passed meanwhile.
        while (!done() && !m_lost) {
            // The cast cuts off fractions, so less than a whole millisecond left counts as passed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // One wait lasts at most 100 ms, which also keeps a very long time-out within the
            // range of int. A nonzero result means that the loop has quit or failed, and turning
            // it further would be useless.
            if (avahi_simple_poll_iterate(m_poll.get(), static_cast<int>(std::min<long long>(left.count(), 100))) != 0)
                break;
        }
        // True does not mean that done() holds: a lost daemon ends up here too, so callers have to
        // ask lost() as well.
        return true;
    }

private:
    // Avahi can call this while avahi_client_new is still running, before m_client is set, so it
    // only raises a flag.
    static void clientChanged(AvahiClient*, AvahiClientState state, void* self) {
        if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_S_COLLISION)
            static_cast<Session*>(self)->m_lost = true;
    }

    // Members are destroyed in reverse order, so the client goes before the poll loop it has its
    // watches in. Swapping these two lines would break that.
    std::unique_ptr<AvahiSimplePoll, PollDeleter> m_poll;
    std::unique_ptr<AvahiClient, ClientDeleter> m_client;
    bool m_lost = false;
};

// One address lookup of the service (IPv4 or IPv6).
struct Lookup {
    // Both lookups point to the same result, so their addresses gather in one list.
    ResolvedService* out = nullptr;
    bool done = false;
    bool found = false;
    int error = 0;
};

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
              AvahiResolverEvent event, const char* name, const char* type, const char* domain,
              const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList*,
              AvahiLookupResultFlags, void* userdata) {
    auto* lookup = static_cast<Lookup*>(userdata);
    // Any event ends this lookup, a failure included; found tells the two apart.
    lookup->done = true;
    if (event != AVAHI_RESOLVER_FOUND || !address) {
        // The event carries no reason, so it is fetched from the client now, before another
        // operation can replace it.
        lookup->error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
        return;
    }
    lookup->found = true;
    ResolvedService& out = *lookup->out;
    out.name = name ? name : "";
    out.type = type ? type : "";
    out.domain = domain ? domain : "";
    out.hostName = hostName ? hostName : "";
    out.port = port;
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    ServiceAddress entry;
    entry.family = address->proto == AVAHI_PROTO_INET6 ? AF_INET6 : AF_INET;
    entry.address = text;
    // Avahi uses a negative index for an unspecified interface; it becomes 0 here instead of
    // wrapping to a huge unsigned value.
    entry.interfaceIndex = interface >= 0 ? static_cast<uint32_t>(interface) : 0;
    out.addresses.push_back(entry);
}

struct Browse {
    const std::function<bool(const BrowsedService&)>* found = nullptr;
    bool done = false;
    bool failed = false;
};

void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
             void* userdata) {
    auto* browse = static_cast<Browse*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        BrowsedService seen{name ? name : "", type ? type : "", domain ? domain : "",
                            interface >= 0 ? static_cast<uint32_t>(interface) : 0};
        // An empty function counts as "go on"; only an answer of false ends the browse.
        if (*browse->found && !(*browse->found)(seen))
            browse->done = true;
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        browse->done = true;
        break;
    case AVAHI_BROWSER_FAILURE:
        browse->failed = true;
        browse->done = true;
        break;
    // Removed services and the end of the cached entries do not change the result.
    default:
        break;
    }
}

class AvahiResolver : public ServiceResolver {
public:
    Status resolve(const std::string& name, const std::string& type, const std::string& domain,
                   std::chrono::milliseconds timeout, ResolvedService& out) override {
        // Taken before the connection is opened, so the time spent on that counts against the
        // time-out.
        const auto deadline = Clock::now() + timeout;
        Session session;
        if (Status status = session.open(); status != Status::Ok)
            return status;
        const std::string t = withoutTrailingDot(type);
        const std::string d = withoutTrailingDot(domain);
        ResolvedService result;
        // One lookup per address family, so that a dual-stack device gives both.
        Lookup lookups[2];
        // Declared after session and lookups and therefore freed before them: a resolver needs its
        // client alive and keeps a pointer to its Lookup.
        std::unique_ptr<AvahiServiceResolver, ResolverDeleter> resolvers[2];
        const AvahiProtocol families[2] = {AVAHI_PROTO_INET6, AVAHI_PROTO_INET};
        for (int i = 0; i < 2; ++i) {
            lookups[i].out = &result;
            resolvers[i].reset(avahi_service_resolver_new(
                session.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), t.c_str(),
                d.c_str(), families[i], AvahiLookupFlags(0), resolved, &lookups[i]));
            // A lookup that never started gets no callback; unless it is marked done, the wait for
            // both would run on for nothing.
            if (!resolvers[i])
                lookups[i].done = true;
        }
        // A device may have no address of one family: once the other family answered, its
        // lookup gets only a short grace instead of the whole time-out.
        bool inTime = session.runUntil(deadline, [&] {
            return (lookups[0].done && lookups[1].done) || lookups[0].found || lookups[1].found;
        });
        // With a time-out of 5000 ms and a first answer at 300 ms, the other family has until 800
        // ms; with a first answer at 4800 ms it has only until 5000.
        if (inTime && !(lookups[0].done && lookups[1].done))
            session.runUntil(std::min(deadline, Clock::now() + kOtherFamilyGrace),
                             [&] { return lookups[0].done && lookups[1].done; });
        // One address is enough for Ok, even if the daemon was lost during the grace period. out
        // is written only here, so a failed call leaves it as it was.
        if (!result.addresses.empty()) {
            out = std::move(result);
            return Status::Ok;
        }
        // Asked before inTime, because runUntil also answers true when the daemon goes away.
        if (session.lost())
            return Status::NotRunning;
        if (!inTime)
            return Status::TimedOut;
        // Avahi has a time-out of its own that can end a lookup before our deadline; that is
        // reported as a time-out too, not as a missing service.
        for (const Lookup& lookup : lookups)
            if (lookup.error == AVAHI_ERR_TIMEOUT)
                return Status::TimedOut;
        return Status::NotFound;
    }

    Status browse(const std::string& type, const std::string& domain,
                  std::chrono::milliseconds duration,
                  const std::function<bool(const BrowsedService&)>& found) override {
        const auto deadline = Clock::now() + duration;
        Session session;
        if (Status status = session.open(); status != Status::Ok)
            return status;
        const std::string t = withoutTrailingDot(type);
        const std::string d = withoutTrailingDot(domain);
        Browse state;
        state.found = &found;
        std::unique_ptr<AvahiServiceBrowser, BrowserDeleter> browser(avahi_service_browser_new(
            session.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, t.c_str(), d.c_str(),
            AvahiLookupFlags(0), browsed, &state));
        if (!browser)
            return Status::Failed;
        // The result is not needed: reaching the deadline is a normal end for a browse.
        session.runUntil(deadline, [&] { return state.done; });
        if (session.lost())
            return Status::NotRunning;
        return state.failed ? Status::Failed : Status::Ok;
    }
};

} // namespace

std::unique_ptr<ServiceResolver> makeSystemResolver() {
    return std::make_unique<AvahiResolver>();
}

} // namespace velmora::dnssd
