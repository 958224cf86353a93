/*
 * Turns a results data file into a row-compressed .sav. `Write` describes the dictionary and hands
 * it to `Sav`, whose constructor declares the label sets and variables to libreadstat.
 * `Sav::write` then opens the output, streams the tests one row at a time and scores each from its
 * answers as it goes. The bytes pass through `toFile` into a `QSaveFile`, so the target path
 * changes only when `commit` succeeds.
 */
#include "report/SavFile.h"
// Written with Debian's libreadstat: the dictionary first, then the rows as the data file holds
// them, read back from it, so that the .sav and what the syntax reads are the same tests.

#include <algorithm>
#include <memory>
#include <readstat.h>
#include <QSaveFile>
#include "report/ResultsReader.h"
#include "report/SpssFiles.h"
#include "report/SpssSyntax.h"

namespace SavFile {

namespace {

using WriterPtr = std::unique_ptr<readstat_writer_t, decltype(&readstat_writer_free)>;

// Called by libreadstat for its output; `context` is the `QSaveFile` given to
// `readstat_begin_writing_sav`. A short write counts as a failure, and the -1 makes libreadstat
// stop with an error that `ok` reports.
ssize_t toFile(const void *data, size_t length, void *context)
{
    auto *file = static_cast<QSaveFile *>(context);
    return file->write(static_cast<const char *>(data), qint64(length)) == qint64(length) ? ssize_t(length) : -1;
}

// The text cut to `width` bytes where a character ends: a string variable holds bytes.
QByteArray fitted(const QString &text, int width)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= width)
        return bytes;
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx). For
    // "да" (D0 B4 D0 B0) and width 3, byte 3 is B0, so `end` falls to 2, where D0 starts a
    // character, and "д" is kept whole.
    qsizetype end = width;
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

// Ties a variable of the .sav to its place in the data file. `field` is stored because leaving out
// the Name column makes positions in `m_columns` differ from those in the file. `variable` points
// into the dictionary, and `handle` belongs to the writer.
struct Column {
    int field; // in the data file's row
    bool text;
    const SpssSyntax::Variable *variable;
    readstat_variable_t *handle;
};

class Sav {
public:
    // The variables have to be declared before writing begins, so the constructor does it. Data
    // variables come first, then the scores; `m_scores` keeps the order of `m_d.scores`, and `row`
    // pairs the two by index.
    Sav(const SpssSyntax::Dictionary &dictionary, bool withoutNames) : m_d(dictionary), m_writer(readstat_writer_init(), readstat_writer_free)
    {
        readstat_set_data_writer(m_writer.get(), toFile);
        readstat_writer_set_compression(m_writer.get(), READSTAT_COMPRESS_ROWS);
        addDataVariables(labelSets(), withoutNames);
        for (const SpssSyntax::Score &score : m_d.scores)
            m_scores << add(score.variable);
    }

    bool write(QSaveFile &file, const QString &dataPath, qint64 rows, QString *error)
    {
        // The header carries the row count, so `rows` must equal the number of tests read below;
        // libreadstat reports a mismatch when writing ends.
        if (!ok(readstat_begin_writing_sav(m_writer.get(), &file, long(rows)), error))
            return false;
        ResultsReader::Reader reader;
        ResultsReader::Message message;
        if (!reader.open(dataPath, &message)) {
            *error = message.ru;
            return false;
        }
        ResultsReader::Test test;
        while (reader.next(test, [](const ResultsReader::Problem &) {}))
            if (!row(test, error))
                return false;
        // `next` stops the loop at the end of the data and on a failure alike, so the two are told
        // apart here. A left-out row also fails the export, since the single problems were ignored
        // in the loop.
        if (reader.failure() || reader.rowsLeftOut() > 0) {
            *error = reader.failure() ? reader.failure()->ru : QStringLiteral("данные прочитаны не полностью");
            return false;
        }
        return ok(readstat_end_writing(m_writer.get()), error);
    }

private:
    QVector<readstat_label_set_t *> labelSets()
    {
        QVector<readstat_label_set_t *> sets;
        for (const SpssSyntax::ValueLabels &labels : m_d.valueLabels) {
            // Sets are named labels0, labels1 and so on, and stay index for index with
            // `m_d.valueLabels`, which `addDataVariables` relies on.
            const QByteArray name = "labels" + QByteArray::number(sets.size());
            readstat_label_set_t *set = readstat_add_label_set(m_writer.get(), READSTAT_TYPE_DOUBLE, name.constData());
            for (const auto &[value, text] : labels.labels)
                readstat_label_double_value(set, value, text.toUtf8().constData());
            sets << set;
        }
        return sets;
    }

