// Property-list values (dictionaries keep their key order) and their XML and binary forms.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<uint8_t>;

// A point in time, as a property list holds it (microsecond resolution).
struct PlistDate {
    std::chrono::system_clock::time_point time;
    bool operator==(const PlistDate& other) const = default;
};

// A dictionary that keeps its keys in the order they were read or first set.
class PlistDictionary {
public:
    using Item = std::pair<std::string, PlistValue>;

    PlistDictionary() = default;
    PlistDictionary(std::initializer_list<Item> items);

    // The value under `key`, or null. The pointer is invalid after the next change.
    const PlistValue* find(std::string_view key) const;
    PlistValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value in its place, or appends the key.
    void set(std::string key, PlistValue value);
    bool remove(std::string_view key);

    // Defined below PlistValue: clang instantiates the vector's members here, where the
    // item type is not complete yet.
    size_t size() const;
    bool empty() const;
    std::vector<std::string> keys() const;
    std::vector<Item>::const_iterator begin() const;
    std::vector<Item>::const_iterator end() const;

    bool operator==(const PlistDictionary& other) const;

private:
    std::vector<Item> m_items;
};

class PlistValue {
public:
    enum class Type { String, Integer, Real, Boolean, Data, Date, Array, Dictionary };

    PlistValue() : m_value(std::string()) {}
    PlistValue(std::string text) : m_value(std::move(text)) {}
    PlistValue(const char* text) : m_value(std::string(text ? text : "")) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) PlistValue(T number) : m_value(static_cast<int64_t>(number)) {}
    PlistValue(bool flag) : m_value(flag) {}
    PlistValue(double number) : m_value(number) {}
    PlistValue(PlistData bytes) : m_value(std::move(bytes)) {}
    PlistValue(PlistDate date) : m_value(date) {}
    PlistValue(PlistArray items) : m_value(std::move(items)) {}
    PlistValue(PlistDictionary dictionary) : m_value(std::move(dictionary)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }

    // Each answers null (or empty) when the value is of another type.
    const std::string* string() const { return std::get_if<std::string>(&m_value); }
    std::optional<int64_t> integer() const;
    std::optional<double> real() const; // a real, or an integer widened
    std::optional<bool> boolean() const;
    const PlistData* data() const { return std::get_if<PlistData>(&m_value); }
    const PlistDate* date() const { return std::get_if<PlistDate>(&m_value); }
    const PlistArray* array() const { return std::get_if<PlistArray>(&m_value); }
    PlistArray* array() { return std::get_if<PlistArray>(&m_value); }
    const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&m_value); }
    PlistDictionary* dictionary() { return std::get_if<PlistDictionary>(&m_value); }

    // Dictionary look-up; null when this is no dictionary or has no such key.
    const PlistValue* find(std::string_view key) const;

    bool operator==(const PlistValue& other) const { return m_value == other.m_value; }

private:
    std::variant<std::string, int64_t, double, bool, PlistData, PlistDate, PlistArray,
                 PlistDictionary>
        m_value;
};

inline size_t PlistDictionary::size() const { return m_items.size(); }
inline bool PlistDictionary::empty() const { return m_items.empty(); }
inline std::vector<PlistDictionary::Item>::const_iterator PlistDictionary::begin() const { return m_items.begin(); }
inline std::vector<PlistDictionary::Item>::const_iterator PlistDictionary::end() const { return m_items.end(); }

// Parses an XML or binary property list. Answers nothing (with the reason in `error`) for
// text that is not one, or nests deeper than 256 levels.
std::optional<PlistValue> parsePropertyList(std::string_view bytes, std::string* error = nullptr);

// The XML form (UTF-8, keys in the dictionaries' order; dates to the whole second, strings
// up to their first NUL).
std::string toXmlPropertyList(const PlistValue& value);
// The binary form.
std::string toBinaryPropertyList(const PlistValue& value);

// Reads a property-list file (at most 64 MiB).
std::optional<PlistValue> readPropertyList(const std::filesystem::path& path,
                                           std::string* error = nullptr);
// Writes the XML form atomically (writeFileAtomically) with `mode`.
bool writePropertyList(const std::filesystem::path& path, const PlistValue& value,
                       mode_t mode = 0644, std::string* error = nullptr);

} // namespace velmora
