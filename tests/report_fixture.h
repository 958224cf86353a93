#pragma once
// Hand-made results files for the qorv-report tests, written in the program's own dialect, and
// what the report suites share: files read and written whole, a folder's tree, the tool run.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include "store/Csv.h"
#include "report/ResultsReader.h"
#include "survey/SurveyTexts.h"

namespace Fixture {

// Answers written compactly, blanks ignored. Values: '.' no answer, 'n' for -1, '0'..'7'.
// Portraits: '.' no answer, '1'..'6' as stored.
inline QStringList ratingFields(const QString &compact, int count)
{
    QStringList out;
    for (const QChar c : compact) {
        if (c == u' ')
            continue;
        out << (c == u'.' ? QString() : c == u'n' ? QStringLiteral("-1") : QString(c));
    }
    while (out.size() < count)
        out << QString();
    return out.mid(0, count);
}

struct Row {
    QString code = QStringLiteral("A17");
    QString name = QStringLiteral("Иванов И. И.");
    QString date = QStringLiteral("2026-12-22");
    QString start = QStringLiteral("2026-12-22T19:57:09.123+03:00");
    QString end = QStringLiteral("2026-12-22T20:15:14.456+03:00"); // 18 min 05.333 s
    bool completed = true;
    QString values = {}; // compact, see ratingFields
    QString portraits = {};
    int itemMs = 0; // every item's time; 0: 1000 + its position

    QStringList fields() const
    {
        QStringList f = {Csv::FormulaSafe(code), Csv::FormulaSafe(name), date, start, end,
                         completed ? QStringLiteral("1") : QStringLiteral("0")};
        f << ratingFields(values, SurveyTexts::ValueCount) << ratingFields(portraits, SurveyTexts::PortraitCount);
        for (int i = 1; i <= SurveyTexts::ItemCount; ++i)
            f << QString::number(itemMs > 0 ? itemMs : 1000 + i);
        return f;
    }
};

inline QByteArray file(const QList<QStringList> &rows)
{
    QByteArray data = Csv::Bom + Csv::Row(ResultsReader::Header());
    for (const QStringList &r : rows)
        data += Csv::Row(r);
    return data;
}

// Every value type's items share one rating (Conformity 0, Tradition 1, Benevolence 2,
// Universalism 3, Self-Direction 4, Stimulation 5, Hedonism 6, Achievement 7, Power -1,
// Security 2; the eleven unkeyed values 3); every portrait type one rating (Conformity 1,
// Tradition 2, Benevolence 3, Universalism 4, Self-Direction 5, Stimulation 6, Hedonism 1,
// Achievement 2, Power 3, Security 4).
inline const QString ByTypeValues = QStringLiteral("33n6433253 0n23243130 323353n333 4127315370 43712n0326 1242726");
inline const QString ByTypePortraits = QStringLiteral("5342461421 5324613342 4542213146 4235411234");

// The TestId of made-up test n.
inline QString testId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A row of the program's own file: 202 fields, TestId and Station last; the test of `day`
// December, 10:00 to 10:18.
inline QStringList stationRow(const QString &code, const QString &name, const QString &id, const QString &station,
                              int day = 22, const QString &values = ByTypeValues,
                              const QString &portraits = ByTypePortraits)
{
    Row r;
    r.code = code;
    r.name = name;
    r.date = QStringLiteral("2026-12-%1").arg(day);
    r.start = QStringLiteral("2026-12-%1T10:00:00.000+03:00").arg(day);
    r.end = QStringLiteral("2026-12-%1T10:18:00.000+03:00").arg(day);
    r.values = values;
    r.portraits = portraits;
    return r.fields() << id << station;
}

// The program's own file of these rows.
inline QByteArray stationFile(const QList<QStringList> &rows)
{
    return Csv::Document(ResultsReader::StationHeader(), rows);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Every file and folder under `root` (links, pipes and sockets too), relative to it, sorted.
inline QStringList tree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The files a run writes for SPSS/PSPP, named for its selection ("", "-B2", "-group-7A"): the data,
// the syntax that reads it and, on Linux, results.sav (the Windows build writes none).
inline QStringList spssFiles(const QString &selection = QString())
{
    QStringList files{QStringLiteral("results-data%1.csv").arg(selection), QStringLiteral("results%1.sps").arg(selection)};
#ifndef Q_OS_WIN
    files << QStringLiteral("results%1.sav").arg(selection);
#endif
    return files;
}

// The built qorv-report (findExecutable knows the system's suffix: qorv-report.exe on Windows).
inline QString toolPath()
{
    const QString folder = qEnvironmentVariable("QORV_BINARY_DIR") + QStringLiteral("/report");
    const QString found = QStandardPaths::findExecutable(QStringLiteral("qorv-report"), {folder});
    return found.isEmpty() ? folder + QStringLiteral("/qorv-report") : found;
}

struct Run {
    int exitCode = -1; // -1: crashed, or killed when it did not finish in time
    QString out;
    QString err;
};

// qorv-report with `args`, its data folder and home in `scratch`.
inline Run runReport(const QString &scratch, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), scratch + QStringLiteral("/home"));
    p.setProcessEnvironment(env);
    p.start(toolPath(), args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace Fixture
