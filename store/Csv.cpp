/*
 * Turns lists of fields into semicolon-separated text and reads such text back. Writing goes from
 * Document through Row to AppendField, which alone decides on quoting; AppendText is a shortcut to
 * the same bytes for plain ASCII. Parse undoes the quoting but leaves FormulaSafe's apostrophe in
 * the field, so a reader has to strip it. WholeRow walks a single row by nearly the same quoting
 * rules without building any fields. The functions share no state beyond the separator and the
 * byte-order mark.
 */
#include "store/Csv.h"

#include <algorithm>

namespace Csv {

QString FormulaSafe(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QChar c = text.front();
    // A typed leading "'" gets one too, so that a reader strips exactly one and never guesses.
    if (c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r' || c == u'\'')
        return QLatin1Char('\'') + text;
    return text;
}

QByteArray Document(const QStringList &header, const QVector<QStringList> &rows)
{
    QByteArray data = Bom + Row(header);
    for (const QStringList &r : rows)
        data += Row(r);
    return data;
}

// An empty list still gives a bare CRLF, which Parse reads back as a row with one empty field.
QByteArray Row(const QStringList &fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += Separator;
        AppendField(line, fields.at(i).toUtf8());
    }
    line += "\r\n";
    return line;
}

void AppendField(QByteArray &line, const QByteArray &f)
{
    // Looking at single bytes is enough: in UTF-8 every byte of a non-ASCII character is 0x80 or
    // above, so none can pass for a separator or a quote.
    const bool quote = f.contains(Separator) || f.contains('"') || f.contains('\r') || f.contains('\n');
    if (!quote) {
        line += f;
        return;
    }
    line += '"';
    for (char ch : f) {
        // Inner quotes are doubled: a"b goes out as "a""b".
        if (ch == '"')
            line += '"';
        line += ch;
    }
    line += '"';
}

void AppendText(QByteArray &line, const QString &text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x80 && c != QLatin1Char(Separator) && c != u'"' && c != u'\r' && c != u'\n';
    });
    if (!plain) {
        AppendField(line, text.toUtf8());
        return;
    }
    const qsizetype at = line.size();
    // data() is taken after the resize, which may move the buffer; writing starts at the old end,
    // so the fields already in the line stay.
    line.resize(at + text.size());
    char *out = line.data() + at;
    for (const QChar c : text)
        *out++ = char(c.unicode());
}

// On failure `rows` keeps the rows finished before the bad one, so a caller must look at the
// result first. `lineOfRow` and `error` may be null.
bool Parse(const QByteArray &data, QVector<QStringList> &rows, QVector<int> *lineOfRow, QString *error)
{
    rows.clear();
    if (lineOfRow)
        lineOfRow->clear();
    qsizetype i = data.startsWith(Bom) ? Bom.size() : 0;
    const qsizetype n = data.size();
    int line = 1;

    QStringList row;
    QByteArray field;
    bool rowOpen = false; // something of the current row has been read
    int rowLine = line;

    auto endField = [&] {
        // Decoded only once the field is complete, so a multi-byte character is never cut.
        row << QString::fromUtf8(field);
        field.clear();
    };
    auto endRow = [&] {
        endField();
        rows << row;
        if (lineOfRow)
            lineOfRow->append(rowLine);
        row.clear();
        rowOpen = false;
    };

    while (i < n) {
        if (!rowOpen) {
            rowOpen = true;
            rowLine = line;
        }
        const char c = data.at(i);
        // A quote opens a quoted field only while nothing of the field has been read.
        if (c == '"' && field.isEmpty()) {
            // A quoted field: runs to the closing quote; "" is one quote.
            const int quoteLine = line;
            ++i;
            bool closed = false;
            while (i < n) {
                const char q = data.at(i);
                if (q == '"') {
                    if (i + 1 < n && data.at(i + 1) == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                // Line feeds inside quotes count too, so a row after a multi-line field still gets
                // its true line number.
                if (q == '\n')
                    ++line;
                field += q;
                ++i;
            }
            if (!closed) {
                if (error)
                    *error = QStringLiteral("line %1: quoted field is not closed").arg(quoteLine);
                return false;
            }
            // Without this check "a"b would be read as ab. The separator or line end itself is
            // left for the next round, which ends the field.
            if (i < n) {
                const char after = data.at(i);
                const bool endsHere = after == Separator || after == '\n'
                        || (after == '\r' && (i + 1 >= n || data.at(i + 1) == '\n'));
                if (!endsHere) {
                    if (error)
                        *error = QStringLiteral("line %1: text after a closing quote").arg(line);
                    return false;
                }
            }
            continue;
        }
        if (c == '"') {
            if (error)
                *error = QStringLiteral("line %1: quote inside an unquoted field").arg(line);
            return false;
        }
        if (c == Separator) {
            endField();
            ++i;
            continue;
        }
        if (c == '\r' && i + 1 < n && data.at(i + 1) == '\n') {
            endRow();
            i += 2;
            ++line;
            continue;
        }
        if (c == '\n') {
            endRow();
            ++i;
            ++line;
            continue;
        }
        field += c;
        ++i;
    }
    // Closes a last row without a line end; after a final CRLF rowOpen is false, so no empty row
    // is added.
    if (rowOpen)
        endRow();
    return true;
}

// `from` must be the start of a row, past any byte-order mark, which would count here as unquoted
// text.
qsizetype WholeRow(const QByteArray &data, qsizetype from, int columns)
{
    enum class At { FieldStart, Unquoted, AfterQuoted } at = At::FieldStart;
    const qsizetype n = data.size();
    int fields = 1;
    for (qsizetype i = from; i < n; ++i) {
        const char c = data.at(i);
        // Seen only outside quotes. For a;b and CRLF from 0 with two columns, CR is at 3 and the
        // result is 5.
        if (c == '\n' || (c == '\r' && i + 1 < n && data.at(i + 1) == '\n'))
            return fields == columns ? i + (c == '\r' ? 2 : 1) : -1;
        if (c == Separator) {
            ++fields;
            at = At::FieldStart;
            continue;
        }
        if (at == At::AfterQuoted)
            return -1; // text after a closing quote
        if (c != '"') {
            at = At::Unquoted;
            continue;
        }
        if (at == At::Unquoted)
            return -1; // a quote inside an unquoted field
        // A quoted field runs to its closing quote; "" is one quote.
        for (++i;; ++i) {
            if (i >= n)
                return -1; // open to the end of the file
            if (data.at(i) != '"')
                continue;
            if (i + 1 < n && data.at(i + 1) == '"') {
                ++i;
                continue;
            }
            break;
        }
        // `i` is still on the closing quote; the outer loop steps past it.
        at = At::AfterQuoted;
    }
    // A last row without its line end (a file saved so by hand) is whole when all its fields are there.
    return from < n && fields == columns ? n : -1;
}

} // namespace Csv
