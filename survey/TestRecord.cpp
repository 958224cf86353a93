/*
 * Turns a stored button number into its rating, by the scale of the part its position belongs to.
 */
#include "survey/TestRecord.h"

namespace Survey {

std::optional<int> RatingOf(int pos, qint32 stored)
{
    if (IsValuePos(pos) && stored >= 1 && stored <= ScalePoints)
        return stored - 2;
    if (IsPortraitPos(pos) && stored >= 1 && stored <= PortraitScalePoints)
        return stored;
    return std::nullopt;
}

} // namespace Survey
