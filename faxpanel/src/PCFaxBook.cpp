// Reading a PC-fax book record by record without dropping any, and writing it back atomically.
#include "PCFaxBook.h"

#include "addressbook/BaseEntry.h"
#include "addressbook/RiffRecord.h"

#include "foundation/AtomicFile.h"

#include <cstring>
#include <fstream>
#include <system_error>

namespace velmora::faxpane {

namespace {
// Loads a whole book into memory, checks its magic, then cuts the rest into frames by the size
// each record header gives. Every frame keeps its raw bytes, and an entry as well when its catalog
// and body decode. Writing goes the other way: fresh records first, then the kept bytes, handed
// over as one string for an atomic replace.
std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
} // namespace

PCFaxBookRead readPCFaxBook(const std::filesystem::path& path, PCFaxBookContents* contents) {
    contents->clear();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return PCFaxBookRead::Missing;
    if (!std::filesystem::is_regular_file(status))
        return PCFaxBookRead::Unreadable;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxPCFaxBookBytes)
        return PCFaxBookRead::Unreadable;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return PCFaxBookRead::Unreadable;
    const size_t magic = sizeof kPCFaxBookMagic - 1;
    if (bytes.size() < magic || std::memcmp(bytes.data(), kPCFaxBookMagic, magic) != 0)
        return PCFaxBookRead::Unreadable;

    size_t at = magic;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        // The record's size comes from the file: checked against what is there before use.
        const std::uint32_t bodySize = left >= ab::kEntryFileRecordHeaderSize ? readU32(&bytes[at]) : 0;
        // The header test comes first, so the subtraction can't wrap below zero. A size running
        // past the end makes everything from here on the tail, since no later record start can be
        // found.
        if (left < ab::kEntryFileRecordHeaderSize || bodySize > left - ab::kEntryFileRecordHeaderSize) {
            contents->tail.assign(bytes.begin() + std::ptrdiff_t(at), bytes.end());
            break;
        }
        const std::uint32_t catalog = readU32(&bytes[at + 4]);
        const size_t frameSize = ab::kEntryFileRecordHeaderSize + bodySize;
        PCFaxBookFrame frame;
        frame.bytes.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + frameSize));
        // An unknown catalog or a failed decode leaves the entry null, but the frame is still
        // pushed with its bytes.
        if (auto entry = ab::BaseEntry::createEntry(catalog))
            if (entry->decodeRiffFmtData(frame.bytes.data() + ab::kEntryFileRecordHeaderSize, bodySize) != 0)
                frame.entry = entry;
        contents->frames.push_back(std::move(frame));
        at += frameSize;
    }
    return PCFaxBookRead::Read;
}

// Every frame in `kept` is written, decoded or not, so a caller that passes a frame's entry in
// `entries` must take that frame out of `kept`, or the record appears twice.
bool writePCFaxBook(const std::filesystem::path& path, const ab::EntryList& entries, const PCFaxBookContents& kept,
                    std::string* error) {
    std::string data(kPCFaxBookMagic, sizeof kPCFaxBookMagic - 1);
    for (const auto& entry : entries) {
        const std::vector<std::uint8_t> frame = ab::encodeEntryFileRecord(*entry);
        // Nothing has touched the disk yet, so a failure here leaves the old book as it was.
        if (frame.empty()) {
            if (error)
                *error = "an entry could not be encoded";
            return false;
        }
        data.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    for (const auto& frame : kept.frames)
        data.append(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size());
    // The tail goes last: a record placed after it would be read back as part of it.
    data.append(reinterpret_cast<const char*>(kept.tail.data()), kept.tail.size());
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    std::string why;
    if (!writeFileAtomically(path, data, 0600, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

} // namespace velmora::faxpane
