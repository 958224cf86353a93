/*
 * Writes the tests as rows of a semicolon-style data file and puts the syntax and the .sav beside
 * it. A row can be had in two ways, as a whole line from AppendDataLine or field by field from
 * TextField and NumberField, and both must follow the same column order as
 * ResultsReader::StationHeader(). WriteBesideData comes after the data file is finished, since the
 * .sav writer is given its path and row count.
 */
#include "report/SpssFiles.h"

#include <QDir>
#include "report/Format.h"
#include "report/SavFile.h"
#include "report/SpssSyntax.h"
#include "store/Csv.h"

namespace SpssFiles {

bool IsTextColumn(int column)
{
    // The column just before the first value rating is Completed, a number; text lies before it
    // and from TestId on.
    return column < ResultsReader::FirstValueColumn - 1 || column >= ResultsReader::TestIdColumn;
}

QString TextField(const ResultsReader::Test &t, int column)
{
    switch (column) {
    case 0:
        // Code, name and station are free text, so they pass through FormulaSafe; the dates and
        // the TestId go out as stored.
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
    // Column numbers become array indices from 0 here: FirstValueColumn is V1 at index 0. An
    // unanswered item stays empty and does not turn into 0, which is a valid value rating.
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
    using namespace ResultsReader;
    for (int c = 0; c < FirstValueColumn - 1; ++c) {
        if (c > 0)
            line += Csv::Separator;
        Csv::AppendText(line, TextField(test, c));
    }
    // Completed, the ratings and the times: numbers only, written here and put in at once.
    char numbers[(ColumnCount - FirstValueColumn + 1) * 22];
    // 22 bytes a field are enough: a separator, a sign and at most 19 digits make 21. The one
    // extra field in the array size is Completed.
    char *p = numbers;
    // The separator goes before the number, so a missing answer still takes up its column and the
    // later ones do not shift.
    const auto put = [&p](const std::optional<qint64> &n) {
        *p++ = Csv::Separator;
        if (n)
            p = Format::WriteInteger(p, *n);
    };
    put(test.completed ? 1 : 0);
    for (const std::optional<int> &r : test.answers.values)
        put(r);
    for (const std::optional<int> &r : test.answers.portraits)
        put(r);
    for (const std::optional<qint64> &t : test.answers.times)
        put(t);
    line.append(numbers, p - numbers);
    for (int c = TestIdColumn; c < StationColumnCount; ++c) {
        line += Csv::Separator;
        Csv::AppendText(line, TextField(test, c));
    }
    line += "\r\n";
}

bool WriteBesideData(const Names &names, const QString &folder, qint64 rows, bool withoutNames, const Write &write)
{
    bool ok = write(names.syntax, OutputFolder::Bytes(SpssSyntax::Syntax(names.data, ResultsReader::StationHeader(), withoutNames)));
    if (SavFile::Available() && !names.sav.isEmpty()) {
        const QString data = QDir(folder).filePath(names.data);
        // `&=` does not short-circuit, so the .sav is tried even when the syntax failed. The
        // writer captures `data` and the other locals by reference, so `write` has to run it
        // before returning.
        ok &= write(names.sav, [&](const QString &path, QString *error) { return SavFile::Write(path, data, rows, withoutNames, error); });
    }
    return ok;
}

} // namespace SpssFiles
