// Sets or clears an environment variable for one scope and puts the old value back after it.
#pragma once

#include <optional>
#include <string>

namespace velmora::testing {

class ScopedEnv {
public:
    // A null value clears the variable for the scope.
    ScopedEnv(std::string name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace velmora::testing
