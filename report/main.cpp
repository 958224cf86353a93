// qorv-report: scores and printable reports from the testing program's results file.
// The results file is only ever read.
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <QThread>
#include "store/Csv.h"
#include "store/Database.h"
#include "store/ResultsFile.h"
#include "platform/Console.h"
#include "report/Analysis.h"
#include "report/BatchPool.h"
#include "report/Deletions.h"
#include "report/Format.h"
#include "report/Heap.h"
#include "report/OutputFolder.h"
#include "report/PdfFonts.h"
#include "report/PdfReport.h"
#include "report/ResultsReader.h"
#include "report/ScoresFile.h"
#include "report/Scoring.h"
#include "report/Sources.h"
#include "report/SpssFiles.h"
#include "report/TextReport.h"

namespace {

enum Exit { Ok = 0, RowsLeftOut = 1, BadUse = 2 };

void out(const QString &s)
{
    Console::Write(Console::Stream::Out, s.toUtf8());
}

void err(const QString &s)
{
    Console::Write(Console::Stream::Err, ("qorv-report: " + s + u'\n').toUtf8());
}

void err(const QString &ru, const QString &en)
{
    err(ru + QStringLiteral(" / ") + en);
}

// Without a file named: the program's own results, results.csv and the files started beside it
// when one was set aside (a set-aside file that is no results file at all is passed over).
QStringList defaultInputs()
{
    QStringList files;
    for (const QString &file : Results::ResultsFiles(Results::DataFolder())) {
        ResultsReader::Reader reader;
        ResultsReader::Message ignored;
        if (reader.open(file, &ignored))
            files << file;
    }
    return files.isEmpty() ? QStringList{ResultsReader::DefaultPath()} : files;
}

QString help()
{
    const QString file = QDir::toNativeSeparators(ResultsReader::DefaultPath());
    return QStringLiteral(
        "qorv-report: баллы и отчёты по файлу результатов QORV («Методика Шварца»)\n"
        "\n"
        "Использование: qorv-report [ФАЙЛ|ПАПКА]... [--code КОД] [--group НАЧАЛО] [--out ПАПКА] [--scores-only]\n"
        "                           [--without-names] [--group-completed] [--group-unflagged]\n"
        "  ФАЙЛ         файл результатов; без него - файл самой программы:\n"
        "               %1\n"
        "               и начатые рядом с ним results-<дата>-<время>.csv\n"
        "  ПАПКА        все файлы результатов в папке и её подпапках (например, общая\n"
        "               папка класса); тест, найденный в нескольких файлах, считается один раз\n"
        "  postgresql://...\n"
        "               таблица результатов района на сервере PostgreSQL (роль qorv_reader)\n"
        "  --code КОД   только тесты обследуемого с этим кодом\n"
        "  --group НАЧАЛО\n"
        "               только тесты с кодами, что начинаются так (класс, группа)\n"
        "  --out ПАПКА  куда писать отчёты; по умолчанию папка reports рядом с файлом\n"
        "               (для файла в общей временной папке и для нескольких файлов -\n"
        "               папка reports в папке данных программы)\n"
        "  --scores-only\n"
        "               только scores.csv и сводка: без PDF и без профиля каждого теста\n"
        "               в терминале (для больших архивов)\n"
        "  --without-names\n"
        "               без имён в файлах для анализа (scores.csv, scores.xlsx, group.csv,\n"
        "               файлы SPSS): код и номер теста (TestId) остаются, столбец Name пуст\n"
        "  --group-completed, --group-unflagged\n"
        "               в сводке группы только завершённые тесты / только тесты без замечаний\n"
        "               к качеству данных (по умолчанию считается каждый тест)\n"
        "  -h, --help   эта справка\n"
        "  --version    версия программы\n"
        "Для каждого теста: профиль в терминал и PDF (профиль и ответы); для всех вместе -\n"
        "scores.csv и scores.xlsx, при нескольких тестах - сводка группы (терминал, group.csv,\n"
        "group.pdf), для одного файла - для SPSS/PSPP results.sps с данными рядом\n"
        "(results-data.csv) и, в Linux, results.sav. Баллы по десяти типам\n"
        "ценностей в обеих частях: средние, центрированные на среднем по всем ответам части\n"
        "(MRAT), ранги; ценности высшего порядка. Файл результатов только читается.\n"
        "Тесты, удалённые в qorv-desk (deleted-tests.csv в папке данных программы или в\n"
        "названной папке), пропускаются.\n"
        "Код выхода: 0 - готово; 1 - готово, но часть строк пропущена (ошибки названы);\n"
        "2 - неверный вызов, файл не прочитан или не записаны отчёты.\n"
        "\n"
        "Usage: qorv-report [FILE|DIR]... [--code CODE] [--group PREFIX] [--out DIR] [--scores-only]\n"
        "                  [--without-names] [--group-completed] [--group-unflagged]\n"
        "  FILE         a results file; without one, the program's own:\n"
        "               %1\n"
        "  DIR          every results file in the folder and its subfolders (a class's shared\n"
        "               folder, say); a test found in several files counts once\n"
        "  postgresql://...\n"
        "               a district's results table on a PostgreSQL server (role qorv_reader)\n"
        "  --code CODE  only the tests of the subject with this code\n"
        "  --group PREFIX\n"
        "               only the tests whose codes begin with PREFIX (a class)\n"
        "  --out DIR    where to write the reports; default: a reports folder beside the file\n"
        "               (for a file in a shared temporary folder, and for several files: the\n"
        "               reports folder in the program's data folder)\n"
        "  --scores-only\n"
        "               only scores.csv and the summary: no PDFs and no profile of each\n"
        "               test in the terminal (for large archives)\n"
        "  --without-names\n"
        "               no names in the files for analysis (scores.csv, scores.xlsx, group.csv,\n"
        "               the SPSS files): Code and TestId stay, the Name column is empty\n"
        "  --group-completed, --group-unflagged\n"
        "               the group summary counts only completed tests / only tests without\n"
        "               screening flags (by default every test counts)\n"
        "  -h, --help   this help\n"
        "  --version    the program's version\n"
        "For each test: the profile in the terminal and a PDF (profile and answers); for all of\n"
        "them: scores.csv and scores.xlsx, with several tests a group summary (terminal,\n"
        "group.csv, group.pdf), for one file for SPSS/PSPP results.sps with its data beside\n"
        "it (results-data.csv) and, on Linux, results.sav. Scores of the ten\n"
        "value types in both parts: means, means centred on the mean over all answers of the\n"
        "part (MRAT), ranks; the higher-order values. The results file is only read.\n"
        "Tests deleted in qorv-desk (deleted-tests.csv in the data folder or in a folder\n"
        "named) are left out.\n"
        "Exit status: 0 done; 1 done, but some rows were left out (their errors are named);\n"
        "2 bad use, the file could not be read, or the reports could not be written.\n").arg(file);
}

struct Options {
    QStringList inputs;
    QString code;
    bool hasCode = false;
    QString group;
    bool hasGroup = false;
    QString outDir;
    bool scoresOnly = false;
    bool withoutNames = false;
    bool groupCompleted = false;
    bool groupUnflagged = false;
    bool help = false;
    bool version = false;
};

// False with a message printed on bad use.
bool parseArguments(const QStringList &args, Options &o)
{
    bool optionsEnd = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (!optionsEnd && a == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && a.startsWith(u'-') && a.size() > 1) {
            if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
                o.help = true;
                continue;
            }
            if (a == QLatin1String("--scores-only")) {
                o.scoresOnly = true;
                continue;
            }
            if (a == QLatin1String("--without-names")) {
                o.withoutNames = true;
                continue;
            }
            if (a == QLatin1String("--group-completed")) {
                o.groupCompleted = true;
                continue;
            }
            if (a == QLatin1String("--group-unflagged")) {
                o.groupUnflagged = true;
                continue;
            }
            if (a == QLatin1String("--version")) {
                o.version = true;
                continue;
            }
            QString name = a;
            QString value;
            bool hasValue = false;
            if (const int eq = a.indexOf(u'='); a.startsWith(QLatin1String("--")) && eq > 0) {
                name = a.left(eq);
                value = a.mid(eq + 1);
                hasValue = true;
            }
            if (name != QLatin1String("--code") && name != QLatin1String("--out") && name != QLatin1String("--group")) {
                err(QStringLiteral("неизвестный параметр «%1» (справка: --help)").arg(a),
                    QStringLiteral("unknown option \"%1\" (see --help)").arg(a));
                return false;
            }
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    err(QStringLiteral("после %1 нужно значение").arg(name),
                        QStringLiteral("%1 needs a value").arg(name));
                    return false;
                }
                value = args[++i];
            }
            if (name == QLatin1String("--code")) {
                o.code = value;
                o.hasCode = true;
            } else if (name == QLatin1String("--group")) {
                o.group = value;
                o.hasGroup = true;
            } else {
                if (value.isEmpty()) {
                    err(QStringLiteral("--out: пустое имя папки"), QStringLiteral("--out: empty folder name"));
                    return false;
                }
                o.outDir = value;
            }
            continue;
        }
        if (a.isEmpty()) {
            err(QStringLiteral("пустое имя файла"), QStringLiteral("empty file name"));
            return false;
        }
        o.inputs << a;
    }
    return true;
}

