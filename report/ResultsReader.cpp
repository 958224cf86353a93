#include "report/ResultsReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include "store/Csv.h"
#include "store/Database.h"
#include "store/ResultsFile.h"
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ResultsReader {

namespace {

// A row is about 1 KB; one far longer is a broken quote running on, or not a results file.
constexpr qsizetype MaxRowBytes = qsizetype(1) << 20;
// The file is read, and handed to the parsing threads, in pieces of about this size.
constexpr qsizetype PieceBytes = qsizetype(128) << 10;

// Characters that neither end a field nor start a quote.
constexpr std::array<bool, 256> Plain = [] {
    std::array<bool, 256> plain{};
    plain.fill(true);
    for (const char c : {';', '"', '\r', '\n'})
        plain[uchar(c)] = false;
    return plain;
}();

Problem problem(int line, const QString &field, QString ru, QString en, bool leftOut)
{
    return Problem{line, field, Message{std::move(ru), std::move(en)}, leftOut};
}

const QStringList &stationHeader()
{
    static const QStringList h = Results::HeaderFields().mid(0, ColumnCount)
            + QStringList{QStringLiteral("TestId"), QStringLiteral("Station")};
    return h;
}

void noSuchFile(const QString &path, Message *error)
{
    *error = {QStringLiteral("%1: файла нет").arg(path), QStringLiteral("%1: no such file").arg(path)};
}

void cannotRead(const QString &path, const QString &why, Message *error)
{
    *error = {QStringLiteral("%1: не читается (%2)").arg(path, why),
              QStringLiteral("%1: cannot be read (%2)").arg(path, why)};
}

void notRegular(const QString &path, bool folder, Message *error)
{
    if (folder) {
        *error = {QStringLiteral("%1: это папка, а не файл").arg(path),
                  QStringLiteral("%1: a folder, not a file").arg(path)};
        return;
    }
    *error = {QStringLiteral("%1: не обычный файл (устройство, канал или сокет); читаются только файлы результатов").arg(path),
              QStringLiteral("%1: not a regular file (a device, pipe or socket); only results files are read").arg(path)};
}

// "2026-12-22T19:57:09.123+03:00", the form the program writes, without the general parser.
QDateTime quickTime(const char *s, qsizetype n)
{
    auto digits = [&](int at, int count, int &value) {
        value = 0;
        for (int k = at; k < at + count; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return false;
            value = value * 10 + (s[k] - '0');
        }
        return true;
    };
    if (n != 29 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.'
        || (s[23] != '+' && s[23] != '-') || s[26] != ':')
        return {};
    int y, mo, d, h, mi, sec, ms, oh, om;
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi)
        || !digits(17, 2, sec) || !digits(20, 3, ms) || !digits(24, 2, oh) || !digits(27, 2, om))
        return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid() || oh > 14 || om > 59)
        return {};
    const int offset = (s[23] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QDateTime readTime(const QByteArray &bytes, const QString &text)
{
    const QDateTime quick = quickTime(bytes.constData(), bytes.size());
    return quick.isValid() ? quick : QDateTime::fromString(text, Qt::ISODateWithMs);
}

bool validDate(const QString &text)
{
    if (text.size() != 10)
        return false;
    // "2026-12-22", the form the program writes, without the general parser.
    bool plain = text[4] == u'-' && text[7] == u'-';
    int parts[3] = {0, 0, 0};
    for (int i = 0; plain && i < 10; ++i) {
        if (i == 4 || i == 7)
            continue;
        plain = text[i] >= u'0' && text[i] <= u'9';
        int &part = parts[i < 4 ? 0 : (i < 7 ? 1 : 2)];
        part = part * 10 + (text[i].unicode() - u'0');
    }
    if (plain)
        return QDate(parts[0], parts[1], parts[2]).isValid();
    return QDate::fromString(text, Qt::ISODate).isValid();
}

enum class Step { Row, NeedMore, Broken, End };

struct Span {
    qsizetype offset;
    qsizetype size;
    bool quoted;
};

// The fields of a row: as many as a results row has are kept, any beyond only counted (such a
// row is left out by its count alone).
class Fields {
public:
    void clear() { m_count = 0; }
    void push_back(const Span &span)
    {
        if (m_count < m_spans.size())
            m_spans[m_count] = span;
        ++m_count;
    }
    size_t size() const { return m_count; }
    const Span &operator[](size_t i) const { return m_spans[i]; }

private:
    std::array<Span, StationColumnCount + 1> m_spans{};
    size_t m_count = 0;
};

// Rows of one run of bytes, parsed one at a time: the fields of the last row as spans of the
// bytes (or, for quoted ones, of the scratch buffer where doubled quotes are undone).
class Rows {
public:
    void reset(const char *bytes, qsizetype size, bool atEnd)
    {
        data = bytes;
        n = size;
        eof = atEnd;
        pos = 0;
    }

    // `Keep` false: only where the row ends and how far its parse looked (for cutting the file).
    template<bool Keep>
    Step parseRow();
    bool skipLine();
    bool isHeader(int &count) const;
    // The next test, as Reader::next() gives it; false at the end of the bytes.
    template<class Report>
    bool nextTest(Test &test, Report &&report);

    const char *data = nullptr;
    qsizetype n = 0;
    bool eof = true;
    qsizetype pos = 0;   // where the next row starts
    int line = 1;        // the line of data[pos]
    int columns = 0;     // of the header in force
    int rowsLeftOut = 0;
    QString name;

    Fields fields;
    QByteArray scratch;
    qsizetype rowEnd = 0;
    qsizetype reach = 0; // how far the parse of the last row looked
    int rowLines = 0;    // line breaks inside the row, its own end included
    Message broken;

    // Field i of the last row.
    const char *at(qsizetype i) const
    {
        const Span &s = fields[size_t(i)];
        return (s.quoted ? scratch.constData() : data) + s.offset;
    }
    qsizetype size(qsizetype i) const { return fields[size_t(i)].size; }
    QByteArray bytes(qsizetype i) const { return QByteArray::fromRawData(at(i), size(i)); }
    QString text(qsizetype i) const { return QString::fromUtf8(at(i), size(i)); }
    bool is(qsizetype i, const char *literal) const
    {
        const qsizetype len = qsizetype(qstrlen(literal));
        return size(i) == len && std::memcmp(at(i), literal, size_t(len)) == 0;
    }

private:
    template<bool Keep>
    Step parseQuoted(qsizetype &i, qsizetype rowStart);
    Step brokenAt(qsizetype i, const char *ru, const char *en)
    {
        broken = {QString::fromUtf8(ru), QString::fromUtf8(en)};
        reach = std::min(n, i + 2);
        return Step::Broken;
    }
    void readRow(Test &test, QVector<Problem> &problems);
    bool readRating(qsizetype col, Scoring::Part part, std::optional<int> &rating, QString &ru, QString &en) const;
    quint64 identity();

    QByteArray key;
    QVector<Problem> rowProblems;
};

template<bool Keep>
Step Rows::parseQuoted(qsizetype &i, qsizetype rowStart)
{
    // data[i] is the opening quote: the field runs to the closing one; "" is one quote.
    const qsizetype from = scratch.size();
    const qsizetype stop = std::min(n, rowStart + MaxRowBytes + 1);
    ++i;
    for (;;) {
        // The run up to the next quote, at once.
        if (i < stop) {
            const void *q = std::memchr(data + i, '"', size_t(stop - i));
            const qsizetype to = q ? qsizetype(static_cast<const char *>(q) - data) : stop;
            for (const char *c = data + i; (c = static_cast<const char *>(std::memchr(c, '\n', size_t(data + to - c))));
                 ++c)
                ++rowLines;
            if (Keep)
                scratch.append(data + i, to - i);
            i = to;
        }
        if (i >= n)
            return eof ? brokenAt(i, "кавычка не закрыта", "quoted field is not closed") : Step::NeedMore;
        if (i - rowStart > MaxRowBytes)
            return brokenAt(i, "кавычка не закрыта", "quoted field is not closed");
        // data[i] is a quote.
        if (i + 1 >= n && !eof)
            return Step::NeedMore;
        if (i + 1 < n && data[i + 1] == '"') {
            if (Keep)
                scratch += '"';
            i += 2;
            continue;
        }
        ++i;
        break;
    }
    if (Keep)
        fields.push_back({from, scratch.size() - from, true});
    return Step::Row;
}

template<bool Keep>
Step Rows::parseRow()
{
    if (Keep) {
        fields.clear();
        scratch.clear();
    }
    rowLines = 0;
    const qsizetype start = pos;
    if (start >= n)
        return eof ? Step::End : Step::NeedMore;
    qsizetype i = start;
    qsizetype fieldStart = i;
    bool justQuoted = false; // the field just closed was quoted: a separator or line end must follow
    auto endRow = [&](qsizetype next, bool newline) {
        if (Keep && !justQuoted)
            fields.push_back({fieldStart, i - fieldStart, false});
        rowEnd = next;
        reach = next;
        rowLines += newline ? 1 : 0;
        return Step::Row;
    };
    for (;;) {
        if (i >= n) {
            if (!eof)
                return Step::NeedMore;
            return endRow(n, false);
        }
        if (i - start > MaxRowBytes)
            return brokenAt(i, "строка длиннее 1 МБ", "row longer than 1 MB");
        if (!justQuoted) {
            // The bulk of a row: plain characters up to the next separator, quote or line end.
            const qsizetype stop = std::min(n, start + MaxRowBytes + 1);
            while (i < stop && Plain[uchar(data[i])])
                ++i;
            if (i == stop)
                continue;
        }
        const char c = data[i];
        if (justQuoted && c != ';' && c != '\n' && c != '\r')
            return brokenAt(i, "текст после закрывающей кавычки", "text after a closing quote");
        if (c == '"') {
            if (i != fieldStart)
                return brokenAt(i, "кавычка внутри поля без кавычек", "quote inside an unquoted field");
            const Step s = parseQuoted<Keep>(i, start);
            if (s != Step::Row)
                return s;
            justQuoted = true;
            continue;
        }
        if (c == ';') {
            if (Keep && !justQuoted)
                fields.push_back({fieldStart, i - fieldStart, false});
            justQuoted = false;
            fieldStart = ++i;
            continue;
        }
        if (c == '\n')
            return endRow(i + 1, true);
        if (c == '\r') {
            if (i + 1 >= n && !eof)
                return Step::NeedMore;
            if (i + 1 < n && data[i + 1] == '\n')
                return endRow(i + 2, true);
            if (justQuoted)
                return brokenAt(i, "текст после закрывающей кавычки", "text after a closing quote");
        }
        ++i;
    }
}

// After a broken row: the next row starts on the line after the one the broken row began on.
bool Rows::skipLine()
{
    const void *nl = pos < n ? std::memchr(data + pos, '\n', size_t(n - pos)) : nullptr;
    if (!nl) {
        pos = n;
        return false;
    }
    pos = qsizetype(static_cast<const char *>(nl) - data) + 1;
    ++line;
    return true;
}

bool Rows::isHeader(int &count) const
{
    const qsizetype fieldCount = qsizetype(fields.size());
    if (fieldCount != ColumnCount && fieldCount != StationColumnCount)
        return false;
    QByteArray first = bytes(0);
    if (first.startsWith(Csv::Bom))
        first = first.mid(Csv::Bom.size());
    if (first != "Code")
        return false;
    const QStringList &h = stationHeader();
    for (qsizetype i = 1; i < fieldCount; ++i)
        if (text(i) != h[i])
            return false;
    count = int(fieldCount);
    return true;
}

bool Rows::readRating(qsizetype col, Scoring::Part part, std::optional<int> &rating, QString &ru, QString &en) const
{
    rating.reset();
    const qsizetype n = size(col);
    if (n == 0)
        return true;
    const char *s = at(col);
    const bool negative = s[0] == '-';
    const qsizetype digits = n - (negative ? 1 : 0);
    bool number = digits >= 1 && digits <= 3;
    int value = 0;
    for (qsizetype k = negative ? 1 : 0; number && k < n; ++k) {
        number = s[k] >= '0' && s[k] <= '9';
        value = value * 10 + (s[k] - '0');
    }
    const int lo = Scoring::MinRating(part);
    const int hi = Scoring::MaxRating(part);
    if (negative)
        value = -value;
    if (number && value >= lo && value <= hi) {
        rating = value;
        return true;
    }
    const QString range = QStringLiteral("%1..%2").arg(lo).arg(hi);
    if (!number) {
        const QString shown = Printable(text(col), 20);
        ru = QStringLiteral("оценка «%1» не число из %2").arg(shown, range);
        en = QStringLiteral("rating \"%1\" is not a number in %2").arg(shown, range);
        return false;
    }
    ru = QStringLiteral("оценка %1 вне диапазона %2").arg(value).arg(range);
    en = QStringLiteral("rating %1 is outside %2").arg(value).arg(range);
    return false;
}

// A hash that is the same in every run: a row's is written into the deletion records and must
// find the row again in another run (the toolkit's hash is seeded anew in each process). FNV-1a,
// its bits mixed at the end.
constexpr quint64 HashStart = 0xcbf29ce484222325ULL;

quint64 hashOn(quint64 h, const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        h ^= uchar(bytes[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}

quint64 hashEnd(quint64 h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

quint64 fixedHash(const char *bytes, qsizetype size)
{
    return hashEnd(hashOn(HashStart, bytes, size));
}

// The bytes QByteArray::toLower() gives for each byte.
const std::array<char, 256> &lowerBytes()
{
    static const std::array<char, 256> lower = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[size_t(b)] = QByteArray(1, char(b)).toLower().at(0);
        return t;
    }();
    return lower;
}

// The hash of "id:" + the TestId trimmed and in lower case, as fixedHash() of that key, with no
// key made: every row of a large file has one.
quint64 testIdHash(const char *id, qsizetype size)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    qsizetype from = 0;
    while (from < size && space(id[from]))
        ++from;
    while (size > from && space(id[size - 1]))
        --size;
    const std::array<char, 256> &lower = lowerBytes();
    quint64 h = hashOn(HashStart, "id:", 3);
    for (qsizetype i = from; i < size; ++i) {
        const char c = lower[uchar(id[i])];
        h = hashOn(h, &c, 1);
    }
    return hashEnd(h);
}

// The test's id when the row has one, else the whole row's fields: copies of one test in
// several files are told apart from two tests.
quint64 Rows::identity()
{
    if (columns == StationColumnCount && size(TestIdColumn) > 0)
        return testIdHash(at(TestIdColumn), size(TestIdColumn));
    key.resize(0); // its buffer kept for the next row
    key.append("row:", 4);
    for (qsizetype i = 0; i < qsizetype(fields.size()); ++i) {
        key.append(at(i), size(i));
        key += '\x1f';
    }
    return fixedHash(key.constData(), key.size());
}

void Rows::readRow(Test &test, QVector<Problem> &problems)
{
    const QStringList &header = stationHeader();
    const int rowLine = line;
    auto leftOut = [&](const QString &field, QString ru, QString en) {
        problems.append(problem(rowLine, field, std::move(ru), std::move(en), true));
    };
    auto warn = [&](const QString &field, QString ru, QString en) {
        problems.append(problem(rowLine, field, std::move(ru), std::move(en), false));
    };

    test = Test{};
    test.line = rowLine;
    test.file = name;
    bool bad = false;
    if (is(5, "1") || is(5, "0")) {
        test.completed = is(5, "1");
    } else {
        leftOut(header[5], QStringLiteral("«%1» вместо 0 или 1").arg(Printable(text(5), 20)),
                QStringLiteral("\"%1\" where 0 or 1 belongs").arg(Printable(text(5), 20)));
        bad = true;
    }
    for (int col = FirstValueColumn; col < FirstTimeColumn; ++col) {
        const bool isValue = col < FirstPortraitColumn;
        const auto part = isValue ? Scoring::Part::Values : Scoring::Part::Portraits;
        const int item = col - (isValue ? FirstValueColumn : FirstPortraitColumn) + 1;
        QString ru, en;
        if (!readRating(col, part, test.answers.at(part, item), ru, en)) {
            leftOut(header[col], ru, en);
            bad = true;
        }
    }
    if (bad) {
        // Only the last problem of the row says so, to keep the messages short.
        Problem &last = problems.last();
        last.what.ru += QStringLiteral("; строка пропущена");
        last.what.en += QStringLiteral("; row left out");
        ++rowsLeftOut;
        return;
    }

    test.code = Unsafe(text(0));
    test.name = Unsafe(text(1));
    test.date = text(2);
    test.start = text(3);
    test.end = text(4);
    if (columns == StationColumnCount) {
        test.testId = text(TestIdColumn);
        test.station = Unsafe(text(StationColumn));
    }
    test.identity = identity();

    // Times, dates and times of day do not change the scores: a bad one is reported, the row kept.
    for (int i = 0; i < SurveyTexts::ItemCount; ++i) {
        const int col = FirstTimeColumn + i;
        const qsizetype n = size(col);
        if (n == 0)
            continue;
        const char *s = at(col);
        bool ok = n <= 12;
        qint64 ms = 0;
        for (qsizetype k = 0; ok && k < n; ++k) {
            ok = s[k] >= '0' && s[k] <= '9';
            ms = ms * 10 + (s[k] - '0');
        }
        if (ok)
            test.answers.times[size_t(i)] = ms;
        else
            warn(header[col], QStringLiteral("«%1» не время в миллисекундах").arg(Printable(text(col), 20)),
                 QStringLiteral("\"%1\" is not a time in milliseconds").arg(Printable(text(col), 20)));
    }
    if (!validDate(test.date))
        warn(header[2], QStringLiteral("«%1» не дата ГГГГ-ММ-ДД").arg(Printable(test.date, 40)),
             QStringLiteral("\"%1\" is not a YYYY-MM-DD date").arg(Printable(test.date, 40)));
    test.startTime = readTime(bytes(3), test.start);
    if (!test.startTime.isValid())
        warn(header[3], QStringLiteral("«%1» не дата и время; длительность неизвестна").arg(Printable(test.start, 40)),
             QStringLiteral("\"%1\" is not a date and time; duration unknown").arg(Printable(test.start, 40)));
    if (!test.end.isEmpty()) {
        test.endTime = readTime(bytes(4), test.end);
        if (!test.endTime.isValid())
            warn(header[4], QStringLiteral("«%1» не дата и время; длительность неизвестна").arg(Printable(test.end, 40)),
                 QStringLiteral("\"%1\" is not a date and time; duration unknown").arg(Printable(test.end, 40)));
    }
}


template<class Report>
bool Rows::nextTest(Test &test, Report &&report)
{
    for (;;) {
        const Step step = parseRow<true>();
        if (step == Step::End || step == Step::NeedMore)
            return false;
        if (step == Step::Broken) {
            report(problem(line, QString(), QStringLiteral("ошибка CSV (%1); строка пропущена").arg(broken.ru),
                           QStringLiteral("CSV error (%1); row left out").arg(broken.en), true));
            ++rowsLeftOut;
            if (!skipLine())
                return false;
            continue;
        }
        const qsizetype count = qsizetype(fields.size());
        bool isTest = false;
        int headerCount = 0;
        if (count == 1 && size(0) == 0) {
            // a blank line
        } else if (isHeader(headerCount)) {
            columns = headerCount; // files joined end to end: the next one's header
        } else if (count != columns) {
            report(problem(line, QString(), QStringLiteral("полей %1, а нужно %2; строка пропущена").arg(count).arg(columns),
                           QStringLiteral("%1 fields, %2 expected; row left out").arg(count).arg(columns), true));
            ++rowsLeftOut;
        } else {
            const int leftBefore = rowsLeftOut;
            rowProblems.clear();
            readRow(test, rowProblems);
            for (Problem &p : rowProblems)
                report(std::move(p));
            isTest = rowsLeftOut == leftBefore;
        }
        pos = rowEnd;
        line += rowLines;
        if (isTest)
            return true;
    }
}

// A piece of the file cut where a row ends, and what parsing it found.
struct Piece {
    QByteArray bytes;
    qint64 offset = 0;   // of bytes[0] in the file
    int firstLine = 0;
    int columns = 0;     // the header in force at its start, as known when it was handed out
    bool parsed = false;
    bool taken = false;  // by a parsing thread
    std::vector<Test> tests;
    std::vector<qint64> ends; // where each test's row ends in the file
    std::vector<std::pair<size_t, Problem>> problems; // each met before the test of that index
    int rowsLeftOut = 0;
    int columnsAfter = 0;

    // For the next piece, its tables kept; the tests given away are dropped here, on the
    // thread that cuts.
    void reuse()
    {
        bytes = QByteArray();
        offset = 0;
        firstLine = 0;
        columns = 0;
        parsed = false;
        taken = false;
        tests.clear();
        ends.clear();
        problems.clear();
        rowsLeftOut = 0;
        columnsAfter = 0;
    }

    void parse(Rows &rows, const QString &name)
    {
        tests.clear();
        ends.clear();
        problems.clear();
        rows.reset(bytes.constData(), bytes.size(), true);
        rows.line = firstLine;
        rows.columns = columns;
        rows.rowsLeftOut = 0;
        rows.name = name;
        tests.reserve(size_t(bytes.size() / 700 + 1));
        Test test;
        const auto report = [this](Problem &&p) { problems.emplace_back(tests.size(), std::move(p)); };
        while (rows.nextTest(test, report)) {
            tests.push_back(std::move(test));
            ends.push_back(offset + rows.pos);
        }
        rowsLeftOut = rows.rowsLeftOut;
        columnsAfter = rows.columns;
    }
};

} // namespace

// The file is cut into pieces where rows end; threads parse the pieces while the caller takes the
// tests of the first in order. Only a few pieces are in flight, so memory stays bounded whatever
// the number of rows.
struct Reader::State {
    ~State() { stopParsing(); }

    QString name;
    std::unique_ptr<QIODevice> file; // the file, the database's table or the bytes given
    bool eof = false;
    std::optional<Message> failure;
    int columns = 0;             // of the header in force where the caller has read to
    std::atomic<int> columnsHint{0}; // the same, for the pieces cut ahead of the caller
    int rowsLeftOut = 0;         // in the pieces the caller has read
    qint64 position = 0;
    int threadCount = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    qsizetype pieceBytes = PieceBytes;

    // Cutting: the bytes read and not yet handed out, scanned row by row for where to cut.
    QByteArray buffer;
    qint64 bufferOffset = 0;
    int bufferLine = 1;
    qsizetype scanned = 0;       // where the next row to scan starts
    int scannedLine = 1;
    qsizetype reach = 0;         // how far the parse of the rows scanned looked
    qsizetype cut = 0;           // the last place a piece may end
    int cutLine = 1;
    qsizetype quoteAt = -1;      // the next quote at or after `scanned`; -1 not looked for
    Rows scanner;
    std::vector<QByteArray> spare; // the bytes of pieces read, for the next ones (under the lock)
    // Pieces read, for the next ones: their tables kept, and the caller's thread frees nothing
    // (under the lock).
    std::vector<std::unique_ptr<Piece>> spent;

    // Parsing: the pieces handed out, in file order, and the one the caller is reading.
    // The file is read and cut on a thread of its own once it is more than a piece.
    std::deque<std::unique_ptr<Piece>> pieces; // under the lock
    std::unique_ptr<Piece> current;
    bool started = false;
    bool fed = false;            // every piece handed out (under the lock)
    std::thread feeder;
    std::condition_variable room;
    size_t given = 0;
    size_t problemsGiven = 0;
    Rows rows; // for pieces parsed by the caller itself
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable parsed;
    std::deque<Piece *> todo;
    bool stopping = false;
    std::vector<std::thread> threads;

    bool readMore();
    void scanRows();
    std::unique_ptr<Piece> cutPiece();
    std::unique_ptr<Piece> take(qsizetype size, int nextLine);
    void start();
    void feed();
    void startParsing();
    void stopParsing();
    void serve();
    std::unique_ptr<Piece> front();
};

bool Reader::State::readMore()
{
    if (eof || !file) {
        eof = true;
        return false;
    }
    const qsizetype had = buffer.size();
    buffer.resize(had + pieceBytes);
    const qint64 got = file->read(buffer.data() + had, pieceBytes);
    if (got < 0) {
        buffer.resize(had);
        eof = true;
        const QString why = file->errorString();
        failure = Message{QStringLiteral("%1: чтение прервано (%2); дальше файл не прочитан").arg(name, why),
                          QStringLiteral("%1: reading failed (%2); the rest of the file is not read").arg(name, why)};
        return false;
    }
    buffer.resize(had + qsizetype(got));
    if (quoteAt >= had)
        quoteAt = -1; // none was found in what there was; the new bytes may hold one
    if (got == 0)
        eof = true;
    return got > 0;
}

// Finds where the rows in the buffer end: a row without a quote ends at its line's end; one with
// a quote is parsed. A piece may end after a row only where no row before looked further, so that
// every row of a piece parses the same as in the whole file.
void Reader::State::scanRows()
{
    const char *d = buffer.constData();
    const qsizetype n = buffer.size();
    while (scanned < n && cut < pieceBytes) {
        const void *nl = std::memchr(d + scanned, '\n', size_t(n - scanned));
        if (!nl)
            return;
        const qsizetype lineEnd = qsizetype(static_cast<const char *>(nl) - d) + 1;
        if (quoteAt >= 0 && quoteAt < scanned)
            quoteAt = -1;
        if (quoteAt < 0) {
            const void *q = std::memchr(d + scanned, '"', size_t(n - scanned));
            quoteAt = q ? qsizetype(static_cast<const char *>(q) - d) : n;
        }
        if (quoteAt >= lineEnd) {
            scanned = lineEnd;
            ++scannedLine;
        } else {
            scanner.reset(d, n, false);
            scanner.pos = scanned;
            const Step step = scanner.parseRow<false>();
            if (step == Step::NeedMore)
                return;
            reach = std::max(reach, scanner.reach);
            if (step == Step::Row) {
                scanned = scanner.rowEnd;
                scannedLine += scanner.rowLines;
            } else { // broken: the next row starts on the next line
                scanned = lineEnd;
                ++scannedLine;
            }
        }
        if (scanned >= reach) {
            cut = scanned;
            cutLine = scannedLine;
        }
    }
}

std::unique_ptr<Piece> Reader::State::take(qsizetype size, int nextLine)
{
    std::unique_ptr<Piece> piece;
    QByteArray rest;
    {
        const std::lock_guard lock(mutex);
        if (!spare.empty()) { // a piece's bytes read before: no allocation for each piece
            rest = std::move(spare.back());
            spare.pop_back();
        }
        if (!spent.empty()) {
            piece = std::move(spent.back());
            spent.pop_back();
        }
    }
    if (piece)
        piece->reuse();
    else
        piece = std::make_unique<Piece>();
    piece->offset = bufferOffset;
    piece->firstLine = bufferLine;
    piece->columns = columnsHint.load();
    rest.resize(0);
    rest.reserve(2 * pieceBytes);
    rest.append(buffer.constData() + size, buffer.size() - size);
    piece->bytes = std::move(buffer);
    piece->bytes.truncate(size);
    buffer = std::move(rest);
    bufferOffset += size;
    bufferLine = nextLine;
    scanned = 0;
    scannedLine = nextLine;
    reach = 0;
    cut = 0;
    cutLine = nextLine;
    quoteAt = -1;
    return piece;
}

// The next piece: about pieceBytes long, cut after a whole row; the rest of the file at its end.
// Nothing at the end, or after a failed read.
std::unique_ptr<Piece> Reader::State::cutPiece()
{
    for (;;) {
        if (failure) {
            // What was read up to the last whole row counts; the rest is not read.
            const qsizetype size = cut;
            return size > 0 ? take(size, cutLine) : nullptr;
        }
        if (eof)
            return buffer.isEmpty() ? nullptr : take(buffer.size(), bufferLine);
        scanRows();
        if (cut >= pieceBytes)
            return take(cut, cutLine);
        readMore();
    }
}

// The first piece is cut here: a file of one piece is parsed by the caller, and no thread is
// started; a larger one is cut on by the feeder and parsed by the parsing threads.
void Reader::State::start()
{
    started = true;
    std::unique_ptr<Piece> first = cutPiece();
    if (!first || eof) {
        if (first)
            pieces.push_back(std::move(first));
        fed = true;
        return;
    }
    todo.push_back(first.get());
    pieces.push_back(std::move(first));
    startParsing();
    feeder = std::thread([this] { feed(); });
}

// Cuts pieces ahead of the caller, a few in flight at most.
void Reader::State::feed()
{
    const size_t inFlight = size_t(threadCount) + 2;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            room.wait(lock, [&] { return stopping || pieces.size() < inFlight; });
            if (stopping)
                return;
        }
        std::unique_ptr<Piece> piece = cutPiece();
        {
            const std::lock_guard lock(mutex);
            if (!piece) {
                fed = true;
                parsed.notify_all();
                return;
            }
            todo.push_back(piece.get());
            pieces.push_back(std::move(piece));
        }
        work.notify_one();
        parsed.notify_all();
    }
}

