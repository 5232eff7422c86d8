// A PC-fax book file read whole, every record kept: those that decode as entries, and the
// bytes of those that do not, so that rewriting the book never loses what it could not read.
#pragma once

#include "addressbook/AddressBookManager.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::faxpane {

inline constexpr char kPCFaxBookMagic[] = "CVCF0100";
// Larger files are refused rather than read into memory.
inline constexpr std::uint64_t kMaxPCFaxBookBytes = 64u << 20;

struct PCFaxBookFrame {
    ab::EntryPtr entry;              // null when the record does not decode as an entry
    std::vector<std::uint8_t> bytes; // the whole record as it stood in the file, header included
};

struct PCFaxBookContents {
    std::vector<PCFaxBookFrame> frames;
    std::vector<std::uint8_t> tail; // a cut-off last record, kept as it is
    void clear() {
        frames.clear();
        tail.clear();
    }
};

enum class PCFaxBookRead { Read, Missing, Unreadable };

// Missing: no file at the path. Unreadable: a file that is not a PC-fax book (or too large).
PCFaxBookRead readPCFaxBook(const std::filesystem::path& path, PCFaxBookContents* contents);

// Replaces the file in one step (mode 0600, the folder made when missing): the magic, each
// entry's record in order, then the kept records and tail unchanged. False with the reason.
bool writePCFaxBook(const std::filesystem::path& path, const ab::EntryList& entries,
                    const PCFaxBookContents& kept, std::string* error);

} // namespace velmora::faxpane