// Where the reports go without --out: beside the one results file named (inside the one folder
// named), unless that folder is not the user's own or others may write to it, as in a shared
// temporary folder; then, and for several inputs, the reports folder in the program's data folder.
QString defaultOutput(const QStringList &inputs)
{
    QString own = Results::DataFolder() + QStringLiteral("/reports");
    if (inputs.size() != 1 || Database::IsUri(inputs.first()))
        return own;
    const QFileInfo in(inputs.first());
    const QString folder = in.isDir() ? in.absoluteFilePath() : in.absolutePath();
#ifndef Q_OS_WIN
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return own;
#endif
    return folder + QStringLiteral("/reports");
}

// How many PDFs are drawn at once: every core, unless QORV_REPORT_JOBS says otherwise.
int jobCount()
{
    bool ok = false;
    const int jobs = qEnvironmentVariableIntValue("QORV_REPORT_JOBS", &ok);
    return ok && jobs > 0 ? std::min(jobs, 256) : std::max(1, QThread::idealThreadCount());
}

// The workers: one per job, and with PDFs a few more, which save the PDFs drawn while the
// others draw, so that no core waits for the disk.
int workerCount(bool pdfs)
{
    const int jobs = jobCount();
    return pdfs ? jobs + (jobs + 1) / 2 : jobs;
}