void Reader::State::startParsing()
{
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([this] { serve(); });
}

void Reader::State::stopParsing()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_all();
    room.notify_all();
    if (feeder.joinable())
        feeder.join();
    for (std::thread &t : threads)
        t.join();
    threads.clear();
}

void Reader::State::serve()
{
    Rows own;
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return stopping || !todo.empty(); });
        if (stopping)
            return;
        Piece *p = todo.front();
        todo.pop_front();
        p->taken = true;
        lock.unlock();
        p->parse(own, name);
        lock.lock();
        p->parsed = true;
        parsed.notify_all();
    }
}

// The first piece handed out, parsed: by a thread, or here when none has taken it yet. Nothing
// at the end.
std::unique_ptr<Piece> Reader::State::front()
{
    std::unique_ptr<Piece> p;
    bool parseHere = false;
    {
        std::unique_lock lock(mutex);
        parsed.wait(lock, [this] { return !pieces.empty() || fed; });
        if (pieces.empty())
            return nullptr;
        p = std::move(pieces.front());
        pieces.pop_front();
        room.notify_one();
        if (!p->taken) {
            todo.erase(std::remove(todo.begin(), todo.end(), p.get()), todo.end());
            parseHere = true;
        } else {
            parsed.wait(lock, [&] { return p->parsed; });
        }
    }
    // A header met in a piece before changes how the rows after it are read.
    if (parseHere || p->columns != columns) {
        p->columns = columns;
        p->parse(rows, name);
    }
    return p;
}

