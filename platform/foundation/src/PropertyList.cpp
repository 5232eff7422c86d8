// Property-list values converted to and from libplist's nodes, in document order.
#include "foundation/PropertyList.h"

#include "foundation/AtomicFile.h"

#include "ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <plist/plist.h>

namespace velmora {

namespace {

// Converts property lists between bytes, libplist's node trees and PlistValue, and reads and
// writes them as files. Coming in, parsePropertyList() bounds the size, tells binary from XML,
// screens the bytes before the library parses them, and has fromNode() copy the tree recursively,
// so the result holds no library memory. Going out, toNode() builds a fresh tree for the XML or
// binary writer. Dictionaries are lists of pairs searched from the front, which is what preserves
// their order.
constexpr int kMaxDepth = 256;
// 67108864 bytes, which also keeps the length within the 32 bits passed to libplist.
constexpr size_t kMaxFileSize = 64u << 20;
// libplist counts dates from 2001-01-01 00:00:00 UTC.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

// Frees a node with all its children, so only a root may be put in a PlistNode.
struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// For the iterator and the keys, which libplist allocates with malloc and leaves to the caller.
struct CFree {
    void operator()(void* p) const { std::free(p); }
};

// Rejects XML nesting deeper than we convert before libplist's own recursive parser sees it.
bool xmlNestingWithinLimit(std::string_view text) {
    // Counts only dict and array tags, the ones that nest: 256 open at once pass, the 257th fails.
    int depth = 0;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::string_view rest = text.substr(at + 1);
        const bool closing = !rest.empty() && rest[0] == '/';
        if (closing)
            rest.remove_prefix(1);
        if (!(rest.starts_with("dict") || rest.starts_with("array")))
            continue;
        const size_t end = rest.find('>');
        // In "<array/>" the character before '>' is a slash, so the tag opens nothing and must not
        // raise the depth.
        const bool selfClosing = end != std::string_view::npos && end > 0 && rest[end - 1] == '/';
        if (closing)
            --depth;
        else if (!selfClosing && ++depth > kMaxDepth)
            return false;
    }
    return true;
}

// The XML reader takes text bytes as they stand; a string that is no UTF-8 would make a
// binary list the suite cannot read back, so such a list is refused as a whole.
bool isUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = 0; // continuation bytes
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes the number of continuation bytes and gives the top bits. 0xC0, 0xC1,
        // stray continuation bytes and anything above 0xF4 can start no valid sequence and fall
        // through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is refused.
            if (i + k >= text.size())
                return false;
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += n + 1;
    }
    return true;
}

