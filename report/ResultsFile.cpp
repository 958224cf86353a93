/*
 * Turns the bytes of a semicolon-separated table of test results into Test records plus a list of
 * bilingual problems. Read loads a file and hands its bytes to Parse, which splits them with
 * Csv::Parse, demands the exact header in the first row and passes the rows after it to readRow. A
 * wrong header rejects the whole input, a bad rating or completion flag drops one row, and a bad
 * date or time is only noted. The results gather in one Contents, which both entry points clear
 * first, so a false return leaves it empty.
 */
#include "report/ResultsFile.h"

#include <QFile>
#include <QRegularExpression>
#include "store/Csv.h"

namespace ResultsFile {

namespace {

Problem problem(int line, const QString &field, QString ru, QString en, bool leftOut)
{
    return Problem{line, field, Message{std::move(ru), std::move(en)}, leftOut};
}

// A stored rating: empty, or an integer in the part's range. Anything else is a problem.
bool readRating(const QString &text, Scoring::Part part, std::optional<int> &rating, QString &ru, QString &en)
{
    rating.reset();
    if (text.isEmpty())
        return true;
    // At most three digits, so toInt() below cannot overflow. A longer number such as "1234" is
    // therefore reported as not a number, not as out of range.
    static const QRegularExpression integer(QStringLiteral("^-?[0-9]{1,3}$"));
    const int lo = Scoring::MinRating(part);
    const int hi = Scoring::MaxRating(part);
    const QString range = QStringLiteral("%1..%2").arg(lo).arg(hi);
    if (!integer.match(text).hasMatch()) {
        const QString shown = Printable(text, 20);
        // Both texts go into one arg() call: chained calls would take a "%2" inside the quoted
        // field for a placeholder.
        ru = QStringLiteral("оценка «%1» не число из %2").arg(shown, range);
        en = QStringLiteral("rating \"%1\" is not a number in %2").arg(shown, range);
        return false;
    }
    const int value = text.toInt();
    if (value < lo || value > hi) {
        ru = QStringLiteral("оценка %1 вне диапазона %2").arg(value).arg(range);
        en = QStringLiteral("rating %1 is outside %2").arg(value).arg(range);
        return false;
    }
    rating = value;
    return true;
}

// An item time: empty, or whole milliseconds. Anything else is reported and left unknown.
bool readItemTime(const QString &text, std::optional<qint64> &ms)
{
    ms.reset();
    if (text.isEmpty())
        return true;
    bool ok = false;
    // The digit test refuses a leading sign or space, and twelve digits fit easily in 64 bits.
    // When either test fails toLongLong() is not called, so `ok` stays false.
    const qint64 value = text.size() <= 12 && text.front().isDigit() ? text.toLongLong(&ok) : -1;
    if (!ok || value < 0)
        return false;
    ms = value;
    return true;
}

// Gives an invalid QDateTime for text it cannot parse; readRow tests isValid() to report it.
QDateTime readTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Appends either one test or at least one problem with its row marked as left out. The fields that
// affect scoring are checked first, and the ones that only warn come after the row is known to be
// kept.
void readRow(const QStringList &row, int line, Contents &out)
{
    // This only records the problem. The caller must also set `bad` or return, or the row would
    // still be added.
    auto leftOut = [&](const QString &field, QString ru, QString en) {
        out.problems.append(problem(line, field, std::move(ru), std::move(en), true));
    };
    auto warn = [&](const QString &field, QString ru, QString en) {
        out.problems.append(problem(line, field, std::move(ru), std::move(en), false));
    };

    // Must come before any row[...] below, since those indexes rely on the full count of columns.
    if (row.size() != ColumnCount) {
        leftOut(QString(),
                QStringLiteral("полей %1, а нужно %2; строка пропущена").arg(row.size()).arg(ColumnCount),
                QStringLiteral("%1 fields, %2 expected; row left out").arg(row.size()).arg(ColumnCount));
        ++out.rowsLeftOut;
        return;
    }

    const QStringList header = Header();
    Test test;
    test.line = line;
    test.code = Unsafe(row[0]);
    test.name = Unsafe(row[1]);
    test.date = row[2];
    test.start = row[3];
    test.end = row[4];

    bool bad = false;
    if (row[5] == QLatin1String("1") || row[5] == QLatin1String("0")) {
        test.completed = row[5] == QLatin1String("1");
    } else {
        leftOut(header[5], QStringLiteral("«%1» вместо 0 или 1").arg(Printable(row[5], 20)),
                QStringLiteral("\"%1\" where 0 or 1 belongs").arg(Printable(row[5], 20)));
        bad = true;
    }

    // Goes on after a bad rating, so that each bad field of the row is reported.
    for (int col = FirstValueColumn; col < FirstPortraitColumn + SurveyTexts::PortraitCount; ++col) {
        const bool isValue = col < FirstPortraitColumn;
        const auto part = isValue ? Scoring::Part::Values : Scoring::Part::Portraits;
        // Items count from 1 within their part: column 6 is the first value (6 - 6 + 1 = 1), and
        // the count starts again at 1 on FirstPortraitColumn.
        const int item = col - (isValue ? FirstValueColumn : FirstPortraitColumn) + 1;
        QString ru, en;
        if (!readRating(row[col], part, test.answers.at(part, item), ru, en)) {
            leftOut(header[col], ru, en);
            bad = true;
        }
    }

    // `bad` is set only after a problem was appended, so last() exists and belongs to this row.
    // The row counts once in rowsLeftOut, however many of its fields are bad.
    if (bad) {
        // Only the last problem of the row says so, to keep the messages short.
        Problem &last = out.problems.last();
        last.what.ru += QStringLiteral("; строка пропущена");
        last.what.en += QStringLiteral("; row left out");
        ++out.rowsLeftOut;
        return;
    }

    // Dates and times do not change the scores: a bad one is reported and the row kept.
    for (int i = 0; i < SurveyTexts::ItemCount; ++i) {
        const int col = FirstTimeColumn + i;
        if (!readItemTime(row[col], test.answers.times[i]))
            warn(header[col], QStringLiteral("«%1» не время в миллисекундах").arg(Printable(row[col], 20)),
                 QStringLiteral("\"%1\" is not a time in milliseconds").arg(Printable(row[col], 20)));
    }
    // Looked up by name, so a header without the column just leaves the field empty.
    if (const qsizetype id = header.indexOf(QLatin1String("TestId")); id >= 0)
        test.testId = row[id];
    if (const qsizetype station = header.indexOf(QLatin1String("Station")); station >= 0)
        test.station = Unsafe(row[station]);
    // The length is tested as well as the parse, so that a date with more text after it is not
    // accepted.
    if (test.date.size() != 10 || !QDate::fromString(test.date, Qt::ISODate).isValid())
        warn(header[2], QStringLiteral("«%1» не дата ГГГГ-ММ-ДД").arg(Printable(test.date, 40)),
             QStringLiteral("\"%1\" is not a YYYY-MM-DD date").arg(Printable(test.date, 40)));
    test.startTime = readTime(test.start);
    if (!test.startTime.isValid())
        warn(header[3], QStringLiteral("«%1» не дата и время; длительность неизвестна").arg(Printable(test.start, 40)),
             QStringLiteral("\"%1\" is not a date and time; duration unknown").arg(Printable(test.start, 40)));
    // An empty End is no problem: endTime stays invalid and durationMs() gives nothing.
    if (!test.end.isEmpty()) {
        test.endTime = readTime(test.end);
        if (!test.endTime.isValid())
            warn(header[4], QStringLiteral("«%1» не дата и время; длительность неизвестна").arg(Printable(test.end, 40)),
                 QStringLiteral("\"%1\" is not a date and time; duration unknown").arg(Printable(test.end, 40)));
    }
    out.tests.append(std::move(test));
}

} // namespace

QStringList Header()
{
    return Results::HeaderFields();
}

QString DefaultPath()
{
    return Results::ResultsFile(Results::DataFolder());
}

// Removes one apostrophe, and only before a character from the list: "'=1" becomes "=1", "''x"
// becomes "'x", while "'abc" and a lone "'" stay as they are.
QString Unsafe(const QString &field)
{
    static const QString risky = QStringLiteral("=+-@\t\r'");
    if (field.size() >= 2 && field[0] == u'\'' && risky.contains(field[1]))
        return field.mid(1);
    return field;
}

QString Printable(const QString &text, int maxLength)
{
    // The ellipsis counts towards the limit: with maxLength 20, a text of 25 characters becomes
    // its first 19 and the ellipsis.
    QString out = text.size() > maxLength ? text.left(maxLength - 1) + QChar(u'\u2026') : text;
    for (QChar &c : out) {
        // Control characters, and the invisible format ones (direction overrides among them).
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'?';
    }
    return out;
}

// msecsTo() compares instants, so differing UTC offsets are allowed for: 10:00+03:00 to
// 09:30+02:00 is 30 minutes, or 1800000 ms. Equal times give 0, which is a known duration, unlike
// nullopt.
std::optional<qint64> Test::durationMs() const
{
    if (!startTime.isValid() || !endTime.isValid())
        return std::nullopt;
    const qint64 ms = startTime.msecsTo(endTime);
    if (ms < 0)
        return std::nullopt;
    return ms;
}

QString Describe(const QString &file, const Problem &p)
{
    QString ru = QStringLiteral("%1, строка %2").arg(file).arg(p.line);
    QString en = QStringLiteral("%1, line %2").arg(file).arg(p.line);
    if (!p.field.isEmpty()) {
        ru += QStringLiteral(", поле %1").arg(p.field);
        en += QStringLiteral(", field %1").arg(p.field);
    }
    // One arg() call for all four, so that a "%" sequence in a file name or message is not filled
    // in by a later one.
    return QStringLiteral("%1: %2 / %3: %4").arg(ru, p.what.ru, en, p.what.en);
}

// `error` is written without a null check, and only when the result is false. True does not mean
// that every row was read: the caller has to look at `problems` and `rowsLeftOut` too.
bool Parse(const QByteArray &data, Contents &out, Message *error)
{
    out = Contents{};
    QVector<QStringList> rows;
    QVector<int> lines;
    QString csvError;
    const bool parsed = Csv::Parse(data, rows, &lines, &csvError);
    // Falls back to the row's index plus one when no line was recorded for it.
    auto lineOf = [&](int i) { return i < lines.size() ? lines[i] : i + 1; };

    const QStringList header = Header();
    // A CSV error is fatal only if the header did not come through; otherwise it is reported after
    // the rows have been read.
    if (!parsed && (rows.isEmpty() || rows.first() != header)) {
        *error = {QStringLiteral("не файл результатов: ошибка CSV (%1)").arg(csvError),
                  QStringLiteral("not a results file: CSV error (%1)").arg(csvError)};
        return false;
    }
    if (rows.isEmpty() || rows.first() != header) {
        QString ru = QStringLiteral("не файл результатов: в строке 1 нет заголовка Code;Name;Date;...");
        QString en = QStringLiteral("not a results file: line 1 is not the header Code;Name;Date;...");
        if (!rows.isEmpty()) {
            const QStringList &first = rows.first();
            // Names only the first column that differs; a missing one shows as empty text. Surplus
            // columns after a full match are caught by the count below.
            for (int i = 0; i < header.size(); ++i) {
                if (i >= first.size() || first[i] != header[i]) {
                    const QString got = i < first.size() ? Printable(first[i], 20) : QString();
                    ru += QStringLiteral(" (поле %1: «%2», нужно «%3»)").arg(i + 1).arg(got, header[i]);
                    en += QStringLiteral(" (field %1: \"%2\", expected \"%3\")").arg(i + 1).arg(got, header[i]);
                    break;
                }
            }
            if (first.size() > header.size()) {
                ru += QStringLiteral(" (полей %1, нужно %2)").arg(first.size()).arg(header.size());
                en += QStringLiteral(" (%1 fields, %2 expected)").arg(first.size()).arg(header.size());
            }
        }
        *error = {ru, en};
        return false;
    }

    for (int i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        // Tested before readRow, which would report a blank line as having the wrong number of
        // fields.
        if (row.isEmpty() || (row.size() == 1 && row.first().isEmpty()))
            continue; // a blank line
        readRow(row, lineOf(i), out);
    }
    if (!parsed) {
        // Broken quoting (a hand-edited or cut-off file): the rows before it still count.
        static const QRegularExpression lineNo(QStringLiteral("line ([0-9]+)"));
        const auto m = lineNo.match(csvError);
        // The line comes from the wording "line N" in the CSV message, so a change to that wording
        // brings in the fallback, the line after the last parsed row.
        const int line = m.hasMatch() ? m.captured(1).toInt() : lineOf(int(rows.size()));
        out.problems.append(problem(line, QString(),
                                    QStringLiteral("ошибка CSV (%1); дальше файл не читается").arg(csvError),
                                    QStringLiteral("CSV error (%1); the rest of the file is left out").arg(csvError), true));
        // Counts one, however many rows the unread rest holds.
        ++out.rowsLeftOut;
    }
    return true;
}

bool Read(const QString &path, Contents &out, Message *error)
{
    out = Contents{};
    QFile file(path);
    if (!file.exists()) {
        *error = {QStringLiteral("%1: файла нет").arg(path), QStringLiteral("%1: no such file").arg(path)};
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = {QStringLiteral("%1: не читается (%2)").arg(path, file.errorString()),
                  QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString())};
        return false;
    }
    // Far beyond any real file (a row is about 1 KB): most likely the wrong file.
    constexpr qint64 MaxSize = qint64(64) * 1024 * 1024;
    // Checked before readAll(), so that an oversized file is not loaded into memory. A file of
    // exactly 64 MB still passes.
    if (file.size() > MaxSize) {
        *error = {QStringLiteral("%1: не файл результатов (больше 64 МБ)").arg(path),
                  QStringLiteral("%1: not a results file (larger than 64 MB)").arg(path)};
        return false;
    }
    const QByteArray data = file.readAll();
    // readAll() has no failure result of its own; without this test a read broken off midway would
    // be parsed as a shorter file.
    if (file.error() != QFileDevice::NoError) {
        *error = {QStringLiteral("%1: не читается (%2)").arg(path, file.errorString()),
                  QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString())};
        return false;
    }
    // Parse does not know the path, so its message is caught here and the path put in front.
    Message parseError;
    if (!Parse(data, out, &parseError)) {
        *error = {path + QStringLiteral(": ") + parseError.ru, path + QStringLiteral(": ") + parseError.en};
        return false;
    }
    return true;
}

} // namespace ResultsFile
