// A small recursive-descent parser for string tables, after decoding them to UTF-8.
#include "foundation/StringTable.h"

#include "ReadFile.h"
#include "foundation/PercentDecode.h"

namespace velmora {

namespace {

// Turns the bytes of a string table into a map from key to text and answers lookups in it. load
// reads the file within this size limit, 16 MiB, and hands the bytes to parse, which first
// converts them to UTF-8 and then runs Parser over the result. Utf16Joiner serves twice: for whole
// UTF-16 files and for \U escapes inside quoted strings. Parser methods return false after
// recording a message with its line, and parse then drops the half-filled table.
constexpr size_t kMaxTableSize = 16u << 20;

// Writes the lead byte and then six bits per following byte. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Joins UTF-16 units into code points; lone surrogates become U+FFFD.
class Utf16Joiner {
public:
    explicit Utf16Joiner(std::string& out) : m_out(out) {}
    // Writes the replacement for a high surrogate that ends the text; quoted relies on this when
    // it returns at the closing quote.
    ~Utf16Joiner() { flush(); }
    Utf16Joiner(const Utf16Joiner&) = delete;
    Utf16Joiner& operator=(const Utf16Joiner&) = delete;
    void unit(char32_t u) {
        if (m_high) {
            if (isLowSurrogate(u)) {
                // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                appendUtf8(m_out, 0x10000 + ((m_high - 0xD800) << 10) + (u - 0xDC00));
                m_high = 0;
                return;
            }
            flush();
        }
        if (isHighSurrogate(u))
            m_high = u;
        else if (isLowSurrogate(u))
            appendUtf8(m_out, 0xFFFD);
        else
            appendUtf8(m_out, u);
    }
    // Has to be called before anything is appended to the output directly, or the U+FFFD for a
    // waiting high surrogate would land after that later text.
    void flush() {
        if (m_high)
            appendUtf8(m_out, 0xFFFD);
        m_high = 0;
    }

private:
    std::string& m_out;
    // The high surrogate waiting for its partner; 0 means none, which is unambiguous because 0 is
    // not a surrogate.
    char32_t m_high = 0;
};

std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    Utf16Joiner join(out);
    // A single byte left over at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]),
                   b = static_cast<unsigned char>(bytes[i + 1]);
        join.unit(bigEndian ? char32_t((a << 8) | b) : char32_t((b << 8) | a));
    }
    // The return value may be built before the destructor of join runs, so a last replacement
    // character must be written now.
    join.flush();
    return out;
}

