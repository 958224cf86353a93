// The district's station built for Windows, for tst_database to run under Wine beside the Linux
// stations: `wine_station.exe --station SEED MODE` (see tests/DatabaseStation.h).
#include <QApplication>

#include "tests/DatabaseStation.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || args.at(1) != QLatin1String("--station")) {
        std::fputs("usage: wine_station --station SEED first|delivered\n", stderr);
        return 2;
    }
    return DatabaseStation::Run(args.at(2).toInt(), args.at(3));
}