// A binary list may name a dictionary key with a NUL inside it, and libplist asserts (ends the
// program) when such a key is read. Its dictionaries are checked here first: true when a key
// of one holds a NUL. A list too broken to walk is left to libplist, which refuses it.
bool binaryKeyHoldsNul(std::string_view bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    // Too short for the 8-byte header and the 32-byte trailer; the trailer reads below rely on
    // this test.
    if (size < 8 + 32)
        return false;
    // Reads a big-endian number, so the bytes 01 02 give 258. Comparing `size - at` with the
    // width, after checking `at`, avoids a sum that could overflow; more than 8 bytes would not
    // fit the value.
    auto number = [&](size_t at, size_t width, uint64_t& value) {
        if (width == 0 || width > 8 || at > size || size - at < width)
            return false;
        value = 0;
        for (size_t i = 0; i < width; ++i)
            value = value << 8 | b[at + i];
        return true;
    };
    // The trailer holds the two widths in bytes 6 and 7, the object count from byte 8 and the
    // position of the offset table from byte 24.
    const uint8_t* trailer = b + size - 32;
    const size_t offsetWidth = trailer[6], refWidth = trailer[7];
    uint64_t count = 0, tableAt = 0;
    // Dividing the room left by the width, instead of multiplying the count, cannot overflow, and
    // it keeps every table slot used below inside the bytes.
    if (!number(size - 24, 8, count) || !number(size - 8, 8, tableAt) || offsetWidth == 0 || offsetWidth > 8 ||
        tableAt >= size || count > (size - tableAt) / offsetWidth)
        return false;
    auto objectAt = [&](uint64_t index, uint64_t& at) {
        return index < count && number(static_cast<size_t>(tableAt + index * offsetWidth), offsetWidth, at) && at < size;
    };
    // The length of the object at `at` (after its marker), and where its content starts.
    auto lengthOf = [&](uint64_t at, uint64_t& length, uint64_t& content) {
        // The low four bits hold lengths up to 14; 15 means that an integer object with the real
        // length follows. For 5F 10 14 the width is 1 << 0 = 1 byte, the length 20, and the
        // content starts three bytes after `at`.
        length = b[at] & 0x0F;
        content = at + 1;
        if (length != 0x0F)
            return true;
        if (content >= size || (b[content] & 0xF0) != 0x10)
            return false;
        const size_t width = size_t(1) << (b[content] & 0x0F);
        content += 1 + width;
        return number(static_cast<size_t>(content - width), width, length);
    };
    // Walks the whole offset table instead of descending from the root, so no recursion is needed
    // and shared or circular references cannot loop.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = 0, entries = 0, refs = 0;
        // A high half of 0xD marks a dictionary.
        if (!objectAt(i, at) || (b[at] >> 4) != 0xD || !lengthOf(at, entries, refs))
            continue;
        // A dictionary stores all its key references first and its value references after them, so
        // the first `entries` references are the keys.
        for (uint64_t k = 0; k < entries && refWidth > 0 && refWidth <= 8; ++k) {
            uint64_t keyIndex = 0, keyAt = 0, length = 0, content = 0;
            if (!number(static_cast<size_t>(refs + k * refWidth), refWidth, keyIndex) || !objectAt(keyIndex, keyAt) ||
                !lengthOf(keyAt, length, content))
                break;
            const unsigned kind = b[keyAt] >> 4;
            // 0x5 is ASCII text with one byte a character, 0x6 is UTF-16 with two; other kinds are
            // not examined as keys.
            const uint64_t unit = kind == 0x5 ? 1 : kind == 0x6 ? 2 : 0;
            if (unit == 0 || content > size || length > (size - content) / unit)
                continue;
            for (uint64_t c = 0; c < length; ++c) {
                const size_t p = static_cast<size_t>(content + c * unit);
                // A UTF-16 unit is NUL only when both bytes are zero: 00 41 is the letter A.
                if (b[p] == 0 && (unit == 1 || b[p + 1] == 0))
                    return true;
            }
        }
    }
    return false;
}

