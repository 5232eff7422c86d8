// Comma-separated text files of personal entries: CSVFile for the device book's speed-dial
// entries (ID, Name, Phone Number, E-Mail Address) and CSVPCFaxFile for the PC-fax book's
// persons (ID, Name, Phone Number, Company, Note). Lines end in CR LF, no header line.
#pragma once

#include "addressbook/BaseEntry.h"

#include "foundation/UniqueFd.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ab {

// The shared reader and writer. A value holding a comma or a double quote is written between
// double quotes (inner quotes doubled) and read back whole; a CR or LF in a value is written as
// a blank; every other value is written as it stands. Writing collects the lines and replaces the file atomically at closeFile.
class CSVTextFile {
public:
    virtual ~CSVTextFile();
    CSVTextFile(const CSVTextFile&) = delete;
    CSVTextFile& operator=(const CSVTextFile&) = delete;

    // forRead: opens an existing file. Otherwise: checks that the file can be created and
    // starts an empty one; the file on disk is replaced at closeFile.
    bool openFile(const std::filesystem::path& path, bool forRead);
    // Appends the entry's line; false when no file is open for writing.
    bool writePersonalAddress(const BaseEntry& entry);
    // The next accepted entry (ID left unset), owned by the caller; null at the end of the file
    // and at the first line that is not accepted. lastReadStatus() tells the two apart.
    EntryPtr readNextPersonalAddress();
    enum class ReadStatus {
        Entry,      // the last read gave an entry
        End,        // the file has no more lines
        Refused,    // line lastLineNumber() is not an entry of this layout
        Unreadable, // the file is too large, or none is open
    };
    ReadStatus lastReadStatus() const { return m_status; }
    // For a Refused line whose field holds a character the book cannot hold (above U+007E):
    // that field's column key ("Name", "Phone Number", ...); empty for every other outcome.
    const std::string& lastRefusedColumn() const { return m_refusedColumn; }
    // 1-based number of the last line read (blank lines count).
    int lastLineNumber() const { return m_lineNumber; }
    // False when writing the file failed (the old file is then untouched).
    bool closeFile();

    // Moves the first line of `source`, with its line end, onto `line`, then removes every CR
    // and LF from `line`; answers how many LF it removed.
    static int fillLineText(std::string& line, std::string& source);
    // The next field of `line` (consumed with its comma), or none for an empty field or line.
    static std::optional<std::string> decodeValue(std::string& line);
    // The entry a complete line gives, or null.
    virtual EntryPtr decodeLineText(std::string line) const = 0;

protected:
    // `readTrace`, when given, goes to the system log at every read.
    CSVTextFile(std::vector<std::string_view> columns, const char* readTrace)
        : m_columns(std::move(columns)), m_readTrace(readTrace) {}

private:
    enum class Mode { Closed, Reading, Writing };

    // The key of the first layout column of `line` whose field holds a character above U+007E.
    std::string columnWithoutASCIIForm(std::string line) const;

    std::vector<std::string_view> m_columns;
    const char* m_readTrace;
    Mode m_mode = Mode::Closed;
    UniqueFd m_file;
    std::optional<std::string> m_leftText;
    bool m_undecodable = false;
    ReadStatus m_status = ReadStatus::Unreadable;
    std::string m_refusedColumn;
    int m_lineNumber = 0;
    std::filesystem::path m_path;
    std::string m_pending;
};

class CSVFile : public CSVTextFile {
public:
    CSVFile();
    EntryPtr decodeLineText(std::string line) const override;
};

class CSVPCFaxFile : public CSVTextFile {
public:
    CSVPCFaxFile();
    EntryPtr decodeLineText(std::string line) const override;
};

// The characters a fax number read from a CSV file may hold.
inline constexpr std::string_view kCSVFaxNumberCharacters = "0123456789*#:=-";

} // namespace velmora::ab