namespace {

// The header: the first row of `bytes`, whole. False with `error` saying why it is none.
bool readHeader(const QByteArray &bytes, int &columns, qsizetype &end, int &lines, Message *error)
{
    Rows r;
    r.reset(bytes.constData(), bytes.size(), true);
    const Step s = r.parseRow<true>();
    int count = 0;
    if (s == Step::Row && r.isHeader(count)) {
        columns = count;
        end = r.rowEnd;
        lines = r.rowLines;
        return true;
    }
    if (s == Step::Broken) {
        *error = {QStringLiteral("не файл результатов: ошибка CSV в строке 1 (%1)").arg(r.broken.ru),
                  QStringLiteral("not a results file: CSV error on line 1 (%1)").arg(r.broken.en)};
        return false;
    }
    QString ru = QStringLiteral("не файл результатов: в строке 1 нет заголовка Code;Name;Date;...");
    QString en = QStringLiteral("not a results file: line 1 is not the header Code;Name;Date;...");
    if (s == Step::Row) {
        const QStringList &h = stationHeader();
        const qsizetype n = qsizetype(r.fields.size());
        for (qsizetype i = 0; i < ColumnCount; ++i) {
            QString got = i < n ? r.text(i) : QString();
            if (i == 0 && got.startsWith(QChar(0xFEFF)))
                got = got.mid(1);
            if (got != h[i]) {
                got = Printable(got, 20);
                ru += QStringLiteral(" (поле %1: «%2», нужно «%3»)").arg(i + 1).arg(got, h[i]);
                en += QStringLiteral(" (field %1: \"%2\", expected \"%3\")").arg(i + 1).arg(got, h[i]);
                break;
            }
        }
        if (n != ColumnCount && n != StationColumnCount) {
            ru += QStringLiteral(" (полей %1, нужно %2 или %3)").arg(n).arg(ColumnCount).arg(StationColumnCount);
            en += QStringLiteral(" (%1 fields, %2 or %3 expected)").arg(n).arg(ColumnCount).arg(StationColumnCount);
        }
    }
    *error = {ru, en};
    return false;
}

} // namespace

