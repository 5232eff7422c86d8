// A private SANE configuration holding only the test backend.
#include <sanefixture/SaneTestConfig.h>

#include <scanner/TokenSweep.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

// The test backend's reader thread leaks its transfer buffer when a page ends before the
// thread has written all of it; that is the backend's, not ours. The backend is kept mapped
// (below) so that the leak report can name it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}

namespace velmora::testing {

namespace {

// Keeps SANE's test backend loaded for the life of the process (the SANE dll backend's own
// dlopen then gets this copy), so that what it leaves behind is attributed to it.
void pinTestBackend()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane",
                            "/usr/lib/sane", "/usr/lib64/sane"}) {
        std::string path = std::string(dir) + "/libsane-test.so.1";
        if (dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE))
            return;
    }
}

struct ConfigDir {
    std::string path;
    std::string error;
    ConfigDir()
    {
        namespace fs = std::filesystem;
        const fs::path source = "/etc/sane.d/test.conf";
        std::error_code ec;
        if (!fs::exists(source, ec)) {
            error = "the SANE test backend's test.conf is not installed";
            return;
        }
        std::string templ = (fs::temp_directory_path(ec) / "velmora-sane-XXXXXX").string();
        if (!mkdtemp(templ.data())) {
            error = "cannot make a temporary folder";
            return;
        }
        std::ofstream(templ + "/dll.conf") << "test\n";
        fs::copy_file(source, templ + "/test.conf", fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot copy test.conf: " + ec.message();
            fs::remove_all(templ, ec);
            return;
        }
        // A trailing colon would add SANE's default folders again.
        setenv("SANE_CONFIG_DIR", templ.c_str(), 1);
        // The low-level library's own settings start empty too: no device or backend option
        // of the user's reaches a test.
        fs::create_directories(templ + "/config/velmora", ec);
        // The test backend's devices tell no USB ids, so the search by ids finds them only
        // as the configured device.
        std::ofstream(templ + "/config/velmora/VRLLD.conf") << "device=test:0\n";
        setenv("XDG_CONFIG_HOME", (templ + "/config").c_str(), 1);
        // The scanner's tokens are keyed on files in that folder, which goes when the process
        // ends; their sets would stay. Under the test suite its byte keys them apart and its
        // cleanup removes them; a program run by hand (a benchmark) keys them with the byte of
        // such runs and removes them itself when it ends.
        velmora::scanner::sweepRunTokensAtExit();
        unsetenv("VELMORA_SANE_DEVICE");
        unsetenv("VELMORA_SANE_OPTIONS");
        pinTestBackend();
        path = templ;
    }
    ~ConfigDir()
    {
        std::error_code ec;
        if (path.empty())
            return;
        // The token sets keyed on the folder's files outlive it by design; left for the rest
        // of a run, a later test's token file on a reused inode would take one of them.
        velmora::scanner::removeFolderTokenSets(path + "/config/velmora");
        std::filesystem::remove_all(path, ec);
    }
};

ConfigDir& configDir()
{
    static ConfigDir dir;
    return dir;
}

} // namespace

bool useSaneTestBackend(std::string* error)
{
    ConfigDir& d = configDir();
    if (d.path.empty() && error)
        *error = d.error;
    return !d.path.empty();
}

const std::string& saneConfigDir() { return configDir().path; }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    if (const char* old = std::getenv(name)) {
        m_old = old;
        m_hadOld = true;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadOld)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

std::string stagedPath(const std::string& rel)
{
    const char* root = std::getenv("VELMORA_ROOT");
    return std::string(root ? root : ".") + "/" + rel;
}

} // namespace velmora::testing