// Copies `node` and everything below it into `out`, calling itself for children. On failure it
// returns false with the reason in `error`, and the callers pass that straight up, dropping what
// was built so far.
bool fromNode(plist_t node, PlistValue& out, int depth, std::string& error) {
    // The root has depth 0, so 256 nested containers with a plain value in the innermost are still
    // accepted. Binary lists get no nesting check in parsePropertyList(), only this one.
    if (depth > kMaxDepth) {
        error = "property list nested too deeply";
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        out = PlistValue(v != 0);
        return true;
    }
    case PLIST_UINT: {
        // libplist holds every integer in 64 bits; negative ones come back as their two's
        // complement.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        out = PlistValue(static_cast<int64_t>(v));
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out = PlistValue(v);
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* p = plist_get_string_ptr(node, &length);
        // Copies by length, since the pointer still belongs to the node; a null pointer gives
        // empty text.
        std::string text(p ? p : "", p ? length : 0);
        if (!isUtf8(text)) {
            error = "property list text is not UTF-8";
            return false;
        }
        out = PlistValue(std::move(text));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const uint8_t*>(p);
        out = PlistValue(p ? PlistData(bytes, bytes + length) : PlistData());
        return true;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The sum is made in 64 bits because the constant is int64_t; a stored 0 becomes 978307200
        // seconds after 1970.
        auto t = std::chrono::system_clock::time_point(
                     std::chrono::seconds(kSecondsFrom1970To2001 + sec)) +
                 std::chrono::microseconds(usec);
        out = PlistValue(PlistDate{t});
        return true;
    }
    case PLIST_ARRAY: {
        PlistArray items;
        const uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t child = plist_array_get_item(node, i);
            // A missing child is left out, so the array can end up shorter than `count`.
            if (!child)
                continue;
            PlistValue v;
            if (!fromNode(child, v, depth + 1, error))
                return false;
            items.push_back(std::move(v));
        }
        out = PlistValue(std::move(items));
        return true;
    }
    case PLIST_DICT: {
        PlistDictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // The iterator is the caller's to free, and this owner does so on the early returns too.
        std::unique_ptr<void, CFree> itOwner(it);
        while (it) {
            char* key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &key, &child);
            // The key is a fresh allocation on each step and needs its own owner; the child stays
            // part of the tree and must not be freed.
            std::unique_ptr<char, CFree> keyOwner(key);
            if (!key)
                break;
            if (!child)
                continue; // a key without a value: nothing to keep
            if (!isUtf8(key)) {
                error = "property list key is not UTF-8";
                return false;
            }
            PlistValue v;
            if (!fromNode(child, v, depth + 1, error))
                return false;
            // If a key comes twice, the later value wins but keeps the first one's place.
            dict.set(key, std::move(v));
        }
        out = PlistValue(std::move(dict));
        return true;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        // PlistValue receives a plain integer here, so a UID written out again becomes an integer
        // node.
        out = PlistValue(static_cast<int64_t>(v));
        return true;
    }
    default:
        error = "unknown property-list node";
        return false;
    }
}

// Builds a new tree that the caller must free. Appending or setting a child hands it to its
// parent, so freeing the root is enough.
plist_t toNode(const PlistValue& value) {
    using T = PlistValue::Type;
    switch (value.type()) {
    case T::String:
        return plist_new_string(value.string()->c_str());
    case T::Integer:
        // The reverse of the cast in fromNode(): -1 is passed as 2^64 - 1.
        return plist_new_uint(static_cast<uint64_t>(*value.integer()));
    case T::Real:
        return plist_new_real(*value.real());
    case T::Boolean:
        return plist_new_bool(*value.boolean() ? 1 : 0);
    case T::Data: {
        const PlistData& d = *value.data();
        // An empty container's data() may be null, so a valid pointer is passed with the length 0.
        return plist_new_data(d.empty() ? "" : reinterpret_cast<const char*>(d.data()), d.size());
    }
    case T::Date: {
        using namespace std::chrono;
        const auto us = duration_cast<microseconds>(value.date()->time.time_since_epoch()).count() -
                        kSecondsFrom1970To2001 * 1000000;
        int64_t sec = us / 1000000, usec = us % 1000000;
        // Division truncates towards zero, which leaves a negative remainder before 2001. Half a
        // second before it, -500000 gives sec 0 and usec -500000, corrected to -1 and 500000.
        if (usec < 0) {
            usec += 1000000;
            --sec;
        }
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
    }
    case T::Array: {
        plist_t node = plist_new_array();
        for (const auto& item : *value.array())
            plist_array_append_item(node, toNode(item));
        return node;
    }
    case T::Dictionary: {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : *value.dictionary())
            plist_dict_set_item(node, key.c_str(), toNode(item));
        return node;
    }
    }
    return plist_new_string("");
}

} // namespace

// Goes through set(), so a repeated key keeps its first place and its last value.
PlistDictionary::PlistDictionary(std::initializer_list<Item> items) {
    for (const auto& item : items)
        set(item.first, item.second);
}

// The pointer leads into m_items; do not hold it across set() or remove().
const PlistValue* PlistDictionary::find(std::string_view key) const {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [key](const Item& i) { return i.first == key; });
    return it == m_items.end() ? nullptr : &it->second;
}

PlistValue* PlistDictionary::find(std::string_view key) {
    // Casting const away is allowed because this overload runs on a non-const object.
    return const_cast<PlistValue*>(std::as_const(*this).find(key));
}

