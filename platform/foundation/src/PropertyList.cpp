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

constexpr int kMaxDepth = 256;
constexpr size_t kMaxFileSize = 64u << 20;
// libplist counts dates from 2001-01-01 00:00:00 UTC.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(void* p) const { std::free(p); }
};

// Rejects XML nesting deeper than we convert before libplist's own recursive parser sees it.
bool xmlNestingWithinLimit(std::string_view text) {
    int depth = 0;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::string_view rest = text.substr(at + 1);
        const bool closing = !rest.empty() && rest[0] == '/';
        if (closing)
            rest.remove_prefix(1);
        if (!(rest.starts_with("dict") || rest.starts_with("array")))
            continue;
        const size_t end = rest.find('>');
        const bool selfClosing = end != std::string_view::npos && end > 0 && rest[end - 1] == '/';
        if (closing)
            --depth;
        else if (!selfClosing && ++depth > kMaxDepth)
            return false;
    }
    return true;
}

bool fromNode(plist_t node, PlistValue& out, int depth, std::string& error) {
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
        out = PlistValue(std::string(p ? p : "", p ? length : 0));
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
        std::unique_ptr<void, CFree> itOwner(it);
        while (it) {
            char* key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &key, &child);
            std::unique_ptr<char, CFree> keyOwner(key);
            if (!key)
                break;
            if (!child)
                continue; // a key without a value: nothing to keep
            PlistValue v;
            if (!fromNode(child, v, depth + 1, error))
                return false;
            dict.set(key, std::move(v));
        }
        out = PlistValue(std::move(dict));
        return true;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        out = PlistValue(static_cast<int64_t>(v));
        return true;
    }
    default:
        error = "unknown property-list node";
        return false;
    }
}

plist_t toNode(const PlistValue& value) {
    using T = PlistValue::Type;
    switch (value.type()) {
    case T::String:
        return plist_new_string(value.string()->c_str());
    case T::Integer:
        return plist_new_uint(static_cast<uint64_t>(*value.integer()));
    case T::Real:
        return plist_new_real(*value.real());
    case T::Boolean:
        return plist_new_bool(*value.boolean() ? 1 : 0);
    case T::Data: {
        const PlistData& d = *value.data();
        return plist_new_data(d.empty() ? "" : reinterpret_cast<const char*>(d.data()), d.size());
    }
    case T::Date: {
        using namespace std::chrono;
        const auto us = duration_cast<microseconds>(value.date()->time.time_since_epoch()).count() -
                        kSecondsFrom1970To2001 * 1000000;
        int64_t sec = us / 1000000, usec = us % 1000000;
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

PlistDictionary::PlistDictionary(std::initializer_list<Item> items) {
    for (const auto& item : items)
        set(item.first, item.second);
}

const PlistValue* PlistDictionary::find(std::string_view key) const {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [key](const Item& i) { return i.first == key; });
    return it == m_items.end() ? nullptr : &it->second;
}

PlistValue* PlistDictionary::find(std::string_view key) {
    return const_cast<PlistValue*>(std::as_const(*this).find(key));
}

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
    return m_items == other.m_items;
}

std::optional<int64_t> PlistValue::integer() const {
    if (const auto* v = std::get_if<int64_t>(&m_value))
        return *v;
    return std::nullopt;
}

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
    if (bytes.size() > kMaxFileSize)
        return fail("property list too large");
    const auto length = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (plist_is_binary(bytes.data(), length)) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        if (!xmlNestingWithinLimit(bytes))
            return fail("property list nested too deeply");
        plist_from_xml(bytes.data(), length, &root);
    }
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
    if (!value && error)
        *error = path.string() + ": " + why;
    return value;
}

bool writePropertyList(const std::filesystem::path& path, const PlistValue& value, mode_t mode,
                       std::string* error) {
    return writeFileAtomically(path, toXmlPropertyList(value), mode, error);
}

} // namespace velmora