    // The variables of the data file, in its order, each range of value labels on its variables.
    void addDataVariables(const QVector<readstat_label_set_t *> &sets, bool withoutNames)
    {
        // The label set in force is carried from one variable to the next: it starts at a range's
        // `first` and ends after its `last`. A range from B to D thus labels B, C and D.
        readstat_label_set_t *labelling = nullptr;
        QString labellingEnds;
        for (int field = 0; field < m_d.data.size(); ++field) {
            const SpssSyntax::Variable &v = m_d.data[field];
            for (int i = 0; i < sets.size(); ++i)
                if (m_d.valueLabels[i].first == v.name) {
                    labelling = sets[i];
                    labellingEnds = m_d.valueLabels[i].last;
                }
            // Only the adding is skipped for Name; the range tracking around it still runs, so a
            // range that starts or ends there stays right.
            if (!withoutNames || v.name != QLatin1String(SpssSyntax::NameColumn)) {
                readstat_variable_t *handle = add(v);
                if (labelling)
                    readstat_variable_set_label_set(handle, labelling);
                m_columns.append({field, SpssFiles::IsTextColumn(field), &v, handle});
            }
            // Closed after the variable has been added, so that the last one of the range still
            // gets its labels.
            if (v.name == labellingEnds)
                labelling = nullptr;
        }
    }

    readstat_variable_t *add(const SpssSyntax::Variable &v)
    {
        readstat_variable_t *handle = readstat_add_variable(m_writer.get(), v.name.toUtf8().constData(),
                                                            v.isText() ? READSTAT_TYPE_STRING : READSTAT_TYPE_DOUBLE,
                                                            v.isText() ? size_t(v.width()) : 0);
        readstat_variable_set_label(handle, v.label.toUtf8().constData());
        readstat_variable_set_format(handle, v.format.toLatin1().constData());
        // As SPSS and PSPP set them for the variables the syntax reads.
        readstat_variable_set_measure(handle, v.isText() ? READSTAT_MEASURE_NOMINAL : READSTAT_MEASURE_SCALE);
        // Only the display is capped: a 200-byte string is shown 32 wide but stored at its full
        // width.
        readstat_variable_set_display_width(handle, v.isText() ? std::min(v.width(), 32) : 8);
        return handle;
    }

    bool row(const ResultsReader::Test &test, QString *error)
    {
        readstat_writer_t *w = m_writer.get();
        if (!ok(readstat_begin_row(w), error))
            return false;
        for (const Column &c : m_columns) {
            readstat_error_t e = READSTAT_OK;
            if (c.text) {
                e = readstat_insert_string_value(w, c.handle, fitted(SpssFiles::TextField(test, c.field), c.variable->width()).constData());
            } else {
                const std::optional<qint64> n = SpssFiles::NumberField(test, c.field);
                // An absent number becomes system-missing, which keeps it apart from a real 0.
                e = n ? readstat_insert_double_value(w, c.handle, double(*n)) : readstat_insert_missing_value(w, c.handle);
            }
            if (!ok(e, error))
                return false;
        }
        const Scoring::Scores scores = Scoring::Score(test.answers);
        for (int i = 0; i < m_scores.size(); ++i) {
            const std::optional<double> x = m_d.scores[i].value(scores);
            if (!ok(x ? readstat_insert_double_value(w, m_scores[i], *x) : readstat_insert_missing_value(w, m_scores[i]), error))
                return false;
        }
        return ok(readstat_end_row(w), error);
    }

    static bool ok(readstat_error_t e, QString *error)
    {
        if (e == READSTAT_OK)
            return true;
        *error = QString::fromUtf8(readstat_error_message(e));
        return false;
    }

    // A reference, and `m_columns` points into it too, so the dictionary must outlive this object;
    // `Write` declares it first for that reason.
    const SpssSyntax::Dictionary &m_d;
    WriterPtr m_writer;
    QVector<Column> m_columns;
    QVector<readstat_variable_t *> m_scores;
};

} // namespace

bool Available() { return true; }

bool Write(const QString &path, const QString &dataPath, qint64 rows, bool withoutNames, QString *error)
{
    const SpssSyntax::Dictionary dictionary = SpssSyntax::Describe(ResultsReader::StationHeader());
    Sav sav(dictionary, withoutNames);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Returning without `commit` discards the temporary file and leaves an earlier file at `path`
    // as it was.
    if (!sav.write(file, dataPath, rows, error))
        return false;
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace SavFile