// At most `count` holders at once: the PDFs being drawn, one per job.
class Slots {
public:
    explicit Slots(int count) : m_free(count) {}
    void acquire()
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [this] { return m_free > 0; });
        --m_free;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_free;
        }
        m_freed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_free;
};

// One test on its way out: scored, its PDF drawn, its lines for the terminal and scores.csv made.
struct Pending {
    ResultsReader::Test test;
    Scoring::Scores scores;
    QString pdfName;
    bool scored = false;
    bool written = false;
    ResultsReader::Message pdfError;
    QByteArray profile;
    QByteArray scoresRow;
    QByteArray dataRow; // of the data file beside the syntax
    bool inGroup = false; // scores alone: the test counts in the group's sums
};

// The text a test holds on the heap, given back on the thread that is done with it.
void releaseText(ResultsReader::Test &test)
{
    for (QString *s : {&test.file, &test.code, &test.name, &test.date, &test.start, &test.end, &test.testId, &test.station})
        *s = QString();
    test.startTime = QDateTime();
    test.endTime = QDateTime();
}

// Scores alone, the stage after the reader: batches of tests go round. The reader's thread fills
// one; the workers score it and make its lines of scores.csv a chunk at a time, each chunk's
// lines in one buffer with the sums of its items for the group; a writer thread of its own writes
// the chunks out in order and adds each test's scores to the group in order (those sums round at
// every step: the order gives the figures); then the batch, its buffers kept, comes back to be
// filled again. Nothing is freed or made anew per batch, and the reader's thread only reads.
class ScoresStage {
public:
    // Writes the lines of a chunk: its scores and (withData) its data for the syntax.
    using Writer = std::function<bool(const QByteArray &scores, const QByteArray &data)>;
    ScoresStage(BatchPool &pool, Analysis::Collector &group, bool withoutNames, bool withData, Writer write)
        : m_pool(pool), m_group(group), m_withoutNames(withoutNames), m_withData(withData), m_write(std::move(write)),
          m_writer([this] { writeBatches(); })
    {
    }
    ~ScoresStage() { stop(); }
    ScoresStage(const ScoresStage &) = delete;
    ScoresStage &operator=(const ScoresStage &) = delete;

    // Where the next test is to be read: its place in the batch being filled.
    ResultsReader::Test &slot()
    {
        if (!m_filling && !(m_filling = takeFree()))
            return m_lost; // writing failed: add() says so
        return m_filling->items[m_filling->count].test;
    }
    // Takes the test read into slot(). False once writing failed (the reason told).
    bool add()
    {
        if (!m_filling)
            return false;
        ++m_filling->count;
        return m_filling->count < BatchSize || handOut();
    }
    // Every test added is written and summed; false when writing failed.
    bool finish()
    {
        if (m_filling && m_filling->count > 0)
            handOut();
        stop();
        return !m_failed;
    }

private:
    static constexpr size_t BatchSize = 512;
    static constexpr size_t ChunkSize = 16; // scores take microseconds a test: handed out a few at a time
    static constexpr size_t Chunks = BatchSize / ChunkSize;
    // In flight at most: one filled, two scored, one written out (a batch is 2.4 MB).
    static constexpr size_t MaxBatches = 4;

    struct Chunk {
        QByteArray lines;
        QByteArray data;
        GroupTable::Accumulator::Items items;
    };
    struct Batch {
        std::vector<Pending> items = std::vector<Pending>(BatchSize);
        size_t count = 0;
        std::array<Chunk, Chunks> chunks;
        BatchPool::Ticket ticket = 0;
    };

