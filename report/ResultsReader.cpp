#include "report/ResultsReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
constexpr qsizetype ChunkBytes = qsizetype(1) << 20;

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
    return text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid();
}

} // namespace

// The parse of one row: its fields as spans of the buffer (or, for quoted ones, of the scratch
// buffer where doubled quotes are undone).
struct Reader::State {
    struct Span {
        qsizetype offset;
        qsizetype size;
        bool quoted;
    };
    enum class Step { Row, NeedMore, Broken, End };

    QString name;
    std::unique_ptr<QIODevice> file; // a file or the database's table; none when reading bytes in memory
    QByteArray data;
    qsizetype pos = 0;           // where the next row starts
    bool eof = false;
    int line = 1;                // the line of data[pos]
    int columns = 0;             // of the header in force
    int rowsLeftOut = 0;
    std::optional<Message> failure;

    std::vector<Span> fields;
    QByteArray scratch;
    qsizetype rowEnd = 0;
    int rowLines = 0;            // line breaks inside the row, its own end included
    Message broken;
    QByteArray key;
    QVector<Problem> rowProblems;

    // Field i of the last row.
    const char *at(qsizetype i) const
    {
        const Span &s = fields[size_t(i)];
        return (s.quoted ? scratch.constData() : data.constData()) + s.offset;
    }
    qsizetype size(qsizetype i) const { return fields[size_t(i)].size; }
    QByteArray bytes(qsizetype i) const { return QByteArray::fromRawData(at(i), size(i)); }
    QString text(qsizetype i) const { return QString::fromUtf8(at(i), size(i)); }
    bool is(qsizetype i, const char *literal) const
    {
        const qsizetype n = qsizetype(qstrlen(literal));
        return size(i) == n && std::memcmp(at(i), literal, size_t(n)) == 0;
    }

    bool refill();
    Step parseRow();
    Step parseQuoted(qsizetype &i, qsizetype rowStart);
    bool skipLine();
    bool isHeader(int &count) const;
    void readRow(Test &test, QVector<Problem> &problems);
    bool readRating(qsizetype col, Scoring::Part part, std::optional<int> &rating, QString &ru, QString &en) const;
    quint64 identity();
};

bool Reader::State::refill()
{
    if (eof || !file)
        return false;
    data.remove(0, pos);
    pos = 0;
    const qsizetype had = data.size();
    data.resize(had + ChunkBytes);
    const qint64 got = file->read(data.data() + had, ChunkBytes);
    if (got < 0) {
        data.resize(had);
        eof = true;
        const QString why = file->errorString();
        failure = Message{QStringLiteral("%1: чтение прервано (%2); дальше файл не прочитан").arg(name, why),
                          QStringLiteral("%1: reading failed (%2); the rest of the file is not read").arg(name, why)};
        return false;
    }
    data.resize(had + qsizetype(got));
    if (got == 0)
        eof = true;
    return got > 0;
}

