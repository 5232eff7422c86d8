// CSV export and import of personal entries.
#include "addressbook/CSVFile.h"

#include "FileAccess.h"
#include "addressbook/LocalPersonalEntry.h"
#include "addressbook/Log.h"
#include "addressbook/PersonalEntry.h"

#include "foundation/AtomicFile.h"
#include "foundation/SafeLog.h"

namespace velmora::ab {

namespace {
// An address book export is a few kilobytes; anything far larger is not one of ours.
constexpr std::uint64_t kMaxCSVFileSize = 64ull << 20;

bool needsQuotes(std::string_view value) { return value.find_first_of(",\"") != std::string_view::npos; }

std::string quotedValue(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}
} // namespace

CSVTextFile::~CSVTextFile() { closeFile(); }

bool CSVTextFile::openFile(const std::filesystem::path& path, bool forRead) {
    closeFile();
    if (!forRead) {
        if (!detail::canReplaceFileAt(path))
            return false;
        m_path = path;
        m_mode = Mode::Writing;
        return true;
    }
    UniqueFd fd(detail::openRegularFileForRead(path, nullptr));
    if (!fd)
        return false;
    m_file = std::move(fd);
    m_mode = Mode::Reading;
    return true;
}

bool CSVTextFile::writePersonalAddress(const BaseEntry& entry) {
    if (m_mode != Mode::Writing)
        return false;
    std::string line;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const Text value = entry.valueForKey(m_columns[i]);
        if (value && !value->empty() && hasASCIIForm(*value)) {
            // A line break inside a value would end the entry's line early on reading.
            const std::string text = replaceLineBreaks(*value);
            line += needsQuotes(text) ? quotedValue(text) : text;
        }
        if (i + 1 < m_columns.size())
            line += ',';
    }
    line += "\r\n";
    m_pending += line;
    return true;
}

int CSVTextFile::fillLineText(std::string& line, std::string& source) {
    const std::size_t end = source.find_first_of("\r\n");
    std::size_t take = source.size();
    if (end != std::string::npos)
        take = end + ((source[end] == '\r' && end + 1 < source.size() && source[end + 1] == '\n') ? 2 : 1);
    line.append(source, 0, take);
    source.erase(0, take);
    std::erase(line, '\r');
    const auto feeds = std::erase(line, '\n');
    return static_cast<int>(feeds);
}

std::optional<std::string> CSVTextFile::decodeValue(std::string& line) {
    if (line.empty())
        return std::nullopt;
    if (line[0] == '"') {
        // A quoted value: up to the closing quote, a doubled quote standing for one.
        std::string value;
        std::size_t i = 1;
        for (; i < line.size(); ++i) {
            if (line[i] != '"') {
                value += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                value += '"';
                ++i;
            } else {
                break;
            }
        }
        if (i < line.size()) {
            // The closing quote: the field runs on to the next comma.
            const std::size_t comma = line.find(',', i + 1);
            value.append(line, i + 1, comma == std::string::npos ? std::string::npos : comma - i - 1);
            line.erase(0, comma == std::string::npos ? line.size() : comma + 1);
            if (value.empty())
                return std::nullopt;
            return value;
        }
        // No closing quote: the text stands as it is.
    }
    const std::size_t comma = line.find(',');
    if (comma == 0) {
        line.erase(0, 1);
        return std::nullopt;
    }
    if (comma == std::string::npos) {
        std::string value = std::move(line);
        line.clear();
        return value;
    }
    std::string value = line.substr(0, comma);
    line.erase(0, comma + 1);
    return value;
}