// Characters a key or value may have without quotes. As '/' is among them, a comment is recognised
// only where a token could begin: a//b is one token.
bool isUnquotedChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Reads entries of the form key = value; or key; until the text ends. The short form maps the
    // key to itself, and a repeated key keeps its last value. Entries read before an error remain
    // in the map.
    bool run(std::map<std::string, std::string, std::less<>>& entries) {
        while (true) {
            if (!skipSpace())
                return false;
            if (atEnd())
                return true;
            std::string key, value;
            if (!string(key))
                return false;
            if (!skipSpace())
                return false;
            if (!atEnd() && peek() == ';') {
                ++m_at;
                entries[key] = key;
                continue;
            }
            if (atEnd() || peek() != '=')
                return fail("expected '=' after a key");
            ++m_at;
            if (!skipSpace())
                return false;
            if (!string(value))
                return false;
            if (!skipSpace())
                return false;
            entries[std::move(key)] = std::move(value);
            if (atEnd())
                return true; // the last entry may lack its semicolon
            if (peek() != ';')
                return fail("expected ';' after a value");
            ++m_at;
        }
    }

    const std::string& error() const { return m_error; }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }

    // Counts the newlines before m_at, so callers must leave m_at at the place to be reported.
    bool fail(const std::string& why) {
        size_t line = 1;
        for (size_t i = 0; i < m_at && i < m_text.size(); ++i)
            if (m_text[i] == '\n')
                ++line;
        m_error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    // Skips white space and both kinds of comment. The one failure is an unclosed block comment,
    // with m_at still at its start so that the message names that line.
    bool skipSpace() {
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++m_at;
            } else if (m_text.substr(m_at, 2) == "/*") {
                const size_t end = m_text.find("*/", m_at + 2);
                if (end == std::string_view::npos)
                    return fail("comment not closed");
                m_at = end + 2;
            } else if (m_text.substr(m_at, 2) == "//") {
                const size_t end = m_text.find('\n', m_at);
                m_at = end == std::string_view::npos ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    bool string(std::string& out) {
        if (atEnd())
            return fail("expected a string");
        if (peek() == '"')
            return quoted(out);
        const size_t start = m_at;
        while (!atEnd() && isUnquotedChar(peek()))
            ++m_at;
        if (m_at == start)
            return fail(std::string("unexpected character '") + peek() + "'");
        out.assign(m_text.substr(start, m_at - start));
        return true;
    }

    // Expects m_at on the opening quote and appends the decoded text to out. Plain characters,
    // line breaks included, are copied byte by byte since the text is already UTF-8. If the end is
    // missing, m_at goes back to the opening quote so that the error names the line where the
    // string began.
    bool quoted(std::string& out) {
        const size_t opening = m_at++;
        Utf16Joiner join(out);
        while (true) {
            if (atEnd()) {
                m_at = opening;
                return fail("string not closed");
            }
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (c != '\\') {
                join.flush();
                out += c;
                continue;
            }
            if (atEnd()) {
                m_at = opening;
                return fail("string not closed");
            }
            const char e = m_text[m_at++];
            if (e == 'U' || e == 'u') {
                char32_t unit = 0;
                int digits = 0;
                // Takes one to four hex digits, so \U41 followed by a non-hex character gives A.
                // The value goes through join, which lets two neighbouring escapes form a
                // surrogate pair; without a digit the letter itself is kept.
                for (; digits < 4 && !atEnd() && hexDigitValue(peek()) >= 0; ++digits)
                    unit = unit * 16 + static_cast<char32_t>(hexDigitValue(m_text[m_at++]));
                if (digits == 0) {
                    join.flush();
                    out += e;
                } else {
                    join.unit(unit);
                }
                continue;
            }
            join.flush();
            if (e >= '0' && e <= '7') {
                char32_t v = static_cast<char32_t>(e - '0');
                // At most three octal digits, the first already in v: \101 is 64 + 1 = 65, the
                // letter A. The value is taken as a code point, so \351 becomes the two bytes C3
                // A9.
                for (int digits = 1; digits < 3 && !atEnd() && peek() >= '0' && peek() <= '7';
                     ++digits)
                    v = v * 8 + static_cast<char32_t>(m_text[m_at++] - '0');
                appendUtf8(out, v);
                continue;
            }
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            default:
                out += e;
                break; // \" \\ \' and any other: the character itself
            }
        }
    }

    std::string_view m_text;
    size_t m_at = 0;
    std::string m_error;
};

} // namespace

// Byte order marks are tested first and cut off, as the parser would reject them as unexpected
// characters. Text that matches no case is passed on unchanged, without a check that it is valid
// UTF-8.
std::string stringTableTextAsUtf8(std::string_view bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE)
        return decodeUtf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
        return decodeUtf16(bytes.substr(2), true);
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return std::string(bytes.substr(3));
    // Without a mark, an ASCII character beside a zero byte gives UTF-16 away.
    if (bytes.size() >= 2 && byte(0) != 0 && byte(1) == 0)
        return decodeUtf16(bytes, false);
    if (bytes.size() >= 2 && byte(0) == 0 && byte(1) != 0)
        return decodeUtf16(bytes, true);
    return std::string(bytes);
}

std::optional<StringTable> StringTable::parse(std::string_view bytes, std::string* error) {
    // The parser keeps a view of this string, so it has to live as long as the parser.
    const std::string text = stringTableTextAsUtf8(bytes);
    StringTable table;
    Parser parser(text);
    if (!parser.run(table.m_entries)) {
        if (error)
            *error = parser.error();
        return std::nullopt;
    }
    return table;
}

std::optional<StringTable> StringTable::load(const std::filesystem::path& path,
                                             std::string* error) {
    std::string bytes;
    if (!detail::readFileBounded(path, kMaxTableSize, bytes, error))
        return std::nullopt;
    std::string why;
    auto table = parse(bytes, &why);
    if (!table && error)
        *error = path.string() + ": " + why;
    return table;
}

// The pointer leads into the table's own map, so it is good only as long as the table and that
// entry exist.
const std::string* StringTable::find(std::string_view key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

// A missing key comes back as its own text, so callers always have something to show.
std::string StringTable::lookup(std::string_view key) const {
    const std::string* v = find(key);
    return v ? *v : std::string(key);
}

} // namespace velmora
