/*
 * Writes tests, their scores and answers into an .xlsx file through libxlsxwriter, one row at a
 * time. Writer opens a Book under a hidden temporary name beside the target and starts the scores
 * and answers sheets; add() puts each test on the same row of both. finish() adds the optional
 * group sheet and the code book, closes the Book and renames the file to its final name, so the
 * target name never shows a half-written workbook. Write errors are remembered in the Book and
 * come out only when it is closed. In a build without the library, the same interface exists but
 * finish() fails.
 */
#include "report/Workbook.h"

#include <cstdio>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#ifdef QORV_WORKBOOK
#include <xlsxwriter.h>
#endif
#include "report/Format.h"
#include "report/ScoresFile.h"

namespace Workbook {

// Sheet names must differ from each other and stay within the format's 31 characters, or the
// library refuses the sheet.
QString ScoresSheet() { return QStringLiteral("Баллы"); }
QString AnswersSheet() { return QStringLiteral("Ответы"); }
QString GroupSheet() { return QStringLiteral("Группа"); }
QString CodebookSheet() { return QStringLiteral("Кодовая книга"); }

#ifdef QORV_WORKBOOK

bool Available() { return true; }

namespace {

using ScoresFile::Cell;
using ScoresFile::Column;
using ScoresFile::Kind;

// The longest text a cell holds, in bytes of UTF-8.
constexpr int MaxCellBytes = 32767;

// A text over the limit is shortened here, because a string refused by the library would make
// write() mark the whole book as failed.
QByteArray cellText(const QString &s)
{
    QByteArray u = s.toUtf8();
    if (u.size() <= MaxCellBytes)
        return u;
    int cut = MaxCellBytes;
    // u[cut] is the first byte dropped; while it is a continuation byte (10xxxxxx), the cut would
    // split a character. With two-byte Cyrillic letters only, byte 32767 is the second half of a
    // letter, so the cut moves to 32766 and 16383 whole letters remain.
    while (cut > 0 && (static_cast<unsigned char>(u[cut]) & 0xC0) == 0x80)
        --cut; // never inside a character
    return u.left(cut);
}

// The type an item belongs to, or -1.
int typeOf(Scoring::Part part, int item)
{
    // A plain search through the keys of the part; if an item stood in two keys, the lower type
    // number would win.
    for (int t = 0; t < Scoring::TypeCount; ++t)
        for (int i : Scoring::Key(part, t))
            if (i == item)
                return t;
    return -1;
}

// The text for the code book's key column. The -1 of typeOf() is caught here and never reaches the
// type names.
QString itemKey(Scoring::Part part, int item)
{
    const int t = typeOf(part, item);
    return t >= 0 ? Format::TypeNameTrimmed(t) : QStringLiteral("не входит ни в один тип (учитывается в MRAT)");
}

// Built once and returned by reference: the code book keeps pointers to this list, so it has to
// outlive the call.
const QVector<Column> &answerColumns()
{
    static const QVector<Column> columns = [] {
        QVector<Column> c;
        // These definitions are taken over from the scores sheet, so both sheets describe them
        // alike. Cells are matched to columns by position alone: a column added to or dropped from
        // this choice needs the same change in answerCells(), or everything after it shifts.
        for (const Column &s : ScoresFile::Columns())
            if (s.name == QLatin1String("Code") || s.name == QLatin1String("Name") || s.name == QLatin1String("Date")
                || s.name == QLatin1String("Start") || s.name == QLatin1String("Completed") || s.name == QLatin1String("Line"))
                c << s;
        c << Column{QStringLiteral("TestId"), Kind::Text, QStringLiteral("Номер теста (UUID); пусто в файлах без этого столбца"), QString(), QString()};
        c << Column{QStringLiteral("Station"), Kind::Text, QStringLiteral("Рабочее место; пусто в файлах без этого столбца"), QString(), QString()};
        for (int i = 1; i <= SurveyTexts::ValueCount; ++i)
            c << Column{QStringLiteral("V%1").arg(i), Kind::Integer,
                        QStringLiteral("Ценность %1 «%2»: оценка (-1 - противоречит принципам, 0 - не важна, 3 - важна, "
                                       "6 - очень важна, 7 - высшей значимости); пусто - нет ответа")
                                .arg(i).arg(Format::ShortItemName(Scoring::Part::Values, i)),
                        QStringLiteral("-1..7"), itemKey(Scoring::Part::Values, i)};
        for (int i = 1; i <= SurveyTexts::PortraitCount; ++i)
            c << Column{QStringLiteral("P%1").arg(i), Kind::Integer,
                        QStringLiteral("Портрет %1 «%2»: оценка (1 - очень похож на меня ... 6 - совсем не похож); "
                                       "пусто - нет ответа")
                                .arg(i).arg(Format::ShortItemName(Scoring::Part::Portraits, i)),
                        QStringLiteral("1..6"), itemKey(Scoring::Part::Portraits, i)};
        // Times are numbered through both parts: up to ValueCount the item is a value, and i =
        // ValueCount + 1 is portrait 1.
        for (int i = 1; i <= SurveyTexts::ItemCount; ++i) {
            const bool value = i <= SurveyTexts::ValueCount;
            c << Column{QStringLiteral("T%1").arg(i), Kind::Integer,
                        QStringLiteral("Время на пункте %1 (%2 %3), мс; пусто - пункт не пройден")
                                .arg(i).arg(value ? QStringLiteral("ценность") : QStringLiteral("портрет"))
                                .arg(value ? i : i - SurveyTexts::ValueCount),
                        QStringLiteral("0.."), QString()};
        }
        return c;
    }();
    return columns;
}

// One row for the answers sheet. An answer not given becomes a cell without a number, which is
// left empty in the sheet and so cannot be confused with a 0.
QVector<Cell> answerCells(const ResultsReader::Test &t)
{
    // A cell is a text and an optional number; the kind of its column decides which of the two is
    // written. Hence Completed, an integer column, carries 1 or 0 as a number and no text.
    QVector<Cell> r = {
        {t.code, {}}, {t.name, {}}, {t.date, {}}, {t.start, {}}, {QString(), double(t.completed ? 1 : 0)},
        {QString(), double(t.line)}, {t.testId, {}}, {t.station, {}},
    };
    // Same order as answerColumns(): Code, Name, Date, Start, Completed, Line as in the scores.
    for (const auto &v : t.answers.values)
        r << Cell{QString(), v ? std::optional<double>(*v) : std::nullopt};
    for (const auto &p : t.answers.portraits)
        r << Cell{QString(), p ? std::optional<double>(*p) : std::nullopt};
    for (const auto &ms : t.answers.times)
        r << Cell{QString(), ms ? std::optional<double>(double(*ms)) : std::nullopt};
    return r;
}

} // namespace

namespace {

// The library takes names as bytes. On Windows it reads them as UTF-8 for the wide-character
// calls (the ANSI code page cannot spell every folder name); elsewhere the file system's bytes.
QByteArray libraryName(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

} // namespace

// Owner of one libxlsxwriter workbook. Check ok() before starting a sheet, and call close() at
// most once, since the library frees the workbook as it closes it. A failed sheet or cell does not
// stop the work: it sets m_failed, and close() then returns false.
class Book {
public:
    Book(const QString &path, const QString &tmpdir)
        : m_tmpdir(libraryName(tmpdir)), m_path(libraryName(path))
    {
        lxw_workbook_options options{};
        // The price of this mode is order: once a lower row of a sheet is begun, the rows above it
        // can no longer be written.
        options.constant_memory = LXW_TRUE; // rows go to disk as they come: memory stays flat
        options.tmpdir = m_tmpdir.data(); // beside the reports (owner-only), not the shared /tmp
        options.use_zip64 = LXW_FALSE;
        // On failure the formats are never created and ok() stays false. The formats below belong
        // to the workbook and are freed with it.
        m_book = workbook_new_opt(m_path.constData(), &options);
        if (!m_book)
            return;
        m_header = workbook_add_format(m_book);
        format_set_bold(m_header);
        format_set_text_wrap(m_header);
        format_set_align(m_header, LXW_ALIGN_VERTICAL_TOP);
        format_set_bg_color(m_header, 0xEEEEEE);
        format_set_bottom(m_header, LXW_BORDER_THIN);
        m_text = workbook_add_format(m_book);
        format_set_num_format(m_text, "@");
        // Formats change only what is displayed: 3.456 shows as 3.46, while the cell keeps the
        // full value.
        m_number = workbook_add_format(m_book);
        format_set_num_format(m_number, "0.00");
        m_integer = workbook_add_format(m_book);
        format_set_num_format(m_integer, "0");
        m_rank = workbook_add_format(m_book);
        format_set_num_format(m_rank, "0.0");
    }
    // A book not closed is dropped unwritten: closing would write the whole file only to remove it.
    ~Book()
    {
        // After close() the pointer refers to memory the library has already freed, so freeing it
        // again here would be a double free.
        if (!m_book || m_closed)
            return;
        lxw_worksheet *ws = nullptr;
        LXW_FOREACH_WORKSHEET(ws, m_book)
        {
            if (ws->optimize_tmpfile) { // the rows so far (removed once closed)
                fclose(ws->optimize_tmpfile);
                ws->optimize_tmpfile = nullptr;
            }
        }
        lxw_workbook_free(m_book);
    }
    // Two copies would each free the same workbook.
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    bool ok() const { return m_book != nullptr; }