Reader::State::Step Reader::State::parseQuoted(qsizetype &i, qsizetype rowStart)
{
    // data[i] is the opening quote: the field runs to the closing one; "" is one quote.
    const qsizetype n = data.size();
    const qsizetype from = scratch.size();
    ++i;
    for (;;) {
        if (i >= n)
            return eof ? (broken = {QStringLiteral("кавычка не закрыта"), QStringLiteral("quoted field is not closed")},
                          Step::Broken)
                       : Step::NeedMore;
        if (i - rowStart > MaxRowBytes) {
            broken = {QStringLiteral("кавычка не закрыта"), QStringLiteral("quoted field is not closed")};
            return Step::Broken;
        }
        const char q = data.at(i);
        if (q == '"') {
            if (i + 1 >= n && !eof)
                return Step::NeedMore;
            if (i + 1 < n && data.at(i + 1) == '"') {
                scratch += '"';
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        if (q == '\n')
            ++rowLines;
        scratch += q;
        ++i;
    }
    fields.push_back({from, scratch.size() - from, true});
    return Step::Row;
}

Reader::State::Step Reader::State::parseRow()
{
    fields.clear();
    scratch.clear();
    rowLines = 0;
    const qsizetype start = pos;
    const qsizetype n = data.size();
    if (start >= n)
        return eof ? Step::End : Step::NeedMore;
    qsizetype i = start;
    qsizetype fieldStart = i;
    bool justQuoted = false; // the field just closed was quoted: a separator or line end must follow
    auto endRow = [&](qsizetype next, bool newline) {
        if (!justQuoted)
            fields.push_back({fieldStart, i - fieldStart, false});
        rowEnd = next;
        rowLines += newline ? 1 : 0;
        return Step::Row;
    };
    for (;;) {
        if (i >= n) {
            if (!eof)
                return Step::NeedMore;
            return endRow(n, false);
        }
        if (i - start > MaxRowBytes) {
            broken = {QStringLiteral("строка длиннее 1 МБ"), QStringLiteral("row longer than 1 MB")};
            return Step::Broken;
        }
        if (!justQuoted) {
            // The bulk of a row: plain characters up to the next separator, quote or line end.
            const char *d = data.constData();
            const qsizetype stop = std::min(n, start + MaxRowBytes + 1);
            while (i < stop && Plain[uchar(d[i])])
                ++i;
            if (i == stop)
                continue;
        }
        const char c = data.at(i);
        if (justQuoted && c != ';' && c != '\n' && c != '\r') {
            broken = {QStringLiteral("текст после закрывающей кавычки"), QStringLiteral("text after a closing quote")};
            return Step::Broken;
        }
        if (c == '"') {
            if (i != fieldStart) {
                broken = {QStringLiteral("кавычка внутри поля без кавычек"), QStringLiteral("quote inside an unquoted field")};
                return Step::Broken;
            }
            const Step s = parseQuoted(i, start);
            if (s != Step::Row)
                return s;
            justQuoted = true;
            continue;
        }
        if (c == ';') {
            if (!justQuoted)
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
            if (i + 1 < n && data.at(i + 1) == '\n')
                return endRow(i + 2, true);
            if (justQuoted) {
                broken = {QStringLiteral("текст после закрывающей кавычки"), QStringLiteral("text after a closing quote")};
                return Step::Broken;
            }
        }
        ++i;
    }
}

// After a broken row: the next row starts on the line after the one the broken row began on.
bool Reader::State::skipLine()
{
    for (;;) {
        const qsizetype nl = data.indexOf('\n', pos);
        if (nl >= 0) {
            pos = nl + 1;
            ++line;
            return true;
        }
        pos = data.size();
        if (!refill())
            return false;
    }
}

bool Reader::State::isHeader(int &count) const
{
    const qsizetype n = qsizetype(fields.size());
    if (n != ColumnCount && n != StationColumnCount)
        return false;
    QByteArray first = bytes(0);
    if (first.startsWith(Csv::Bom))
        first = first.mid(Csv::Bom.size());
    if (first != "Code")
        return false;
    const QStringList &h = stationHeader();
    for (qsizetype i = 1; i < n; ++i)
        if (text(i) != h[i])
            return false;
    count = int(n);
    return true;
}

bool Reader::State::readRating(qsizetype col, Scoring::Part part, std::optional<int> &rating, QString &ru, QString &en) const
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

// The test's id when the row has one, else the whole row's fields: copies of one test in
// several files are told apart from two tests.
quint64 Reader::State::identity()
{
    key.clear();
    if (columns == StationColumnCount && size(TestIdColumn) > 0) {
        key = QByteArrayLiteral("id:") + bytes(TestIdColumn).trimmed().toLower();
    } else {
        key = QByteArrayLiteral("row:");
        for (qsizetype i = 0; i < qsizetype(fields.size()); ++i) {
            key.append(at(i), size(i));
            key += '\x1f';
        }
    }
    return quint64(qHashBits(key.constData(), size_t(key.size()), 0x51ed270b));
}

void Reader::State::readRow(Test &test, QVector<Problem> &problems)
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

Reader::Reader() : d(std::make_unique<State>()) {}
Reader::~Reader() = default;

bool Reader::openData(const QByteArray &data, const QString &name, Message *error)
{
    d = std::make_unique<State>();
    d->name = name;
    d->data = data;
    d->eof = true;
    // The header: the first row, whole.
    const State::Step s = d->parseRow();
    int count = 0;
    if (s == State::Step::Row && d->isHeader(count)) {
        d->columns = count;
        d->pos = d->rowEnd;
        d->line += d->rowLines;
        return true;
    }
    if (s == State::Step::Broken) {
        *error = {QStringLiteral("не файл результатов: ошибка CSV в строке 1 (%1)").arg(d->broken.ru),
                  QStringLiteral("not a results file: CSV error on line 1 (%1)").arg(d->broken.en)};
        return false;
    }
    QString ru = QStringLiteral("не файл результатов: в строке 1 нет заголовка Code;Name;Date;...");
    QString en = QStringLiteral("not a results file: line 1 is not the header Code;Name;Date;...");
    if (s == State::Step::Row) {
        const QStringList &h = stationHeader();
        const qsizetype n = qsizetype(d->fields.size());
        for (qsizetype i = 0; i < ColumnCount; ++i) {
            QString got = i < n ? d->text(i) : QString();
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

bool Reader::open(const QString &path, Message *error)
{
    d = std::make_unique<State>();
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
    while (!d->eof && d->data.indexOf('\n') < 0 && d->data.size() <= MaxRowBytes)
        d->refill();
    if (d->failure) {
        *error = *d->failure;
        return false;
    }
    const qsizetype nl = d->data.indexOf('\n');
    QByteArray head = nl >= 0 ? d->data.left(nl + 1) : d->data;
    std::unique_ptr<QIODevice> keep = std::move(d->file);
    QByteArray rest = std::move(d->data);
    const bool eof = d->eof;
    Message headError;
    if (!openData(head, path, &headError)) {
        *error = {path + QStringLiteral(": ") + headError.ru, path + QStringLiteral(": ") + headError.en};
        return false;
    }
    d->data = std::move(rest);
    d->file = std::move(keep);
    d->eof = eof;
    return true;
}

bool Reader::next(Test &test, const ProblemSink &report)
{
    State &s = *d;
    for (;;) {
        const State::Step step = s.parseRow();
        if (step == State::Step::NeedMore) {
            if (!s.refill() && !s.eof)
                return false;
            if (s.failure)
                return false;
            continue;
        }
        if (step == State::Step::End)
            return false;
        if (step == State::Step::Broken) {
            report(problem(s.line, QString(), QStringLiteral("ошибка CSV (%1); строка пропущена").arg(s.broken.ru),
                           QStringLiteral("CSV error (%1); row left out").arg(s.broken.en), true));
            ++s.rowsLeftOut;
            if (!s.skipLine())
                return false;
            continue;
        }
        const qsizetype count = qsizetype(s.fields.size());
        bool isTest = false;
        int headerCount = 0;
        if (count == 1 && s.size(0) == 0) {
            // a blank line
        } else if (s.isHeader(headerCount)) {
            s.columns = headerCount; // files joined end to end: the next one's header
        } else if (count != s.columns) {
            report(problem(s.line, QString(), QStringLiteral("полей %1, а нужно %2; строка пропущена").arg(count).arg(s.columns),
                           QStringLiteral("%1 fields, %2 expected; row left out").arg(count).arg(s.columns), true));
            ++s.rowsLeftOut;
        } else {
            const int leftBefore = s.rowsLeftOut;
            s.rowProblems.clear();
            s.readRow(test, s.rowProblems);
            for (const Problem &p : std::as_const(s.rowProblems))
                report(p);
            isTest = s.rowsLeftOut == leftBefore;
        }
        s.pos = s.rowEnd;
        s.line += s.rowLines;
        if (isTest)
            return true;
    }
}

qint64 Reader::position() const
{
    if (!d->file)
        return d->pos;
    return d->file->pos() - (d->data.size() - d->pos);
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
