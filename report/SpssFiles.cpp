#include "report/SpssFiles.h"

#include <QDir>
#include <QSaveFile>
#include "report/SavFile.h"
#include "report/SpssSyntax.h"
#include "store/Csv.h"

namespace SpssFiles {

QStringList ResultsRow(const ResultsReader::Test &t)
{
    QStringList f;
    f.reserve(ResultsReader::StationColumnCount);
    f << Csv::FormulaSafe(t.code) << Csv::FormulaSafe(t.name) << t.date << t.start << t.end
      << (t.completed ? QStringLiteral("1") : QStringLiteral("0"));
    for (int i = 0; i < SurveyTexts::ValueCount; ++i)
        f << (t.answers.values[size_t(i)] ? QString::number(*t.answers.values[size_t(i)]) : QString());
    for (int i = 0; i < SurveyTexts::PortraitCount; ++i)
        f << (t.answers.portraits[size_t(i)] ? QString::number(*t.answers.portraits[size_t(i)]) : QString());
    for (int i = 0; i < SurveyTexts::ItemCount; ++i)
        f << (t.answers.times[size_t(i)] ? QString::number(*t.answers.times[size_t(i)]) : QString());
    f << t.testId << Csv::FormulaSafe(t.station);
    return f;
}

QByteArray DataHeader()
{
    return Csv::Bom + Csv::Row(ResultsReader::StationHeader());
}

QByteArray DataLine(const ResultsReader::Test &test)
{
    return Csv::Row(ResultsRow(test));
}

bool WriteBesideData(const Names &names, const QString &folder, qint64 rows, bool withoutNames, const Write &write)
{
    const QByteArray syntax = SpssSyntax::Syntax(names.data, ResultsReader::StationHeader(), withoutNames);
    bool ok = write(names.syntax, [&syntax](const QString &path, QString *error) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(syntax) != syntax.size() || !file.commit()) {
            *error = file.errorString();
            return false;
        }
        return true;
    });
    if (SavFile::Available()) {
        const QString data = QDir(folder).filePath(names.data);
        ok &= write(names.sav, [&](const QString &path, QString *error) { return SavFile::Write(path, data, rows, withoutNames, error); });
    }
    return ok;
}

} // namespace SpssFiles
