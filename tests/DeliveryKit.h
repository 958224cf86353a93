#pragma once
// What the delivery tests share: sample rows, files read back, the ids of a folder's rows, and
// stations of a lab as processes of their own.
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

// A station of a lab: its data and its settings in a home of its own.
struct Station {
    QString name;
    QString home; // XDG_DATA_HOME and XDG_CONFIG_HOME live here
    QString localFolder() const { return home + QStringLiteral("/data/QORV"); }
};

// This test program started again as the station, with `args` (its station mode); nothing of
// the test's own environment names a results folder or a database for it.
inline std::unique_ptr<QProcess> LaunchStation(const Station &s, const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), s.home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.home + QStringLiteral("/config"));
    env.remove(QStringLiteral("QORV_RESULTS_DIR"));
    env.remove(QStringLiteral("QORV_DATABASE"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationFilePath(), args);
    return p;
}

// Waits for every run, each up to `timeoutMs`; true when all ended well (the others are named).
inline bool AllEndedWell(const std::vector<std::unique_ptr<QProcess>> &runs, int timeoutMs)
{
    bool ok = true;
    for (const auto &p : runs) {
        const bool ended = p->state() == QProcess::NotRunning || p->waitForFinished(timeoutMs);
        if (!ended || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            qWarning("station run failed: exit %d, %s", p->exitCode(), p->readAllStandardOutput().constData());
            ok = false;
        }
    }
    return ok;
}

} // namespace DeliveryKit
