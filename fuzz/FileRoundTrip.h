// Reading a whole book file as the suite opens it, and writing each item read back out as a
// later save would: shared by the book-file and CSV targets.
#pragma once

#include "FuzzSupport.h"

#include <filesystem>

namespace velmora::fuzz {

// `File` has openFile(path, forRead) and closeFile(); `read(file)` answers the next item or
// null, `write(file, item)` appends one. At most `limit` items, so a run stays short.
template <typename File, typename Read, typename Write>
void readAndWriteBack(const std::filesystem::path& input, int limit, Read read, Write write) {
    File file;
    if (!file.openFile(input, true))
        return;
    File copy;
    const bool writing = copy.openFile(scratchFolder() / ("copy-" + input.filename().string()), false);
    for (int n = 0; n < limit; ++n) {
        auto item = read(file);
        if (!item)
            break;
        if (writing)
            write(copy, *item);
    }
    file.closeFile();
    copy.closeFile();
}

} // namespace velmora::fuzz