Reader::Reader() : d(std::make_unique<State>()) {}
Reader::~Reader() = default;

void Reader::setParsing(int threads, qsizetype pieceBytes)
{
    d->threadCount = std::clamp(threads, 1, 64);
    if (pieceBytes > 0)
        d->pieceBytes = pieceBytes;
}

void Reader::renew()
{
    auto fresh = std::make_unique<State>();
    fresh->threadCount = d->threadCount;
    fresh->pieceBytes = d->pieceBytes;
    d = std::move(fresh);
}

// Reading goes on from `end`, just past the header.
void Reader::startAfterHeader(int columns, qsizetype end, int lines)
{
    d->columns = columns;
    d->columnsHint = columns;
    d->position = end;
    d->bufferOffset = end;
    d->bufferLine = 1 + lines;
    d->scannedLine = d->bufferLine;
    d->cutLine = d->bufferLine;
}

bool Reader::openData(const QByteArray &data, const QString &name, Message *error)
{
    renew();
    d->name = name;
    int columns = 0;
    qsizetype end = 0;
    int lines = 0;
    if (!readHeader(data, columns, end, lines, error))
        return false;
    auto bytes = std::make_unique<QBuffer>();
    bytes->setData(data);
    bytes->open(QIODevice::ReadOnly);
    bytes->seek(end);
    d->file = std::move(bytes);
    startAfterHeader(columns, end, lines);
    return true;
}
bool Reader::open(const QString &path, Message *error)
{
    renew();
    if (Database::IsUri(path)) {
        QString why;
        std::unique_ptr<QIODevice> table = Database::OpenTable(path, &why);
        if (!table) {
            *error = {QStringLiteral("%1: база данных недоступна: %2").arg(path, why),
                      QStringLiteral("%1: the database cannot be read: %2").arg(path, why)};
            return false;
        }
        return openDevice(std::move(table), path, error);
    }
    auto file = std::make_unique<QFile>();
#ifndef Q_OS_WIN
    // A device is not even opened (opening some has effects of its own); the open is
    // non-blocking, so that a pipe with no writer cannot hold the program, and what was opened is
    // checked again, as the name may have changed in between.
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    if (::stat(native.constData(), &named) == 0 && !S_ISREG(named.st_mode)) {
        notRegular(path, S_ISDIR(named.st_mode), error);
        return false;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            noSuchFile(path, error);
        else
            cannotRead(path, qt_error_string(e), error);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        notRegular(path, folder, error);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotRead(path, file->errorString(), error);
        return false;
    }
#else
    const QFileInfo info(path);
    if (!info.exists()) {
        noSuchFile(path, error);
        return false;
    }
    if (!info.isFile()) {
        notRegular(path, info.isDir(), error);
        return false;
    }
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly)) {
        cannotRead(path, file->errorString(), error);
        return false;
    }
