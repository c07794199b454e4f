#include "utils/civil_time.h"

#include "utils/host.h"

#include <cmath>

namespace plenx::civil {

double localWallClockToInstant(double wallMillis) {
    if (!std::isfinite(wallMillis)) {
        return wallMillis;
    }
    // No zone changes its offset twice within two days, so the offsets a day either side are
    // the only candidates.
    const double before = host::localOffsetMillis(wallMillis - kMillisPerDay);
    const double after = host::localOffsetMillis(wallMillis + kMillisPerDay);
    double best = NAN;
    for (const double offset : {before, after}) {
        const double instant = wallMillis - offset;
        if (host::localOffsetMillis(instant) == offset && !(instant >= best)) {
            best = instant;
        }
        if (before == after) {
            break;
        }
    }
    return std::isnan(best) ? wallMillis - before : best;
}

} // namespace plenx::civil
