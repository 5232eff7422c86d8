// Backup and PC-fax book files: magic, record frames and the reading loop.
#include "addressbook/AddressBookFile.h"

#include "ByteOrder.h"
#include "FileAccess.h"
#include "addressbook/BaseEntry.h"

#include "foundation/AtomicFile.h"

#include <cstring>

namespace velmora::ab {

// Handles a record file as a small state machine: openFile picks reading or writing, and closeFile
// returns the object to closed. When reading, each readNextEntry call takes one header and body
// from the descriptor, while m_bytesLeft bounds the size a header may claim. When writing, encoded
// frames gather in m_pending behind the magic, and closeFile puts them on disk.
EntryRecordFile::EntryRecordFile(std::string_view magic, std::size_t checkedMagicBytes)
    : m_magic(magic), m_checkedMagicBytes(checkedMagicBytes) {}

EntryRecordFile::~EntryRecordFile() { closeFile(); }

bool EntryRecordFile::openFile(const std::filesystem::path& path, bool forRead) {
    // A book still being written is committed here first, and the result of that commit is
    // dropped.
    closeFile();
    if (!forRead) {
        if (!detail::canReplaceFileAt(path))
            return false;
        m_path = path;
        m_pending = m_magic;
        m_mode = Mode::Writing;
        return true;
    }
    std::uint64_t size = 0;
    UniqueFd fd(detail::openRegularFileForRead(path, &size));
    if (!fd)
        return false;
    // All eight bytes must be present, but only the first m_checkedMagicBytes are compared: with
    // 7, "CVRN0109" passes as well.
    char magic[8] = {};
    if (detail::readFully(fd.get(), magic, sizeof magic) != sizeof magic ||
        std::memcmp(magic, m_magic.data(), m_checkedMagicBytes) != 0)
        return false;
    m_file = std::move(fd);
    m_bytesLeft = size - sizeof magic;
    m_status = ReadStatus::End;
    m_mode = Mode::Reading;
    return true;
}

std::shared_ptr<RiffRecord> EntryRecordFile::readNextEntry() {
    if (m_mode != Mode::Reading) {
        m_status = ReadStatus::End;
        return nullptr;
    }
    // After a damaged record the position means nothing: the reading has ended.
    if (m_status == ReadStatus::Damaged)
        return nullptr;
    std::uint8_t header[kEntryFileRecordHeaderSize];
    const std::size_t got = detail::readFully(m_file.get(), header, sizeof header);
    if (got == 0) {
        m_status = ReadStatus::End;
        return nullptr;
    }
    // Set ahead of the checks, so that each early return below reports damage; only a fully
    // decoded record replaces it.
    m_status = ReadStatus::Damaged;
    if (got < sizeof header)
        return nullptr;
    // Clamped because the file may have grown since its size was taken, and the unsigned count
    // would wrap below zero.
    m_bytesLeft -= std::min<std::uint64_t>(m_bytesLeft, got);
    const std::uint32_t size = detail::readU32(header);
    const std::uint32_t catalog = detail::readU32(header + 4);
    auto record = BaseEntry::createEntryByType(catalog);
    // The size comes from the file: it is checked against the bytes really there before it
    // sizes a buffer.
    if (!record || size > m_bytesLeft)
        return nullptr;
    std::vector<std::uint8_t> body(size);
    if (detail::readFully(m_file.get(), body.data(), size) != size)
        return nullptr;
    m_bytesLeft -= size;
    // A result of 0 means the record refused its body.
    if (record->decodeRiffFmtData(body.data(), body.size()) == 0)
        return nullptr;
    m_status = ReadStatus::Entry;
    return record;
}

bool EntryRecordFile::writeEntry(RiffRecord& record) {
    if (m_mode != Mode::Writing)
        return false;
    const std::vector<std::uint8_t> frame = encodeEntryFileRecord(record);
    if (frame.empty())
        return false;
    m_pending.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    return true;
}

bool EntryRecordFile::closeFile() {
    // The mode is cleared first, so a second close finds nothing to write.
    const Mode mode = std::exchange(m_mode, Mode::Closed);
    m_file.reset();
    bool ok = true;
    if (mode == Mode::Writing)
        ok = writeFileAtomically(m_path, m_pending, 0600);
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_path.clear();
    return ok;
}

} // namespace velmora::ab
