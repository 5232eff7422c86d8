// The Image Capture module program; Image Capture's module host runs inside it.
#include "ModuleCallbacks.h"

#include <malloc.h>

int main(int argc, char** argv) {
    // Every band of a page needs buffers of the same few sizes; keeping them on the heap
    // instead of mapping fresh pages for each band saves a page fault per 4 KiB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return velmora::ica::moduleMain(argc, argv);
}