    Batch *takeFree()
    {
        std::unique_lock lock(m_lock);
        m_returned.wait(lock, [this] { return !m_free.empty() || m_batches.size() < MaxBatches || m_failed; });
        if (m_failed)
            return nullptr;
        if (m_free.empty())
            return m_batches.emplace_back(std::make_unique<Batch>()).get();
        Batch *b = m_free.back();
        m_free.pop_back();
        return b;
    }

    bool handOut()
    {
        Batch *b = std::exchange(m_filling, nullptr);
        const size_t chunks = (b->count + ChunkSize - 1) / ChunkSize;
        b->ticket = m_pool.start(chunks, [this, b](size_t k) { score(*b, k); });
        {
            const std::lock_guard lock(m_lock);
            m_toWrite.push_back(b);
        }
        m_queued.notify_one();
        return !m_failed;
    }

    // On a worker: chunk k of the batch scored, its lines made and its items summed.
    void score(Batch &b, size_t k)
    {
        Chunk &chunk = b.chunks[k];
        chunk.lines.resize(0); // the buffers stay
        chunk.data.resize(0);
        chunk.items = {};
        for (size_t i = k * ChunkSize; i < std::min(b.count, (k + 1) * ChunkSize); ++i) {
            Pending &p = b.items[i];
            p.scores = Scoring::Score(p.test.answers);
            if (m_withoutNames)
                p.test.name.clear();
            ScoresFile::AppendCsvRow(chunk.lines, p.test, p.scores, QString());
            if (m_withData)
                SpssFiles::AppendDataLine(chunk.data, p.test);
            p.inGroup = m_group.countsInGroup(p.test, p.scores);
            if (p.inGroup)
                chunk.items.add(p.test.answers);
            releaseText(p.test);
        }
    }

    // The writer thread: each batch, in order, once scored.
    void writeBatches()
    {
        for (;;) {
            Batch *b = nullptr;
            {
                std::unique_lock lock(m_lock);
                m_queued.wait(lock, [this] { return !m_toWrite.empty() || m_stopping; });
                if (m_toWrite.empty())
                    return;
                b = m_toWrite.front();
                m_toWrite.pop_front();
            }
            m_pool.wait(b->ticket);
            if (!m_failed)
                writeOut(*b);
            b->count = 0;
            {
                const std::lock_guard lock(m_lock);
                m_free.push_back(b);
            }
            m_returned.notify_one();
        }
    }

    void writeOut(const Batch &b)
    {
        const size_t chunks = (b.count + ChunkSize - 1) / ChunkSize;
        for (size_t k = 0; k < chunks; ++k) {
            if (!m_write(b.chunks[k].lines, b.chunks[k].data)) {
                m_failed = true;
                m_returned.notify_all();
                return;
            }
        }
        GroupTable::Accumulator &group = m_group.group();
        for (size_t i = 0; i < b.count; ++i)
            if (b.items[i].inGroup)
                group.addScores(b.items[i].scores);
        for (size_t k = 0; k < chunks; ++k)
            group.addItems(b.chunks[k].items);
    }

