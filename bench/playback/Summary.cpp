/*
 * Reduces a list of timings to its mean, nearest-rank percentiles and maximum, and reads the
 * process's resident memory from Linux's /proc.
 */
#include "Measurements.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace playbench {

Summary summarise(std::vector<double> values)
{
    Summary s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        // Nearest rank: the value below which a fraction q of the calls lie.
        const size_t rank = size_t(std::ceil(q * double(values.size())));
        // Ranks count from one: ten values at q = 0.99 give rank 10, index 9, the largest.
        return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
    };
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.p999 = at(0.999);
    s.max = values.back();
    return s;
}

int64_t residentBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    // The second field of statm counts pages, hence the page size. A result of 0 means it could
    // not be read.
    return got == 2 ? int64_t(resident) * sysconf(_SC_PAGESIZE) : 0;
}

}