    // A sheet of `columns` with a frozen header and `frozenColumns` frozen at its left.
    lxw_worksheet *startSheet(const QString &name, const QVector<Column> &columns, int frozenColumns)
    {
        // Null means the library refused the sheet, for instance for a duplicate name. Callers may
        // pass that null on to writeRow(), which ignores it; the failure is reported by close().
        lxw_worksheet *ws = workbook_add_worksheet(m_book, name.toUtf8().constData());
        if (!ws) {
            m_failed = true;
            return nullptr;
        }
        // The header is row 0 and has to be written before any data, as rows can only go
        // downwards.
        for (int c = 0; c < columns.size(); ++c) {
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), width(columns[c]), nullptr);
            write(ws, 0, c, columns[c].name, m_header);
        }
        worksheet_freeze_panes(ws, 1, lxw_col_t(frozenColumns));
        return ws;
    }

    // Row `row` (1: the first under the header) of a sheet.
    void writeRow(lxw_worksheet *ws, int row, const QVector<Column> &columns, const QVector<Cell> &cells)
    {
        if (!ws)
            return;
        // Pairs cells with columns by index and stops at the shorter list, so a short row leaves
        // its last columns empty.
        for (int c = 0; c < columns.size() && c < cells.size(); ++c)
            cell(ws, row, c, columns[c], cells[c]);
    }