#endif
    return openDevice(std::move(file), path, error);
}

bool Reader::openDevice(std::unique_ptr<QIODevice> device, const QString &path, Message *error)
{
    d->name = path;
    d->file = std::move(device);
    // Enough of the file for the header row.
    while (!d->eof && d->buffer.indexOf('\n') < 0 && d->buffer.size() <= MaxRowBytes)
        d->readMore();
    if (d->failure) {
        *error = *d->failure;
        return false;
    }
    const qsizetype nl = d->buffer.indexOf('\n');
    const QByteArray head = nl >= 0 ? d->buffer.left(nl + 1) : d->buffer;
    int columns = 0;
    qsizetype end = 0;
    int lines = 0;
    Message headError;
    if (!readHeader(head, columns, end, lines, &headError)) {
        *error = {path + QStringLiteral(": ") + headError.ru, path + QStringLiteral(": ") + headError.en};
        return false;
    }
    d->buffer.remove(0, end);
    d->quoteAt = -1;
    startAfterHeader(columns, end, lines);
    return true;
}

bool Reader::next(Test &test, const ProblemSink &report)
{
    State &s = *d;
    for (;;) {
        if (s.current) {
            Piece &p = *s.current;
            while (s.problemsGiven < p.problems.size() && p.problems[s.problemsGiven].first <= s.given)
                report(p.problems[s.problemsGiven++].second);
            if (s.given < p.tests.size()) {
                test = std::move(p.tests[s.given]);
                s.position = p.ends[s.given];
                ++s.given;
                return true;
            }
            s.rowsLeftOut += p.rowsLeftOut;
            s.columns = p.columnsAfter;
            s.position = p.offset + p.bytes.size();
            s.columnsHint = s.columns;
            {
                const std::lock_guard lock(s.mutex);
                if (s.spare.size() < 2)
                    s.spare.push_back(std::move(p.bytes));
                if (s.spent.size() < 2)
                    s.spent.push_back(std::move(s.current));
            }
            s.current.reset();
        }
        if (!s.started)
            s.start();
        s.current = s.front();
        if (!s.current)
            return false;
        s.given = 0;
        s.problemsGiven = 0;
    }
}

