// Loading a shared library by full path and looking up its entry points.
#pragma once

#include <memory>
#include <string>

namespace velmora {

// One dlopen handle (RTLD_NOW | RTLD_LOCAL), closed when the object goes away. Symbols looked
// up through it are invalid after that.
class DynamicLibrary {
public:
    // Opens `path`; on failure answers null and, when `error` is given, the loader's message.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string* error = nullptr);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of `name`, or null (then lastError() says why).
    void* symbol(const char* name);

    // Typed look-up: `auto f = lib->function<int(int)>("name");`
    template <typename Signature>
    Signature* function(const char* name) {
        return reinterpret_cast<Signature*>(symbol(name));
    }

    const std::string& lastError() const { return m_lastError; }
    const std::string& path() const { return m_path; }

private:
    DynamicLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    void* m_handle;
    std::string m_path;
    std::string m_lastError;
};

} // namespace velmora