    // For a table that is complete beforehand; rows[0] goes to row 1, under the header.
    void sheet(const QString &name, const QVector<Column> &columns, const QVector<QVector<Cell>> &rows, int frozenColumns)
    {
        lxw_worksheet *ws = startSheet(name, columns, frozenColumns);
        for (int r = 0; r < rows.size(); ++r)
            writeRow(ws, r + 1, columns, rows[r]);
    }

    // The code book: every column of the sheets named.
    void codebook(const QVector<std::pair<QString, const QVector<Column> *>> &sheets)
    {
        // Here the columns supply only the headings; the rows below are written directly as text,
        // in the default format.
        const QVector<Column> columns = {
            {QStringLiteral("Лист"), Kind::Text, {}, {}, {}}, {QStringLiteral("Столбец"), Kind::Text, {}, {}, {}},
            {QStringLiteral("Значение"), Kind::Text, {}, {}, {}}, {QStringLiteral("Тип данных"), Kind::Text, {}, {}, {}},
            {QStringLiteral("Диапазон"), Kind::Text, {}, {}, {}}, {QStringLiteral("Ключ (пункты)"), Kind::Text, {}, {}, {}},
        };
        QVector<QVector<Cell>> rows;
        for (const auto &[sheetName, sheetColumns] : sheets)
            for (const Column &c : *sheetColumns)
                rows << QVector<Cell>{{sheetName, {}}, {c.name, {}}, {c.meaning, {}}, {kindName(c.kind), {}}, {c.range, {}}, {c.key, {}}};
        lxw_worksheet *ws = workbook_add_worksheet(m_book, CodebookSheet().toUtf8().constData());
        if (!ws) {
            m_failed = true;
            return;
        }
        // One width for each column above, in the same order: a new column needs a width too, or
        // the loop reads past the end.
        const double widths[] = {14, 28, 90, 12, 10, 60};
        for (int c = 0; c < columns.size(); ++c) {
            write(ws, 0, c, columns[c].name, m_header);
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
        }
        worksheet_freeze_panes(ws, 1, 2);
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < columns.size(); ++c)
                write(ws, r + 1, c, rows[r][c].text, nullptr);
    }

    // Writes the file. False with `error` set.
    bool close(QString *error)
    {
        // Set before either path, because both hand the workbook to workbook_close(), which frees
        // it whether or not it succeeds.
        m_closed = true;
        if (m_failed) {
            // A failed book is still closed so that the library releases its memory and temporary
            // files; whatever it writes is removed by Writer::finish().
            workbook_close(m_book);
            *error = QStringLiteral("workbook");
            return false;
        }
        const lxw_error e = workbook_close(m_book);
        if (e != LXW_NO_ERROR) {
            *error = QString::fromUtf8(lxw_strerror(e));
            return false;
        }
        return true;
    }

