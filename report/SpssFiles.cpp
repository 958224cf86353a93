#include "report/SpssFiles.h"

#include <QDir>
#include <QSaveFile>
#include "report/Format.h"
#include "report/SavFile.h"
#include "report/SpssSyntax.h"
#include "store/Csv.h"

namespace SpssFiles {

bool IsTextColumn(int column)
{
    return column < ResultsReader::FirstValueColumn - 1 || column >= ResultsReader::TestIdColumn;
}

QString TextField(const ResultsReader::Test &t, int column)
{
    switch (column) {
    case 0:
        return Csv::FormulaSafe(t.code);
    case 1:
        return Csv::FormulaSafe(t.name);
    case 2:
        return t.date;
    case 3:
        return t.start;
    case 4:
        return t.end;
    case ResultsReader::TestIdColumn:
        return t.testId;
    case ResultsReader::StationColumn:
        return Csv::FormulaSafe(t.station);
    default:
        return QString();
    }
}

std::optional<qint64> NumberField(const ResultsReader::Test &t, int column)
{
    if (column == ResultsReader::FirstValueColumn - 1)
        return t.completed ? 1 : 0;
    if (column >= ResultsReader::FirstValueColumn && column < ResultsReader::FirstPortraitColumn)
        return t.answers.values[size_t(column - ResultsReader::FirstValueColumn)];
    if (column >= ResultsReader::FirstPortraitColumn && column < ResultsReader::FirstTimeColumn)
        return t.answers.portraits[size_t(column - ResultsReader::FirstPortraitColumn)];
    if (column >= ResultsReader::FirstTimeColumn && column < ResultsReader::ColumnCount)
        return t.answers.times[size_t(column - ResultsReader::FirstTimeColumn)];
    return std::nullopt;
}

QByteArray DataHeader()
{
    return Csv::Bom + Csv::Row(ResultsReader::StationHeader());
}

QByteArray DataLine(const ResultsReader::Test &test)
{
    QByteArray line;
    line.reserve(1024);
    AppendDataLine(line, test);
    return line;
}

void AppendDataLine(QByteArray &line, const ResultsReader::Test &test)
{
    for (int c = 0; c < ResultsReader::StationColumnCount; ++c) {
        if (c > 0)
            line += Csv::Separator;
        if (IsTextColumn(c))
            Csv::AppendText(line, TextField(test, c));
        else if (const std::optional<qint64> n = NumberField(test, c))
            Format::AppendInteger(line, *n);
    }
    line += "\r\n";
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
    if (SavFile::Available() && !names.sav.isEmpty()) {
        const QString data = QDir(folder).filePath(names.data);
        ok &= write(names.sav, [&](const QString &path, QString *error) { return SavFile::Write(path, data, rows, withoutNames, error); });
    }
    return ok;
}

} // namespace SpssFiles
