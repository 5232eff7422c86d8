// The data source module's one export, the entry the source manager looks up.
#include "twain/DataSource.h"

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG,
                                                                     TW_UINT16 DAT, TW_UINT16 MSG,
                                                                     TW_MEMREF pData) {
    return DS_EntryImpl(pOrigin, DG, DAT, MSG, pData);
}
