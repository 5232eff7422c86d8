// The source manager: the host's session with the manager, the source list, opening and
// closing sources, forwarding the host's operations and passing the sources' notices on.
#include "SourceManager.h"

#include "twaindsm/PascalString.h"

#include "foundation/Bundle.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/Root.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace velmora::twain {

namespace fs = std::filesystem;

namespace {

// A missing key and a value that is not a string both give an empty text, which lets addFolder
// fall through to its next choice.
std::string plistText(const Bundle& bundle, std::string_view key) {
    const PlistValue* v = bundle.objectForInfoDictionaryKey(key);
    const std::string* s = v ? v->string() : nullptr;
    return s ? *s : std::string();
}

// A file name inside Contents/, never a path that leaves the bundle.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Appends the usable ".ds" bundles of one folder. A missing folder adds nothing, and a bundle that
// cannot be read or names no plain executable is skipped without stopping the others.
void addFolder(const fs::path& folder, std::vector<SourceBundle>& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.path().extension() == ".ds" && item.is_directory(ec))
            found.push_back(item.path());
    }
    // Directory iteration has no fixed order. Sorting keeps the listing stable, and with it the
    // default source, which is the first entry.
    std::sort(found.begin(), found.end());
    for (const auto& path : found) {
        auto bundle = Bundle::withPath(path);
        if (!bundle)
            continue;
        std::string executable = plistText(*bundle, "CFBundleExecutable");
        if (!isPlainFileName(executable))
            continue;
        SourceBundle entry;
        entry.bundlePath = path;
        entry.executable = bundle->contentsPath() / executable;
        std::string product = plistText(*bundle, "Product Name");
        if (product.empty())
            product = plistText(*bundle, "CFBundleName");
        // The last resort is the folder's name, so "Foo.ds" is listed as "Foo". A name is needed
        // because openSource takes an empty one as a request for the default source.
        if (product.empty())
            product = path.stem().string();
        setPascalString(entry.identity.ProductName, product);
        setPascalString(entry.identity.ProductFamily, plistText(*bundle, "Product Family"));
        setPascalString(entry.identity.Manufacturer, plistText(*bundle, "Manufacturer"));
        entry.identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
        out.push_back(std::move(entry));
    }
}

// Compares only the text within the length byte, so leftover bytes behind it do not matter.
// Manufacturer and family play no part: equal product names count as the same source.
bool sameProduct(const TW_IDENTITY& a, const TW_IDENTITY& b) {
    return pascalString(a.ProductName) == pascalString(b.ProductName);
}

} // namespace

// The order of the folders matters: the front entry is the default source, and openSource takes
// the first match, so a suite bundle wins over one of the same name in the extra folder.
std::vector<SourceBundle> findSourceBundles() {
    std::vector<SourceBundle> out;
    addFolder(rootPath("Image Capture/TWAIN Data Sources"), out);
    if (const char* extra = std::getenv(DSM_SOURCES_ENV); extra && *extra)
        addFolder(extra, out);
    return out;
}

SourceManager& SourceManager::instance() {
    static SourceManager* manager = new SourceManager; // sources may call in from exit handlers
    return *manager;
}

// Keeps the condition code for the host's next DAT_STATUS query, so callers can return the result
// directly.
TW_UINT16 SourceManager::fail(TW_UINT16 condition) {
    m_condition = condition;
    return TWRC_FAILURE;
}

