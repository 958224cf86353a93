#include "desk/Loader.h"

#include <algorithm>
#include <thread>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace Desk {

namespace {

std::atomic<int> g_threads{0}; // only counts; every other piece of state is the job's

constexpr size_t BatchSize = 2000;

} // namespace

struct Loader::Job {
    std::atomic<bool> cancelled{false};
    std::mutex lock;        // guards `receiver`
    Loader *receiver = nullptr;

    // Runs `f` on the receiver's thread, if the receiver is still there and the job not cancelled.
    template<class F> void post(F &&f)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (receiver && !cancelled)
            QMetaObject::invokeMethod(receiver, std::forward<F>(f), Qt::QueuedConnection);
    }
};

Loader::Loader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Desk::LoadSummary>();
}

Loader::~Loader()
{
    cancel();
}

int Loader::threadsRunning()
{
    return g_threads.load();
}

void Loader::cancel()
{
    if (!m_job)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_job->lock);
        m_job->cancelled = true;
        m_job->receiver = nullptr;
    }
    m_job.reset();
}

namespace {

// Reads one file into batches posted to the window.
template<class J>
void readFileInto(J &job, Loader *self, const QString &file, const Deletions::Record &deleted, qint64 before, qint64 total,
                  LoadSummary &summary)
{
    ResultsReader::Reader reader;
    ResultsReader::Message error;
    if (!reader.open(file, &error)) {
        summary.problems << error.ru;
        return;
    }
    ++summary.files;
    auto batch = std::make_unique<std::vector<Entry>>();
    batch->reserve(BatchSize);
    auto send = [&] {
        const qint64 done = before + reader.position();
        job.post([self, b = batch.release(), done, total, file] {
            emit self->progress(done, total, file);
            emit self->tests(b);
            delete b;
        });
        batch = std::make_unique<std::vector<Entry>>();
        batch->reserve(BatchSize);
    };
    ResultsReader::Test test;
    int problems = 0;
    const auto report = [&](const ResultsReader::Problem &p) {
        if (++problems <= 20) // a file of nothing but bad rows names a few of them, not all
            summary.problems << ResultsReader::Describe(QDir::toNativeSeparators(file), p).section(QStringLiteral(" / "), 0, 0);
    };
    while (!job.cancelled && reader.next(test, report)) {
        if (deleted.contains(test)) {
            ++summary.deleted;
            continue;
        }
        batch->push_back(Entry::From(test));
        ++summary.tests;
        if (batch->size() >= BatchSize)
            send();
    }
    send();
    summary.rowsLeftOut += reader.rowsLeftOut();
    if (reader.failure())
        summary.problems << reader.failure()->ru;
}

} // namespace

void Loader::start(const QStringList &sources, const QStringList &recordFiles)
{
    cancel();
    auto job = std::make_shared<Job>();
    job->receiver = this;
    m_job = job;
    ++g_threads;
    std::thread([job, sources, recordFiles, self = this] {
        LoadSummary summary;
        // A record in a source folder (the share) is read once that folder has answered; the
        // others (the data folder's) at once.
        auto within = [](const QString &file, const QString &folder) {
            return file.startsWith(QDir::cleanPath(folder) + u'/');
        };
        Deletions::Record deleted;
        QStringList later;
        QString recordError;
        for (const QString &record : recordFiles) {
            if (std::any_of(sources.begin(), sources.end(), [&](const QString &s) { return within(record, s); }))
                later << record;
            else if (!deleted.load({record}, &recordError))
                summary.problems << recordError;
        }
        // Source by source, each read as soon as its files are found: the PC's own results show
        // while a share further down the list is still being looked through (or hangs).
        QStringList read;
        qint64 total = 0;
        qint64 before = 0;
        for (const QString &source : sources) {
            if (job->cancelled)
                break;
            QStringList found;
            ResultsReader::Message error;
            if (!Sources::Collect({source}, found, &error)) {
                summary.problems << error.ru;
                continue;
            }
            for (const QString &record : later) {
                if (!within(record, source))
                    continue;
                Deletions::Record more;
                if (!more.load({record}, &recordError))
                    summary.problems << recordError;
                deleted.unite(more);
                // Tests listed before the record was read leave the list now.
                job->post([self, keys = more.keys()] { emit self->deletedFound(keys); });
            }
            QStringList files;
            for (const QString &f : found)
                if (!read.contains(f)) {
                    files << f;
                    read << f;
                    total += QFileInfo(f).size();
                }
            for (const QString &file : files) {
                if (job->cancelled)
                    break;
                readFileInto(*job, self, file, deleted, before, total, summary);
                before += QFileInfo(file).size();
            }
        }
        summary.cancelled = job->cancelled;
        job->post([self, summary] {
            self->m_job.reset();
            emit self->finished(summary);
        });
        --g_threads;
    }).detach();
}

} // namespace Desk
