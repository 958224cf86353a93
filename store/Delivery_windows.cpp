#include "store/Delivery.h"

#include <cerrno>

// A shared results folder is not delivered to on Windows yet: the station-file work rests on
// POSIX calls. Every row stays in the local results file, so nothing is lost, and the operator
// is told why the rows wait.
namespace Sharing {

QString CurrentFile(const QString &folder) { return Results::CurrentResultsFile(folder); }

Outcome Deliver(const Target &target)
{
    Outcome out;
    out.error = Results::Error{target.sharedRoot, ENOSYS,
                               QStringLiteral("общая папка результатов в этой версии для Windows не поддерживается; "
                                              "результаты остаются в папке этого компьютера")};
    return out;
}

} // namespace Sharing
