// Calling into the low-level library without letting anything it throws reach our callers.
#pragma once

namespace velmora::scanner::detail {

// False when the entry is not bound or the call threw; otherwise the entry's answer.
template <typename Fn, typename... Args>
bool guarded(Fn fn, Args... args) {
    if (!fn)
        return false;
    try {
        return fn(args...) != 0;
    } catch (...) {
        return false;
    }
}

} // namespace velmora::scanner::detail
