#pragma once
// The CSV dialect of the program's files: UTF-8 with a byte-order mark, ';' between fields,
// CRLF line ends, RFC 4180 quoting; text fields are made formula-safe for spreadsheets.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Csv {

inline constexpr char Separator = ';';
inline const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// A text field as it goes into a cell: a leading '=', '+', '-', '@', tab or CR gets a "'" in
// front, so that no spreadsheet runs it as a formula. Quoting is separate (see Row).
QString FormulaSafe(const QString &text);

// One line, CRLF included: fields joined by ';', each quoted when it holds ';', '"', CR or LF.
// Fields are written as given: pass text through FormulaSafe, numbers as they are.
QByteArray Row(const QStringList &fields);
// A whole file: the byte-order mark, then `header` and `rows`, a line each.
QByteArray Document(const QStringList &header, const QVector<QStringList> &rows);
// One field of a row as Row writes it (UTF-8 given), quoted when it needs to be.
void AppendField(QByteArray &line, const QByteArray &field);
// The same for a text: AppendField(line, text.toUtf8()), with no string made for a plain ASCII one.
void AppendText(QByteArray &line, const QString &text);

// Parse a whole file (BOM optional) into rows of fields; `lineOfRow[i]` is the 1-based line
// on which row i starts. Returns false with `error` set on a malformed quote.
bool Parse(const QByteArray &data, QVector<QStringList> &rows, QVector<int> *lineOfRow, QString *error);

// Where the row that starts at `from` ends when it is whole (`columns` fields, every quote closed
// and in its place): just past its line end, or data.size() for a last row saved without one.
// -1 when it is not whole. Tells whether a file's rows end cleanly before another is appended.
qsizetype WholeRow(const QByteArray &data, qsizetype from, int columns);

} // namespace Csv
