// Writes a results file of N made-up tests in the program's own format (with TestId;Station), for
// the report benchmark: ratings over the whole scales with a few unanswered, item times, twenty
// stations, a few Cyrillic names and codes that need quoting. Seeded: the same N, the same file.
// Usage: qorv-gen-results N FILE
#include <cstdio>
#include <random>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QUuid>
#include "report/ResultsReader.h"
#include "store/Csv.h"

// Builds the rows in memory from a generator with a fixed seed and writes them in blocks of about
// 1 MiB, so memory use does not grow with N. The order of the random draws decides the contents: a
// draw added or removed changes the values after it.
int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qorv-gen-results N FILE\n");
        return 2;
    }
    // Text that is not a number becomes 0 and gives a file with the header row alone; a negative N
    // is refused before open() can truncate the file.
    const long long n = QByteArray(argv[1]).toLongLong();
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (n < 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "qorv-gen-results: cannot write %s\n", argv[2]);
        return 2;
    }
    std::mt19937_64 rng(20261222);
    auto pick = [&](int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    const QStringList surnames = {QStringLiteral("Иванов"), QStringLiteral("Петрова"), QStringLiteral("Smith"),
                                  QStringLiteral("Сидоров; мл."), QStringLiteral("Кузнецова")};
    const QDateTime first(QDate(2026, 9, 1), QTime(9, 0), Qt::OffsetFromUTC, 3 * 3600);
    QByteArray buffer = Csv::Bom + Csv::Row(ResultsReader::StationHeader());
    for (long long i = 0; i < n; ++i) {
        const QDateTime start = first.addSecs(i * 97);
        const bool completed = pick(0, 19) != 0;
        QStringList f;
        f.reserve(ResultsReader::StationColumnCount);
        f << Csv::FormulaSafe(QStringLiteral("%1-%2").arg(QChar(u'A' + int(i % 26))).arg(i))
          << Csv::FormulaSafe(surnames[int(i % surnames.size())] + QStringLiteral(" И. И."))
          << start.date().toString(Qt::ISODate) << start.toString(Qt::ISODateWithMs);
        qint64 total = 0;
        QStringList ratings, times;
        // An unfinished test answers 96 items at most, so at least one of the 97 stays without a
        // time.
        const int answered = completed ? 97 : pick(0, 96);
        for (int item = 0; item < 97; ++item) {
            const bool value = item < 57;
            // About one reached item in a hundred loses its rating but keeps its time, which
            // depends on item < answered alone.
            const bool given = item < answered && pick(0, 99) != 0;
            ratings << (given ? QString::number(value ? pick(-1, 7) : pick(1, 6)) : QString());
            const int ms = item < answered ? pick(1500, 25000) : 0;
            total += ms;
            times << (item < answered ? QString::number(ms) : QString());
        }
        // The finish is the start plus the sum of the item times. The id comes from i alone, so it
        // does not change with N; stations go round, i = 19 giving 20 and i = 20 giving 1 again.
        f << (completed ? start.addMSecs(total).toString(Qt::ISODateWithMs) : QString())
          << (completed ? QStringLiteral("1") : QStringLiteral("0")) << ratings << times
          << QUuid::createUuidV5(QUuid(), QByteArray::number(i)).toString(QUuid::WithoutBraces)
          << Csv::FormulaSafe(QStringLiteral("Класс-%1").arg(i % 20 + 1));
        buffer += Csv::Row(f);
        if (buffer.size() > (1 << 20)) {
            out.write(buffer);
            buffer.clear();
        }
    }
    out.write(buffer);
    return out.flush() ? 0 : 1;
}