qint64 Reader::position() const
{
    return d->position;
}

int Reader::rowsLeftOut() const
{
    return d->rowsLeftOut;
}

const std::optional<Message> &Reader::failure() const
{
    return d->failure;
}

bool LooksLikeResults(const QString &path)
{
    Reader reader;
    Message ignored;
    return reader.open(path, &ignored);
}

QStringList Header()
{
    return stationHeader().mid(0, ColumnCount);
}

QStringList StationHeader()
{
    return stationHeader();
}

QString DefaultPath()
{
    return Results::ResultsFile(Results::DataFolder());
}

QString Unsafe(const QString &field)
{
    static const QString risky = QStringLiteral("=+-@\t\r'");
    if (field.size() >= 2 && field[0] == u'\'' && risky.contains(field[1]))
        return field.mid(1);
    return field;
}

QString Printable(const QString &text, int maxLength)
{
    QString out = text.size() > maxLength ? text.left(maxLength - 1) + QChar(u'\u2026') : text;
    for (QChar &c : out) {
        // Control characters, and the invisible format ones (direction overrides among them).
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'?';
    }
    return out;
}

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
    return QStringLiteral("%1: %2 / %3: %4").arg(ru, p.what.ru, en, p.what.en);
}

namespace {

void readAll(Reader &reader, Contents &out)
{
    Test test;
    while (reader.next(test, [&](const Problem &p) { out.problems.append(p); }))
        out.tests.append(std::move(test));
    out.rowsLeftOut = reader.rowsLeftOut();
}

} // namespace

bool Parse(const QByteArray &data, Contents &out, Message *error)
{
    out = Contents{};
    Reader reader;
    if (!reader.openData(data, QString(), error))
        return false;
    readAll(reader, out);
    return true;
}

bool Read(const QString &path, Contents &out, Message *error)
{
    out = Contents{};
    Reader reader;
    if (!reader.open(path, error))
        return false;
    readAll(reader, out);
    if (reader.failure()) {
        *error = *reader.failure();
        return false;
    }
    return true;
}

} // namespace ResultsReader
