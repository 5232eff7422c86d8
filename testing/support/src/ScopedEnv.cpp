// Scoped change of one environment variable.
#include "testsupport/ScopedEnv.h"

#include <cstdlib>

namespace velmora::testing {

// Keeps a copy of the old value, or nothing if the variable was unset, and restores exactly that;
// overlapping scopes for one name must therefore end in reverse order.
ScopedEnv::ScopedEnv(std::string name, const char *value) : m_name(std::move(name))
{
    if (const char *old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        setenv(m_name.c_str(), value, 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace velmora::testing