// The order of the checks matters. Source notices come first, because their origin is a source and
// not the host. DAT_PARENT comes before the state check, since MSG_OPENDSM arrives while the
// manager is still closed. What no branch takes goes to the open source in dest. The lock is held
// throughout, also while a source's entry or the host's callback runs.
TW_UINT16 SourceManager::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data) {
    std::scoped_lock guard(m_lock);
    if (dg == DG_CONTROL && dat == DAT_CALLBACK && msg == MSG_INVOKE_CALLBACK)
        return callback(origin, dest, msg, static_cast<pTW_CALLBACK>(data));
    if (!origin)
        return fail(TWCC_BADVALUE);
    if (dg == DG_CONTROL && dat == DAT_PARENT)
        return parent(origin, msg);
    // State 3 lasts from MSG_OPENDSM to MSG_CLOSEDSM.
    if (m_state != 3)
        return fail(TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_IDENTITY)
        return identity(origin, msg, static_cast<pTW_IDENTITY>(data));
    if (dg == DG_CONTROL && dat == DAT_CALLBACK)
        return callback(origin, dest, msg, static_cast<pTW_CALLBACK>(data));
    if (dg == DG_CONTROL && dat == DAT_STATUS && !dest) {
        auto* status = static_cast<pTW_STATUS>(data);
        if (!status)
            return fail(TWCC_BADVALUE);
        status->ConditionCode = m_condition;
        status->Reserved = 0;
        // Reading clears the code: a second query straight after reports TWCC_SUCCESS.
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    return forward(origin, dest, dg, dat, msg, data);
}

TW_UINT16 SourceManager::parent(pTW_IDENTITY origin, TW_UINT16 msg) {
    switch (msg) {
    case MSG_OPENDSM:
        if (m_state == 3)
            return fail(TWCC_SEQERROR);
        origin->Id = 1;
        // This copy, with its number already set, is what sources see at MSG_OPENDS and what
        // callbacks get as their destination.
        m_host = *origin;
        m_state = 3;
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    case MSG_CLOSEDSM:
        // Every source must be closed first; otherwise the session stays open and m_open is left
        // as it was.
        if (m_state != 3 || !m_open.empty())
            return fail(TWCC_SEQERROR);
        m_state = 2;
        m_bundles.clear();
        m_next = 0;
        return TWRC_SUCCESS;
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 SourceManager::identity(pTW_IDENTITY origin, TW_UINT16 msg, pTW_IDENTITY data) {
    if (!data)
        return fail(TWCC_BADVALUE);
    switch (msg) {
    case MSG_GETFIRST:
        m_bundles = findSourceBundles();
        m_next = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        // With two bundles, MSG_GETFIRST gives entry 0 and MSG_GETNEXT entry 1; the next call
        // finds m_next at 2 and ends the list. The end is no failure, so m_condition is left
        // alone. An empty list ends at MSG_GETFIRST.
        if (m_next >= m_bundles.size())
            return TWRC_ENDOFLIST;
        *data = m_bundles[m_next++].identity;
        // Number 0 means the identity was only listed, not opened; findOpen then goes by the
        // product name.
        data->Id = 0;
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
    case MSG_USERSELECT: // no chooser window here: the default source is the choice
        m_bundles = findSourceBundles();
        // The new search also restarts the listing, so a following MSG_GETNEXT gives the first
        // source again.
        m_next = 0;
        if (m_bundles.empty())
            return fail(TWCC_NODS);
        *data = m_bundles.front().identity;
        data->Id = 0;
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        return openSource(origin, data);
    case MSG_CLOSEDS:
        return closeSource(origin, data);
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

// Libraries are cached by the path of their executable and stay loaded after a source is closed,
// so reopening it finds the same library, and the entry pointers held in m_open stay valid.
DSENTRYPROC SourceManager::loadEntry(const SourceBundle& bundle) {
    std::string key = bundle.executable.string();
    for (auto& [path, library] : m_libraries) {
        if (path == key)
            return library->function<TW_UINT16(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)>(
                "DS_Entry");
    }
    auto library = DynamicLibrary::open(key);
    if (!library)
        return nullptr;
    auto entry =
        library->function<TW_UINT16(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF)>("DS_Entry");
    // A library without DS_Entry is not cached; it is let go on return and tried afresh next time.
    if (entry)
        m_libraries.emplace_back(key, std::move(library));
    return entry;
}

// Searches the folders again, picks a bundle, loads it and sends the source MSG_OPENDS. The source
// joins m_open, and the host's record is filled in, only after the source has agreed.
TW_UINT16 SourceManager::openSource(pTW_IDENTITY origin, pTW_IDENTITY data) {
    m_bundles = findSourceBundles();
    m_next = 0;
    if (m_bundles.empty())
        return fail(TWCC_NODS);
    // A named product picks its bundle; an empty name asks for the default source.
    const SourceBundle* chosen = nullptr;
    if (pascalString(data->ProductName).empty()) {
        chosen = &m_bundles.front();
    } else {
        for (const auto& b : m_bundles) {
            if (sameProduct(b.identity, *data)) {
                chosen = &b;
                break;
            }
        }
    }
    if (!chosen)
        return fail(TWCC_NODS);
    // A product can be open only once, because findOpen may have to tell sources apart by name.
    for (const auto& open : m_open) {
        if (sameProduct(open->identity, chosen->identity))
            return fail(TWCC_MAXCONNECTIONS);
    }
    DSENTRYPROC entry = loadEntry(*chosen);
    if (!entry)
        return fail(TWCC_OPERATIONERROR);

    auto source = std::make_unique<OpenSource>();
    source->entry = entry;
    source->identity = chosen->identity;
    // The number is provisional until the source agrees. If it would be 5 and the source refuses,
    // m_nextId stays 5 and the next source to open gets it.
    source->identity.Id = m_nextId;
    TW_IDENTITY record = source->identity;
    TW_UINT16 rc = entry(&m_host, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &record);
    if (rc != TWRC_SUCCESS) {
        // The refusing source is not in m_open, so the host could not ask it for the reason later.
        // Its code is fetched now and kept as the manager's own; a zero code is replaced so that a
        // failure does not read as success.
        TW_STATUS status{};
        entry(&m_host, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        m_condition = status.ConditionCode ? status.ConditionCode : TWCC_OPERATIONERROR;
        return rc;
    }
    // The source answers its own record; the number is the manager's to give.
    record.Id = source->identity.Id;
    source->identity = record;
    *data = record;
    ++m_nextId;
    m_open.push_back(std::move(source));
    (void)origin;
    return TWRC_SUCCESS;
}

// A number other than 0 must match exactly: a stale one finds nothing, even if the product name is
// that of an open source.
SourceManager::OpenSource* SourceManager::findOpen(const TW_IDENTITY* id) {
    if (!id)
        return nullptr;
    for (auto& open : m_open) {
        if (id->Id != 0 && open->identity.Id == id->Id)
            return open.get();
    }
    // A source that never kept the number it was given is known by its product name.
    if (id->Id == 0) {
        for (auto& open : m_open) {
            if (sameProduct(open->identity, *id))
                return open.get();
        }
    }
    return nullptr;
}

TW_UINT16 SourceManager::closeSource(pTW_IDENTITY origin, pTW_IDENTITY data) {
    OpenSource* source = findOpen(data);
    if (!source)
        return fail(TWCC_NODS);
    // The source works on a copy, so what it writes there does not reach the manager's record. If
    // it refuses to close, it stays in m_open and the host can try again.
    TW_IDENTITY record = source->identity;
    TW_UINT16 rc = source->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &record);
    if (rc != TWRC_SUCCESS) {
        TW_STATUS status{};
        source->entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        m_condition = status.ConditionCode;
        return rc;
    }
    // This destroys the OpenSource, with its callback and any pending notice; source must not be
    // used afterwards.
    std::erase_if(m_open, [&](const auto& p) { return p.get() == source; });
    return TWRC_SUCCESS;
}

// Serves both directions: the host registers with the source as dest, while a source sends a
// notice with itself as origin.
TW_UINT16 SourceManager::callback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 msg, pTW_CALLBACK data) {
    if (!data)
        return fail(TWCC_BADVALUE);
    if (msg == MSG_REGISTER_CALLBACK) {
        if (m_state != 3)
            return fail(TWCC_SEQERROR);
        OpenSource* source = findOpen(dest);
        if (!source)
            return fail(TWCC_BADDEST);
        source->callback = reinterpret_cast<TWAINCALLBACKPROC>(data->CallBackProc);
        source->refCon = data->RefCon;
        return TWRC_SUCCESS;
    }
    if (msg != MSG_INVOKE_CALLBACK)
        return fail(TWCC_BADPROTOCOL);
    // A notice from a source: the origin is the source.
    OpenSource* source = findOpen(origin);
    if (!source)
        return fail(TWCC_BADDEST);
    TW_UINT16 notice = static_cast<TW_UINT16>(data->Message);
    if (!source->callback) {
        // There is one slot, so a later notice replaces one not yet fetched. It waits for the
        // host's next DAT_EVENT call in forward.
        source->pendingNotice = notice;
        return TWRC_SUCCESS;
    }
    TWAINCALLBACKPROC proc = source->callback;
    // Copies, so that the identities passed to the host stay valid even if the source's record
    // goes away during the callback.
    TW_IDENTITY from = source->identity;
    TW_IDENTITY host = m_host;
    return proc(&from, &host, DG_CONTROL, DAT_NULL, notice, reinterpret_cast<TW_MEMREF>(source->refCon));
}

TW_UINT16 SourceManager::forward(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                 TW_UINT16 msg, TW_MEMREF data) {
    OpenSource* source = findOpen(dest);
    if (!source)
        return fail(dest ? TWCC_BADDEST : TWCC_BADPROTOCOL);
    DSENTRYPROC entry = source->entry;
    // The number is kept because source may no longer be valid after the call; the record is
    // looked up again by it below.
    TW_UINT32 id = source->identity.Id;
    TW_UINT16 rc = entry(origin, dg, dat, msg, data);
    // A host that polls with DAT_EVENT takes the notices the source sent meanwhile.
    if (dg == DG_CONTROL && dat == DAT_EVENT && rc == TWRC_NOTDSEVENT && data) {
        TW_IDENTITY key{};
        key.Id = id;
        // Reached only when the source reported no event of its own, so its TWMessage is not
        // overwritten and a pending notice waits for a later poll. Clearing the slot delivers each
        // notice once.
        if (OpenSource* again = findOpen(&key); again && again->pendingNotice != MSG_NULL) {
            static_cast<pTW_EVENT>(data)->TWMessage = again->pendingNotice;
            again->pendingNotice = MSG_NULL;
            return TWRC_DSEVENT;
        }
    }
    return rc;
}

} // namespace velmora::twain