EntryPtr CSVTextFile::readNextPersonalAddress() {
    if (m_readTrace)
        Log::console("%s", m_readTrace);
    if (m_mode != Mode::Reading || m_undecodable) {
        m_status = ReadStatus::Unreadable;
        return nullptr;
    }
    m_status = ReadStatus::Unreadable;
    m_refusedColumn.clear();
    std::string line;
    for (;;) {
        if (!m_leftText || m_leftText->empty()) {
            std::uint64_t size = 0;
            std::string rest;
            char buffer[65536];
            for (;;) {
                const std::size_t n = detail::readFully(m_file.get(), buffer, sizeof buffer);
                size += n;
                if (size > kMaxCSVFileSize) {
                    m_undecodable = true;
                    return nullptr;
                }
                rest.append(buffer, n);
                if (n < sizeof buffer)
                    break;
            }
            if (rest.empty())
                break;
            m_leftText = std::move(rest);
        }
        const bool ended = fillLineText(line, *m_leftText) == 1;
        if (ended || !line.empty())
            ++m_lineNumber;
        if (ended && !line.empty())
            break;
    }
    if (line.empty()) {
        m_status = ReadStatus::End;
        return nullptr;
    }
    // The book holds ASCII only: a line with any other character in one of the layout's
    // fields is refused by that field, so that the import names the line and the field
    // instead of storing a text that would read back empty.
    m_refusedColumn = columnWithoutASCIIForm(line);
    if (!m_refusedColumn.empty()) {
        m_status = ReadStatus::Refused;
        return nullptr;
    }
    EntryPtr entry = decodeLineText(std::move(line));
    m_status = entry ? ReadStatus::Entry : ReadStatus::Refused;
    return entry;
}

std::string CSVTextFile::columnWithoutASCIIForm(std::string line) const {
    for (std::string_view column : m_columns) {
        if (line.empty())
            break;
        if (const auto value = decodeValue(line); value && !IsAlphanumericAndSymbols(value))
            return std::string(column);
    }
    return {};
}

bool CSVTextFile::closeFile() {
    const Mode mode = std::exchange(m_mode, Mode::Closed);
    m_file.reset();
    m_leftText.reset();
    m_undecodable = false;
    m_lineNumber = 0;
    bool ok = true;
    if (mode == Mode::Writing)
        ok = writeFileAtomically(m_path, m_pending, 0600);
    m_pending.clear();
    m_path.clear();
    return ok;
}

namespace {
// Fields 1 to 3, common to both layouts: the ID (dropped), the name (required, in the name
// character set) and the fax number (kept only when it holds fax characters alone).
template <typename Entry>
std::shared_ptr<Entry> decodeLeadingFields(std::string& line) {
    if (line.empty())
        return nullptr;
    auto entry = std::make_shared<Entry>();
    CSVTextFile::decodeValue(line);
    const auto name = CSVTextFile::decodeValue(line);
    if (!name || !IsAlphanumericAndSymbols(name))
        return nullptr;
    entry->setName(*name);
    if (const auto fax = CSVTextFile::decodeValue(line); fax && IsUsedFromStringTable(fax, kCSVFaxNumberCharacters))
        entry->setFaxNumber(*fax);
    return entry;
}
} // namespace

CSVFile::CSVFile()
    : CSVTextFile({"ID", "Name", "Phone Number", "E-Mail Address"}, "CSVFile::readNextPersonalAddress") {}

EntryPtr CSVFile::decodeLineText(std::string line) const {
    auto entry = decodeLeadingFields<PersonalEntry>(line);
    if (!entry)
        return nullptr;
    if (const auto email = decodeValue(line); email && IsValidEmailAddress(email)) {
        entry->setEmailAddress(*email);
        return entry;
    }
    return entry->faxNumber() ? entry : nullptr;
}

CSVPCFaxFile::CSVPCFaxFile() : CSVTextFile({"ID", "Name", "Phone Number", "Company", "Note"}, nullptr) {}

EntryPtr CSVPCFaxFile::decodeLineText(std::string line) const {
    auto entry = decodeLeadingFields<LocalPersonalEntry>(line);
    if (!entry)
        return nullptr;
    if (const auto company = decodeValue(line))
        entry->setCompany(*company);
    if (const auto note = decodeValue(line)) {
        entry->setNote(*note);
        return entry;
    }
    return entry->faxNumber() || entry->company() ? entry : nullptr;
}

} // namespace velmora::ab