// Replaces a value in place and appends only new keys, which keeps keys unique and in order of
// first insertion.
void PlistDictionary::set(std::string key, PlistValue value) {
    if (PlistValue* existing = find(key))
        *existing = std::move(value);
    else
        m_items.emplace_back(std::move(key), std::move(value));
}

bool PlistDictionary::remove(std::string_view key) {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [key](const Item& i) { return i.first == key; });
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
}

std::vector<std::string> PlistDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(m_items.size());
    for (const auto& item : m_items)
        out.push_back(item.first);
    return out;
}

bool PlistDictionary::operator==(const PlistDictionary& other) const {
    // Order counts: the same pairs in another order compare unequal.
    return m_items == other.m_items;
}

std::optional<int64_t> PlistValue::integer() const {
    if (const auto* v = std::get_if<int64_t>(&m_value))
        return *v;
    return std::nullopt;
}

// Accepts an integer as well, rounding those too large for a double to hold exactly; integer()
// does not accept a real in return.
std::optional<double> PlistValue::real() const {
    if (const auto* v = std::get_if<double>(&m_value))
        return *v;
    if (const auto* v = std::get_if<int64_t>(&m_value))
        return static_cast<double>(*v);
    return std::nullopt;
}

std::optional<bool> PlistValue::boolean() const {
    if (const auto* v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

// Null means either that this is no dictionary or that the key is absent.
const PlistValue* PlistValue::find(std::string_view key) const {
    const PlistDictionary* d = dictionary();
    return d ? d->find(key) : nullptr;
}

std::optional<PlistValue> parsePropertyList(std::string_view bytes, std::string* error) {
    auto fail = [error](const std::string& why) -> std::optional<PlistValue> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (bytes.empty())
        return fail("empty property list");
    // Must come before the cast to 32 bits, which would silently shorten a larger size.
    if (bytes.size() > kMaxFileSize)
        return fail("property list too large");
    const auto length = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (plist_is_binary(bytes.data(), length)) {
        // Both screens have to run before their parse call, since they keep out input that the
        // library's own reader would assert or recurse on.
        if (binaryKeyHoldsNul(bytes))
            return fail("property list key holds a NUL character");
        plist_from_bin(bytes.data(), length, &root);
    } else {
        if (!xmlNestingWithinLimit(bytes))
            return fail("property list nested too deeply");
        plist_from_xml(bytes.data(), length, &root);
    }
    // Takes the tree at once, so the returns below free it; a null root is simply not freed.
    PlistNode owner(root);
    if (!root)
        return fail("not a property list");
    PlistValue value;
    std::string why;
    if (!fromNode(root, value, 0, why))
        return fail(why);
    return value;
}

std::string toXmlPropertyList(const PlistValue& value) {
    PlistNode root(toNode(value));
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &text, &length);
    // The text is copied before the library's buffer is released; if none was produced the result
    // is an empty string.
    std::string out = text ? std::string(text, length) : std::string();
    if (text)
        plist_to_xml_free(text);
    return out;
}

std::string toBinaryPropertyList(const PlistValue& value) {
    PlistNode root(toNode(value));
    char* bytes = nullptr; // libplist requires a null start
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    std::string out = bytes ? std::string(bytes, length) : std::string();
    if (bytes)
        plist_to_bin_free(bytes);
    return out;
}

std::optional<PlistValue> readPropertyList(const std::filesystem::path& path, std::string* error) {
    std::string bytes;
    if (!detail::readFileBounded(path, kMaxFileSize, bytes, error))
        return std::nullopt;
    std::string why;
    auto value = parsePropertyList(bytes, &why);
    // Only parse errors get the path added here; readFileBounded() already names it in its own.
    if (!value && error)
        *error = path.string() + ": " + why;
    return value;
}

bool writePropertyList(const std::filesystem::path& path, const PlistValue& value, mode_t mode,
                       std::string* error) {
    // Writes XML whatever format the list was read from.
    return writeFileAtomically(path, toXmlPropertyList(value), mode, error);
}

} // namespace velmora