private:
    static QString kindName(Kind k)
    {
        switch (k) {
        case Kind::Text:
            return QStringLiteral("текст");
        case Kind::Integer:
            return QStringLiteral("целое");
        case Kind::Number:
            return QStringLiteral("число");
        case Kind::Rank:
            return QStringLiteral("ранг");
        }
        return {};
    }

    // Width in characters. Names with long contents come first, then all other text columns;
    // numeric columns follow their heading within 7 to 20. "V1" gives 3.2 and so 7, a name of 10
    // letters 12, one of 18 letters 20.8 and so 20.
    static double width(const Column &c)
    {
        if (c.name == QLatin1String("Name"))
            return 24;
        if (c.name == QLatin1String("Start") || c.name == QLatin1String("End") || c.name == QLatin1String("TestId"))
            return 30;
        if (c.kind == Kind::Text)
            return 14;
        return std::max(7.0, std::min(20.0, c.name.size() * 1.1 + 1));
    }

    void write(lxw_worksheet *ws, int row, int col, const QString &s, lxw_format *f)
    {
        // An empty text makes no cell at all, so the cell counts as blank in the spreadsheet.
        if (s.isEmpty())
            return;
        if (worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), cellText(s).constData(), f) != LXW_NO_ERROR)
            m_failed = true;
    }

    void cell(lxw_worksheet *ws, int row, int col, const Column &c, const Cell &v)
    {
        if (c.kind == Kind::Text) {
            write(ws, row, col, v.text, m_text); // text, so that a code 007 stays 007
            return;
        }
        // No number means no cell: a missing score must not turn into 0.
        if (!v.number)
            return;
        // Integer is the remaining case here, since text columns have already returned.
        lxw_format *f = c.kind == Kind::Number ? m_number : c.kind == Kind::Rank ? m_rank : m_integer;
        if (worksheet_write_number(ws, lxw_row_t(row), lxw_col_t(col), *v.number, f) != LXW_NO_ERROR)
            m_failed = true;
    }

    QByteArray m_tmpdir;
    QByteArray m_path;
    lxw_workbook *m_book = nullptr;
    lxw_format *m_header = nullptr;
    lxw_format *m_text = nullptr;
    lxw_format *m_number = nullptr;
    lxw_format *m_integer = nullptr;
    lxw_format *m_rank = nullptr;
    bool m_closed = false;
    bool m_failed = false;
};

