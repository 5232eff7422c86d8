// Backup (.dmb) and PC-fax book (.dma) files: an 8-byte magic, then one EntryFileRecord per
// entry until the end of the file.
#pragma once

#include "addressbook/RiffRecord.h"

#include "foundation/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ab {

// The shared reader and writer of both file kinds. Reading goes record by record through an
// open descriptor; writing collects the records and replaces the file in one atomic step at
// closeFile (mode 0600: a backup holds server passwords), so a failed write never leaves a
// half-written book behind. Not copyable; one thread at a time.
class EntryRecordFile {
public:
    enum class ReadStatus {
        Entry,   // the last read answered an entry
        End,     // the records ended cleanly at the end of the file
        Damaged, // a truncated record, an unknown catalog or a body the entry refused
    };

    virtual ~EntryRecordFile();
    EntryRecordFile(const EntryRecordFile&) = delete;
    EntryRecordFile& operator=(const EntryRecordFile&) = delete;

    // Closes (and, when writing, commits) what was open. forRead: opens and checks the magic.
    // Otherwise: checks that the file can be created in its folder and starts a new book holding
    // only the magic; nothing on disk changes until closeFile.
    bool openFile(const std::filesystem::path& path, bool forRead);
    // The next record object (an entry, or the e-mail settings in a backup), owned by the
    // caller; null at the end of the records or at a damaged one (lastReadStatus tells which).
    std::shared_ptr<RiffRecord> readNextEntry();
    ReadStatus lastReadStatus() const { return m_status; }
    // Appends the record; false (nothing appended) when it cannot encode or no file is open
    // for writing.
    bool writeEntry(RiffRecord& record);
    // Closes the file; when writing, replaces the file at the path with the book written.
    // False when that write failed (the old file is then untouched). Nothing on a closed object.
    bool closeFile();
    bool isOpen() const { return m_mode != Mode::Closed; }

protected:
    EntryRecordFile(std::string_view magic, std::size_t checkedMagicBytes);

private:
    enum class Mode { Closed, Reading, Writing };

    std::string m_magic;
    std::size_t m_checkedMagicBytes;
    Mode m_mode = Mode::Closed;
    ReadStatus m_status = ReadStatus::End;
    UniqueFd m_file;
    std::uint64_t m_bytesLeft = 0;
    std::filesystem::path m_path;
    std::string m_pending;
};

// Device-book backup, "CVRN0100" (the eighth byte is not examined when reading).
class AddressBookFile : public EntryRecordFile {
public:
    AddressBookFile() : EntryRecordFile("CVRN0100", 7) {}
};

// PC-fax book, "CVCF0100" in all eight bytes.
class LocalBookFile : public EntryRecordFile {
public:
    LocalBookFile() : EntryRecordFile("CVCF0100", 8) {}
};

} // namespace velmora::ab
