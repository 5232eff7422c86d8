// String tables: `"key" = "value";` files in UTF-8 or UTF-16, parsed by our own parser.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// One parsed table. Keys and values are UTF-8.
//
// Accepted: /* */ and // comments anywhere between tokens; quoted strings with the escapes
// \" \\ \' \n \t \r \a \b \f \v, \U or \u with up to four hex digits (UTF-16 units, pairs
// joined; a lone surrogate becomes U+FFFD) and \ooo octal; unquoted keys and values made of
// letters, digits and _ $ + / : . -; `"key";` standing for `"key" = "key";`; a missing
// semicolon after the last entry. A key given twice keeps its last value.
// Encodings: UTF-16 LE or BE with a byte-order mark (or recognisable by their zero bytes),
// else UTF-8 (a mark is skipped).
class StringTable {
public:
    // Answers nothing (with the line and reason in `error`) for text that breaks the syntax.
    static std::optional<StringTable> parse(std::string_view bytes, std::string* error = nullptr);
    // Reads and parses a file of at most 16 MiB.
    static std::optional<StringTable> load(const std::filesystem::path& path,
                                           std::string* error = nullptr);

    // The value for `key`, or null.
    const std::string* find(std::string_view key) const;
    // The value for `key`; the key itself when the table lacks it.
    std::string lookup(std::string_view key) const;

    size_t size() const { return m_entries.size(); }
    const std::map<std::string, std::string, std::less<>>& entries() const { return m_entries; }

private:
    std::map<std::string, std::string, std::less<>> m_entries;
};

// The bytes of a string table as UTF-8 (encoding detection as above).
std::string stringTableTextAsUtf8(std::string_view bytes);

} // namespace velmora