namespace {

// Puts the finished file in place of an existing one. QFile::rename() does not overwrite, so on
// Windows the old file is removed first; elsewhere std::rename() replaces it in one step, but only
// within one file system.
bool replace(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    QFile::remove(to);
    return QFile::rename(from, to);
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace

Writer::Writer(const QString &path) : m_path(path)
{
    // For /out/r.xlsx the partial file is /out/.r.xlsx.<32 hex digits>.part. The same folder keeps
    // the later rename within one file system, and the random part keeps two writers to one target
    // apart.
    const QFileInfo target(path);
    m_partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.'
            + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    m_book = std::make_unique<Book>(m_partial, target.absolutePath());
    if (!m_book->ok())
        return;
    // Both sheets stay open together, each collecting its own rows, so add() can write to them in
    // turn. Their first two columns stay in view when scrolling.
    m_scores = m_book->startSheet(ScoresSheet(), ScoresFile::Columns(), 2);
    m_answers = m_book->startSheet(AnswersSheet(), answerColumns(), 2);
}

Writer::~Writer()
{
    // Reached without finish(), the work is abandoned: the Book is dropped unwritten, then
    // anything under the partial name is removed. The target is not touched.
    if (!m_finished) {
        m_book.reset();
        QFile::remove(m_partial);
    }
}

// Must not be called after finish(), which has released the Book. It reports nothing itself: a
// failed write shows in the result of finish().
void Writer::add(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    // A sheet holds 1,048,576 rows, the header among them; later tests are in scores.csv only.
    constexpr int MaxRows = 1048575;
    if (!m_book->ok() || m_rows >= MaxRows)
        return;
    // Counted up first, so the first test lands on row 1 and the header keeps row 0. The check
    // above still admits a test at 1,048,574 rows, which then fills the last row of the sheet.
    ++m_rows;
    m_book->writeRow(m_scores, m_rows, ScoresFile::Columns(), ScoresFile::Cells(test, scores, reportFile));
    m_book->writeRow(m_answers, m_rows, answerColumns(), answerCells(test));
}

bool Writer::finish(const GroupTable::Table *group, const QString &to, QString *error)
{
    // From here on the destructor leaves the files alone; the failure paths below clean up
    // themselves.
    m_finished = true;
    // An empty `to` means the path given at construction. The partial file lies beside that path,
    // so outside Windows another target must be on the same file system.
    const QString target = to.isEmpty() ? m_path : to;
    if (!m_book->ok()) {
        m_book.reset();
        *error = QStringLiteral("workbook");
        return false;
    }
    // Holds pointers to the column lists, not copies; the code book goes through them in this
    // order.
    QVector<std::pair<QString, const QVector<Column> *>> described = {
        {ScoresSheet(), &ScoresFile::Columns()}, {AnswersSheet(), &answerColumns()}};
    // Without a group there is neither the sheet nor its entries in the code book.
    if (group) {
        m_book->sheet(GroupSheet(), GroupTable::Columns(), GroupTable::Rows(*group), 3);
        described.append({GroupSheet(), &GroupTable::Columns()});
    }
    // Comes last, once it is settled which sheets the workbook has.
    m_book->codebook(described);
    const bool written = m_book->close(error);
    m_book.reset();
    if (!written || !replace(m_partial, target)) {
        // If closing failed, `error` already holds its reason and must not be overwritten.
        if (written)
            *error = QStringLiteral("rename");
        QFile::remove(m_partial);
        return false;
    }
    return true;
}

#else // no libxlsxwriter in this build

// Lets a caller find out beforehand that finish() cannot succeed in this build.
bool Available() { return false; }

// Empty, but complete: Writer holds it in a unique_ptr, whose destructor needs the full type.
class Book {};

Writer::Writer(const QString &path) : m_path(path) {}
Writer::~Writer() = default;
void Writer::add(const ResultsReader::Test &, const Scoring::Scores &, const QString &) {}

bool Writer::finish(const GroupTable::Table *, const QString &, QString *error)
{
    m_finished = true;
    *error = QStringLiteral("xlsx");
    return false;
}

#endif

// The whole workbook in one call. The test and scores pointers of each row must be valid, as must
// `error`; without rows the sheets contain just their headers. Failures while adding surface in
// the result of finish().
bool Write(const QString &path, const QVector<Row> &rows, const GroupTable::Table *group, QString *error)
{
    Writer w(path);
    for (const Row &r : rows)
        w.add(*r.test, *r.scores, r.reportFile);
    return w.finish(group, QString(), error);
}

} // namespace Workbook
