// The C calls of the scan colour library: a table of open jobs and the curve builder.
// Only the C calls leave the library (declared here first, so that they keep this visibility).
#pragma GCC visibility push(default)
#include <scancolor/ZQVCMS.h>
#pragma GCC visibility pop

#include "ColorJob.h"

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

using velmora::scancolor::ColorJob;
using velmora::scancolor::CurveTable;

namespace {

constexpr int kMaxLinesPerCall = 200;
constexpr size_t kMaxOpenJobs = 64;

// Jobs by number. A job being fed is held by the feeding call too, so that an end from inside
// a callback cannot free it under that call. The table dies with the library, which is what
// makes unloading and loading again clean.
struct Jobs {
    std::recursive_mutex mutex;
    std::map<int, std::shared_ptr<ColorJob>> open;
    int next = 0;
};

Jobs& jobs()
{
    static Jobs j;
    return j;
}

std::shared_ptr<ColorJob> find(int job)
{
    auto it = jobs().open.find(job);
    return it == jobs().open.end() ? nullptr : it->second;
}

// No exception may cross the C boundary.
template <typename F>
int guarded(F&& f)
{
    std::scoped_lock lock(jobs().mutex);
    try {
        return f();
    } catch (...) {
        return -1;
    }
}

} // namespace

extern "C" {

int InitZQVCMS(const ZQVCOLOR* color)
{
    return guarded([&] {
        if (!color || jobs().open.size() >= kMaxOpenJobs)
            return -1;
        auto job = std::make_shared<ColorJob>();
        if (!job->init(*color))
            return -1;
        Jobs& j = jobs();
        while (j.open.count(j.next))
            j.next = j.next == INT_MAX ? 0 : j.next + 1;
        int number = j.next;
        j.next = j.next == INT_MAX ? 0 : j.next + 1;
        j.open.emplace(number, std::move(job));
        return number;
    });
}

int StartFilterJob(int job, int, int, int strength, int, int, int)
{
    return guarded([&] {
        auto j = find(job);
        if (!j || j->created() || strength < 0 || strength > 100)
            return -1;
        j->setSharpen(strength);
        return 0;
    });
}

int CreateRGBCurve(int kind, const int* gamma, const int* shadow, const int* highlight,
                   const int* minimum, const int* maximum, void* curveTable)
{
    return guarded([&] {
        if ((kind != ZQV_CURVE_ALL && kind != ZQV_CURVE_PER_CHANNEL) || !gamma || !shadow ||
            !highlight || !minimum || !maximum || !curveTable)
            return -1;
        uint8_t levels[3][256];
        for (int c = 0; c < 3; ++c)
            if (!velmora::scancolor::buildLevels(gamma[c], shadow[c], highlight[c], minimum[c],
                                                 maximum[c], levels[c]))
                return -1;
        CurveTable table;
        std::memcpy(&table, curveTable, sizeof table);
        // The all-channel curve starts the table afresh; a per-channel curve follows it.
        const bool compose = kind == ZQV_CURVE_PER_CHANNEL && table.magic == velmora::scancolor::kCurveMagic &&
                             (table.kinds & 1);
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                table.lut[c][v] = compose ? levels[c][table.lut[c][v]] : levels[c][v];
        table.magic = velmora::scancolor::kCurveMagic;
        table.kinds = kind == ZQV_CURVE_ALL ? 1u : (compose ? 3u : 2u);
        table.reserved = 0;
        std::memcpy(curveTable, &table, sizeof table);
        return 0;
    });
}

int StartAdjustCurveJob(int job, const void* curveTable, const ADJUSTSTR* adjust)
{
    return guarded([&] {
        auto j = find(job);
        if (!j || j->created())
            return -1;
        if (curveTable) {
            CurveTable table;
            std::memcpy(&table, curveTable, sizeof table);
            j->setCurves(table);
        }
        // The gamma word repeats the all-channel curve's gamma; the curves already carry it.
        if (adjust)
            j->setProfiles(adjust->ProfilePathI, adjust->ProfilePathO);
        return 0;
    });
}

int CreateZQVCMS(int job)
{
    return guarded([&] {
        auto j = find(job);
        if (!j)
            return -1;
        if (j->created())
            return 0;
        return j->create() ? 0 : -1;
    });
}

int ZQVCMS(int job, const uint8_t* lines, int, int count, int)
{
    return guarded([&] {
        auto j = find(job);
        if (!j || !j->created() || !lines || count < 1 || count > kMaxLinesPerCall)
            return -1;
        if (j->busy)
            return -1;
        j->busy = true;
        j->process(lines, count);
        j->busy = false;
        return 0;
    });
}

int EndZQVCMS(int job)
{
    return guarded([&] {
        auto j = find(job);
        if (!j)
            return -1;
        jobs().open.erase(job);
        if (!j->busy) {
            j->busy = true;
            j->finish();
        }
        return 0;
    });
}

int StartFilter(void) { return -1; }
int StartZQVCMS(void) { return -1; }
int StartColorAdjust(void) { return -1; }
int StartAdjustJob(void) { return -1; }

} // extern "C"
