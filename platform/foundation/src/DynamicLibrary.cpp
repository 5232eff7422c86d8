// dlopen wrapper.
#include "foundation/DynamicLibrary.h"

#include <dlfcn.h>

namespace velmora {

// Owns one dlopen handle: open() hands back null with a reason when loading fails, symbol() looks
// names up in it, and the destructor closes it, so looked-up addresses must not outlive the
// object.
std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string* error) {
    dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* why = dlerror();
            *error = why ? why : "cannot load " + path;
        }
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle)
        ::dlclose(m_handle);
}

void* DynamicLibrary::symbol(const char* name) {
    // Clears any older error, so that the text read after a null result belongs to this lookup.
    dlerror();
    void* address = ::dlsym(m_handle, name);
    if (!address) {
        const char* why = dlerror();
        m_lastError = why ? why : std::string("no symbol ") + name;
    }
    return address;
}

} // namespace velmora