    void stop()
    {
        {
            const std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_queued.notify_one();
        if (m_writer.joinable())
            m_writer.join();
    }

    BatchPool &m_pool;
    Analysis::Collector &m_group;
    ResultsReader::Test m_lost;
    const bool m_withoutNames;
    const bool m_withData;
    const Writer m_write;
    std::vector<std::unique_ptr<Batch>> m_batches;
    Batch *m_filling = nullptr;
    std::mutex m_lock;
    std::condition_variable m_queued;   // a batch to write out, or the end
    std::condition_variable m_returned; // a batch free again, or writing failed
    std::deque<Batch *> m_toWrite;      // in order
    std::vector<Batch *> m_free;
    bool m_stopping = false;
    std::atomic<bool> m_failed{false};
    std::thread m_writer; // last: it starts once the rest is made
};

// The tests of a run go out in batches, so that memory stays bounded however many there are;
// each batch is scored, drawn and formatted on every core, then written out in order while the
// cores go on with the next.
class Output {
public:
    Output(const Options &o, const QStringList &inputs, const Analysis::Selection &selection)
        : m_o(o), m_inputs(inputs), m_pool(workerCount(!o.scoresOnly)), m_drawing(jobCount()), m_selection(selection),
          m_scoresName(selection.fileName(QStringLiteral("scores"), QStringLiteral("csv"))),
          // The syntax and its data where one results file was read (a database's table as before:
          // none), named for the selection as the scores are; the .sav, like the workbook, not
          // for --scores-only (a large archive: 1.7 KB a test).
          m_withSpss(inputs.size() == 1 && !Database::IsUri(inputs.first())),
          m_spss{selection.fileName(QStringLiteral("results"), QStringLiteral("sps")),
                 selection.fileName(QStringLiteral("results-data"), QStringLiteral("csv")),
                 o.scoresOnly ? QString() : selection.fileName(QStringLiteral("results"), QStringLiteral("sav"))}
    {
        for (const QString &f : inputs)
            m_inputPaths.insert(QFileInfo(f).canonicalFilePath());
        if (!o.scoresOnly)
            m_batch.reserve(BatchSize);
    }
    ~Output()
    {
        m_stage.reset();
        m_pool.wait();
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Where the next test is to be read, so that it is not copied once more on its way.
    ResultsReader::Test &slot() { return m_stage ? m_stage->slot() : m_read; }

    // Takes the test read into slot().
    bool add()
    {
        if (m_o.scoresOnly) {
            ++m_tests;
            if (m_stage)
                return m_stage->add();
            if (!openStage())
                return false;
            m_stage->slot() = std::move(m_read);
            return m_stage->add();
        }
        m_batch.emplace_back();
        m_batch.back().test = std::move(m_read);
        ++m_tests;
        return m_batch.size() < batchSize() || flush();
    }

    // False when the reports could not be written.
    bool finish()
    {
        if (m_stage && !m_stage->finish())
            return false;
        if (!flush())
            return false;
        // With PDFs the group's files and the workbook are made while the last PDFs are drawn.
        bool asExpected = false;
        bool toCollector = true;
        if (!m_o.scoresOnly && m_extras) {
            m_extras->prepare();
            m_pool.wait();
            asExpected = !m_unexpected && std::all_of(m_inFlight.begin(), m_inFlight.end(), [](const Batch &b) {
                return std::all_of(b.items.begin(), b.items.end(), [](const Pending &p) { return p.pdfName.isEmpty() || p.written; });
            });
            toCollector = !asExpected || !m_extras->prepared();
        }
        while (!m_inFlight.empty())
            if (!writeOut(toCollector))
                return false;
        if (!m_scores && !open())
            return false;
        ResultsReader::Message error;
        if (!m_scores->commit(&error) || (m_data && !m_data->commit(&error))) {
            err(error.ru, error.en);
            return false;
        }
        bool ok = m_extras->finish(asExpected);
        if (m_data)
            ok &= SpssFiles::WriteBesideData(m_spss, m_folder.path(), m_tests, m_o.withoutNames,
                                             [this](const QString &name, const OutputFolder::PathWriter &writer) {
                                                 return writeFile(name, writer);
                                             });
        return ok;
    }

    int tests() const { return m_tests; }
    bool pdfFailed() const { return m_pdfFailed; }
    QString scoresPath() const { return m_folder.filePath(m_scoresName); }
    QString folder() const { return m_folder.path(); }

private:
    static constexpr size_t BatchSize = 512;
    // With PDFs the first batch is small: the workers start while the rest is read and scored.
    static constexpr size_t FirstPdfBatch = 32;
    size_t batchSize() const { return m_o.scoresOnly || m_batchesStarted > 0 ? BatchSize : FirstPdfBatch; }
    // Batches started and not yet written out: one written out while the next is worked on.
    static constexpr size_t BatchesAhead = 2;

    struct Batch {
        std::vector<Pending> items;
        BatchPool::Ticket ticket = 0;
    };

    // Whatever the folder, no results file is ever written.
    bool isInput(const QString &name) const
    {
        const QFileInfo target(m_folder.filePath(name));
        if (!target.exists() || !m_inputPaths.contains(target.canonicalFilePath()))
            return false;
        const QString path = QDir::toNativeSeparators(target.filePath());
        err(QStringLiteral("%1: это файл результатов, он не перезаписывается").arg(path),
            QStringLiteral("%1: that is the results file; it is never overwritten").arg(path));
        return true;
    }

    bool open()
    {
        ResultsReader::Message error;
        const QString dir = m_o.outDir.isEmpty() ? defaultOutput(m_o.inputs.isEmpty() ? m_inputs : m_o.inputs) : m_o.outDir;
        if (!m_folder.open(dir, &error)) {
            err(error.ru, error.en);
            return false;
        }
        if (isInput(m_scoresName))
            return false;
        m_scores = m_folder.create(m_scoresName, &error);
        if (!m_scores) {
            err(error.ru, error.en);
            return false;
        }
        m_scores->device()->write(Csv::Bom + Csv::Row(ScoresFile::Header()));
        if (m_withSpss) {
            if (isInput(m_spss.data))
                return false;
            m_data = m_folder.create(m_spss.data, &error);
            if (!m_data) {
                err(error.ru, error.en);
                return false;
            }
            m_data->device()->write(SpssFiles::DataHeader());
        }
        openExtras();
        return true;
    }

    bool openStage()
    {
        if (!m_scores && !open())
            return false;
        m_stage = std::make_unique<ScoresStage>(m_pool, *m_extras, m_o.withoutNames, bool(m_data),
                                                [this](const QByteArray &scores, const QByteArray &data) {
                                                    return writeLines(*m_scores, scores, m_scoresUnsynced, scoresPath())
                                                        && (!m_data || writeLines(*m_data, data, m_dataUnsynced, dataPath()));
                                                });
        return true;
    }

    // On the stage's writer thread. A large file goes to the disk as it is written, not all at the end.
    static bool writeLines(OutputFolder::File &file, const QByteArray &lines, qint64 &unsynced, const QString &path)
    {
        if (file.device()->write(lines) != lines.size()) {
            const QString why = file.device()->errorString();
            err(QStringLiteral("%1: не записан (%2)").arg(path, why), QStringLiteral("%1: not written (%2)").arg(path, why));
            return false;
        }
        unsynced += lines.size();
        if (unsynced >= WriteBehindBytes) {
            file.writeBehind();
            unsynced = 0;
        }
        return true;
    }
    QString dataPath() const { return QDir::toNativeSeparators(m_folder.filePath(m_spss.data)); }

    // A file of the output folder through `writer`, never over the results file read.
    bool writeFile(const QString &name, const OutputFolder::PathWriter &writer)
    {
        if (isInput(name))
            return false;
        ResultsReader::Message error;
        if (m_folder.writeWith(name, writer, &error))
            return true;
        err(error.ru, error.en);
        return false;
    }

    // The workbook and the group, written through the same folder.
    void openExtras()
    {
        Analysis::Io io;
        io.out = out;
        io.write = [this](const QString &name, const OutputFolder::PathWriter &writer) { return writeFile(name, writer); };
        // The group's page names the one results file read; a database's table is no file.
        const QString source = m_inputs.size() == 1 && !Database::IsUri(m_inputs.first()) ? m_inputs.first() : QString();
        m_extras = std::make_unique<Analysis::Collector>(m_folder.path(), source, m_selection, !m_o.scoresOnly, std::move(io));
        m_extras->setGroupLeavesOut(m_o.groupCompleted, m_o.groupUnflagged);
    }

    QString uniqueName(const ResultsReader::Test &test)
    {
        const QString name = Format::ReportFileName(test);
        QString unique = name;
        for (int n = 2; m_names.contains(unique); ++n)
            unique = name.left(name.size() - 4) + QStringLiteral("_%1.pdf").arg(n);
        m_names.insert(unique);
        return unique;
    }

    void process(Pending &p)
    {
        if (!p.scored)
            p.scores = Scoring::Score(p.test.answers);
        if (!p.pdfName.isEmpty()) {
            const QString source = QFileInfo(p.test.file).fileName(); // never the folder: it names the operator
            // Each worker keeps the texts it has laid out, with its fonts, for the whole run: the
            // workers are the pool's, and only they draw here. It goes before the thread's fonts do.
            thread_local ProfileChart::TextCache texts;
            m_drawing.acquire();
            const QByteArray pdf = PdfReport::Draw(p.test, p.scores, source, &texts);
            m_drawing.release();
            p.written = m_folder.writeWith(p.pdfName, [&](const QString &path, QString *error) {
                return PdfReport::Save(path, pdf, error);
            }, &p.pdfError);
        }
        if (!m_o.scoresOnly) {
            QString text = TextReport::Profile(p.test, p.scores);
            if (p.written)
                text += QStringLiteral("PDF: %1\n").arg(QDir::toNativeSeparators(m_folder.filePath(p.pdfName)));
            p.profile = text.toUtf8() + '\n';
        }
        if (m_o.withoutNames)
            p.test.name.clear(); // the PDF above is the psychologist's; the files for analysis carry no name
        p.scoresRow = ScoresFile::CsvRow(p.test, p.scores, p.written ? p.pdfName : QString());
        if (m_withSpss)
            p.dataRow = SpssFiles::DataLine(p.test);
    }

    // With PDFs: each test's PDF named, the test scored here (a few microseconds) and handed to
    // the group and the workbook in order, before any PDF is drawn.
    void expect(std::vector<Pending> &batch)
    {
        for (Pending &p : batch) {
            p.pdfName = uniqueName(p.test);
            if (isInput(p.pdfName))
                p.pdfName.clear();
            p.scores = Scoring::Score(p.test.answers);
            p.scored = true;
            if (m_o.withoutNames) {
                ResultsReader::Test anonymous = p.test; // the PDF keeps the name, the files for analysis do not
                anonymous.name.clear();
                m_extras->expect(anonymous, p.scores, p.pdfName);
            } else {
                m_extras->expect(p.test, p.scores, p.pdfName);
            }
        }
    }

    // Hands the batch to the cores, behind the one they work on; the oldest batch is written out
    // meanwhile, in order, and then the reader goes on with the next one.
    bool flush()
    {
        if (m_batch.empty())
            return true;
        if (!m_scores && !open())
            return false;
        if (!m_o.scoresOnly)
            expect(m_batch);
        ++m_batchesStarted;
        Batch &batch = m_inFlight.emplace_back();
        batch.items.swap(m_batch);
        m_batch.reserve(BatchSize);
        // Scores alone take microseconds a test: handed out a few at a time, not one by one.
        const size_t step = m_o.scoresOnly ? 16 : 1;
        const size_t count = batch.items.size();
        batch.ticket = m_pool.start((count + step - 1) / step, [this, items = batch.items.data(), count, step](size_t k) {
            for (size_t i = k * step; i < std::min(count, (k + 1) * step); ++i)
                process(items[i]);
        });
        return m_inFlight.size() < BatchesAhead || writeOut();
    }

    // Waits for the oldest batch in flight and writes its lines to the terminal and scores.csv.
    // `toCollector`: the tests go to the group and the workbook too (not needed at the end of a
    // run whose PDFs were all written as expected).
    bool writeOut(bool toCollector = true)
    {
        if (m_inFlight.empty())
            return true;
        m_pool.wait(m_inFlight.front().ticket);
        const std::vector<Pending> done = std::move(m_inFlight.front().items);
        m_inFlight.pop_front();
        QByteArray terminal;
        QByteArray scores;
        QByteArray data;
        qsizetype scoresSize = 0;
        qsizetype dataSize = 0;
        for (const Pending &p : done) {
            scoresSize += p.scoresRow.size();
            dataSize += p.dataRow.size();
        }
        scores.reserve(scoresSize); // one allocation, not a dozen growing ones
        data.reserve(dataSize);
        for (const Pending &p : done) {
            if (!m_o.scoresOnly && !p.written) {
                m_pdfFailed = true;
                m_unexpected |= !p.pdfName.isEmpty();
                if (!p.pdfName.isEmpty())
                    err(QStringLiteral("PDF: ") + p.pdfError.ru, QStringLiteral("PDF: ") + p.pdfError.en);
            }
            terminal += p.profile;
            scores += p.scoresRow;
            data += p.dataRow;
            if (toCollector)
                m_extras->add(p.test, p.scores, p.written ? p.pdfName : QString());
        }
        Console::Write(Console::Stream::Out, terminal);
        if (m_scores->device()->write(scores) != scores.size()) {
            const QString why = m_scores->device()->errorString();
            err(QStringLiteral("%1: не записан (%2)").arg(scoresPath(), why),
                QStringLiteral("%1: not written (%2)").arg(scoresPath(), why));
            return false;
        }
        if (m_data && m_data->device()->write(data) != data.size()) {
            const QString path = dataPath();
            const QString why = m_data->device()->errorString();
            err(QStringLiteral("%1: не записан (%2)").arg(path, why), QStringLiteral("%1: not written (%2)").arg(path, why));
            return false;
        }
        return true;
    }

    const Options &m_o;
    const QStringList m_inputs;
    BatchPool m_pool;
    Slots m_drawing; // the PDFs drawn at once
    const Analysis::Selection m_selection;
    const QString m_scoresName; // a filtered run never replaces the table of every test
    const bool m_withSpss;
    const SpssFiles::Names m_spss;
    std::unique_ptr<Analysis::Collector> m_extras;
    QSet<QString> m_inputPaths;
    OutputFolder m_folder;
    std::unique_ptr<OutputFolder::File> m_scores;
    ResultsReader::Test m_read;
    std::unique_ptr<ScoresStage> m_stage; // scores alone
    static constexpr qint64 WriteBehindBytes = qint64(8) << 20;
    qint64 m_scoresUnsynced = 0; // bytes written since the last writeBehind()
    qint64 m_dataUnsynced = 0;
    std::unique_ptr<OutputFolder::File> m_data; // the rows the syntax and the .sav read
    std::vector<Pending> m_batch;
    std::deque<Batch> m_inFlight;
    QSet<QString> m_names;
    int m_tests = 0;
    bool m_pdfFailed = false;
    bool m_unexpected = false; // a PDF expected was not written
    int m_batchesStarted = 0;
};


// `reports` is set to the folder the reports went to, once they are written.
int run(const QStringList &args, QString *reports)
{
    Options o;
    if (!parseArguments(args, o))
        return BadUse;
    // Scores alone: a few arenas, and large blocks handed back, keep memory flat. The PDFs' workers
    // allocate far more, at once, and waited for each other's arena locks: each keeps an arena of
    // its own.
    if (o.scoresOnly)
        Heap::LimitRetained();
    if (o.help) {
        out(help());
        return Ok;
    }
    if (o.version) {
        out(QStringLiteral("qorv-report %1\n").arg(QCoreApplication::applicationVersion()));
        return Ok;
    }

    QStringList files;
    ResultsReader::Message error;
    // Every file is named in messages as the system writes paths (C:\Users\..., not C:/Users/...);
    // a database's address is no path and stays as given.
    QStringList inputs = o.inputs.isEmpty() ? defaultInputs() : o.inputs;
    for (QString &input : inputs)
        if (!Database::IsUri(input))
            input = QDir::toNativeSeparators(input);
    if (!Sources::Collect(inputs, files, &error)) {
        err(error.ru, error.en);
        return BadUse;
    }

    for (QString &file : files)
        if (!Database::IsUri(file))
            file = QDir::toNativeSeparators(file);

    Analysis::Selection selection;
    if (o.hasCode)
        selection.code = o.code.isNull() ? QStringLiteral("") : o.code;
    if (o.hasGroup)
        selection.group = o.group.isNull() ? QStringLiteral("") : o.group;
    QStringList folders;
    for (const QString &input : o.inputs)
        if (QFileInfo(input).isDir())
            folders << input;
    Deletions::Record deleted;
    QString recordError;
    if (!deleted.load(Deletions::Files(folders), &recordError))
        err(recordError, recordError);
    int deletedLeftOut = 0;
    Output output(o, files, selection);
    Sources::Seen seen;
    Sources::Tally tally;
    int rowsLeftOut = 0;
    bool readFailed = false;
    for (const QString &file : files) {
        ResultsReader::Reader reader;
        if (!reader.open(file, &error)) {
            err(error.ru, error.en);
            readFailed = true;
            continue;
        }
        const auto report = [&](const ResultsReader::Problem &p) { err(ResultsReader::Describe(file, p)); };
        for (;;) {
            ResultsReader::Test &test = output.slot();
            if (!reader.next(test, report))
                break;
            if (deleted.contains(test)) {
                ++deletedLeftOut;
                continue;
            }
            if (!seen.add(test.identity)) {
                tally.duplicate(file);
                continue;
            }
            if (!selection.takes(test))
                continue;
            tally.count(test);
            if (!output.add())
                return BadUse;
        }
        rowsLeftOut += reader.rowsLeftOut();
        if (reader.failure()) {
            err(reader.failure()->ru, reader.failure()->en);
            readFailed = true;
        }
    }

    const QString where = files.join(QStringLiteral(", "));
    if (o.hasCode && output.tests() == 0 && !readFailed) {
        err(QStringLiteral("%1: нет тестов с кодом «%2»").arg(where, ResultsReader::Printable(o.code, 60)),
            QStringLiteral("%1: no test with code \"%2\"").arg(where, ResultsReader::Printable(o.code, 60)));
        return BadUse;
    }
    if (o.hasGroup && output.tests() == 0 && !readFailed) {
        err(QStringLiteral("%1: нет тестов с кодом на «%2»").arg(where, ResultsReader::Printable(o.group, 60)),
            QStringLiteral("%1: no test with a code beginning \"%2\"").arg(where, ResultsReader::Printable(o.group, 60)));
        return BadUse;
    }
    if (!output.finish())
        return BadUse;

    if (output.tests() == 0)
        out(QStringLiteral("В файле нет тестов / no tests in the file: %1\n").arg(where));
    else
        out(tally.summary());
    if (deletedLeftOut > 0)
        out(QStringLiteral("Удалённых тестов пропущено / deleted tests left out: %1\n").arg(deletedLeftOut));
    out(QStringLiteral("Тестов: %1, строк пропущено: %2; баллы: %3\n")
            .arg(output.tests()).arg(rowsLeftOut).arg(QDir::toNativeSeparators(output.scoresPath())));
    *reports = output.folder();
    if (output.pdfFailed() || readFailed)
        return BadUse;
    return rowsLeftOut > 0 ? RowsLeftOut : Ok;
}

// Double-clicked in Explorer, the tool has a console window of its own that would close the
// moment it ends: it shows the reports folder and waits for a key, so what it said can be read.
void endInOwnWindow(const QString &reports)
{
    if (!reports.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(reports);
        out(Console::ShowFolder(reports) ? QStringLiteral("\nОтчёты в папке %1 (она открыта в Проводнике).\n").arg(folder)
                                         : QStringLiteral("\nОтчёты в папке %1\n").arg(folder));
    }
    out(QStringLiteral("Нажмите любую клавишу, чтобы закрыть это окно.\n"));
    Console::WaitForKey();
}

} // namespace

int main(int argc, char *argv[])
{
    // Reports hold people's names: owner-only from the first byte, not only once written.
    ::umask(077);
    // No window is ever shown: fonts and the PDF need no display, so none is asked for.
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PdfFonts::PrepareDatabase();
    QGuiApplication app(argc, argv);
    PdfFonts::AddOwn();
    QCoreApplication::setApplicationName(QStringLiteral("qorv-report"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QORV_VERSION));
    QString reports;
    const int status = run(QCoreApplication::arguments(), &reports);
    if (Console::IsOwnWindow())
        endInOwnWindow(reports);
    return status;
}
