#pragma once
// What the delivery tests share: sample rows, files read back, the ids of a folder's rows.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVector>

#include "store/Csv.h"
#include "store/ResultsFile.h"

namespace DeliveryKit {

inline QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline Results::TestData SampleTest(int seed, const QString &station, const QString &name = {})
{
    Results::TestData t;
    t.code = QStringLiteral("D%1").arg(seed);
    t.name = name.isEmpty() ? QStringLiteral("Испытуемый %1").arg(seed) : name;
    t.start = QDateTime(QDate(2026, 12, 24), QTime(9, 0)).addSecs(qint64(seed) * 60);
    t.end = t.start.addSecs(900);
    t.completed = true;
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
        t.stored[pos] = pos <= SurveyTexts::ValueCount ? 1 + (pos + seed) % 9 : 1 + (pos + seed) % 6;
        t.shownMs[pos] = 400 + pos;
    }
    t.testId = Results::NewTestId();
    t.station = station;
    return t;
}

// Test ids of the rows of every results file in a folder, oldest file first.
inline QStringList IdsIn(const QString &folder)
{
    QStringList ids;
    for (const QString &file : Results::ResultsFiles(folder)) {
        QVector<QStringList> rows;
        if (!Csv::Parse(ReadFile(file), rows, nullptr, nullptr))
            continue;
        for (const QStringList &r : rows) {
            if (r.size() == Results::ColumnCount && r != Results::HeaderFields())
                ids << r.at(Results::TestIdColumn);
        }
    }
    return ids;
}

} // namespace DeliveryKit
