/*
 * Finds where the chosen tests are stored, shows the places to the user and then removes the tests
 * from them. DeletionDialog turns the user's choice into a set of keys and runs first Survey, then
 * Execute, on worker threads through awayFromWindow. Survey returns a Plan, Describe puts it into
 * words, and Execute works through the places in that stored Plan without searching again. The
 * same keys tie together rows, list entries, journals and deletion records, so they must be formed
 * alike everywhere.
 */
#include "desk/Deletion.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include "desk/Outputs.h"
#include "desk/TestList.h"
#include "report/Deletions.h"
#include "report/Sources.h"
#include "store/Database.h"
#include "store/NativeFile.h"
#include "store/ResultsFile.h"
#include "store/RowRemoval.h"
#include "store/Settings.h"

namespace Desk {

namespace Deletion {

namespace {

// The row's key as the reader sees it: the same identity qorv-report counts copies by.
QString keyOfRow(const QByteArray &header, const QByteArray &row)
{
    // The header goes in front of the row so that the reader gets a complete file of one test. A
    // row it cannot read gives an empty key.
    ResultsReader::Reader reader;
    ResultsReader::Message error;
    if (!reader.openData(header + row, QStringLiteral("row"), &error))
        return {};
    ResultsReader::Test test;
    if (!reader.next(test, [](const ResultsReader::Problem &) {}))
        return {};
    return Deletions::Key(test);
}

// Compares the cleaned absolute paths as text; links are not resolved.
bool inside(const QString &path, const QString &folder)
{
    // The shared folder may be unset, and an unset folder must contain nothing, or files from
    // elsewhere would be labelled as station copies.
    if (folder.isEmpty())
        return false;
    // The closing slash keeps neighbours apart: /data/lab must not claim /data/lab2/results.csv.
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + u'/';
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(f);
}

QString kindText(Place::Kind kind)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added; until then the new kind has an empty label.
    switch (kind) {
    case Place::LocalResults:
        return QStringLiteral("файл результатов этого компьютера");
    case Place::SharedResults:
        return QStringLiteral("копия станции в общей папке");
    case Place::OtherResults:
        return QStringLiteral("добавленный файл результатов");
    case Place::DatabaseResults:
        return QStringLiteral("база данных");
    case Place::Journal:
        return QStringLiteral("журнал теста");
    case Place::DeskOutput:
        return QStringLiteral("отчёт или экспорт, сделанный здесь");
    }
    return {};
}

// Runs `work` on a thread of its own while the window stays live; a share that hangs keeps the
// thread, never the window (the thread is then left to the end of the process).
template<class T> bool awayFromWindow(const std::function<T()> &work, T *result, int patienceMs)
{
    // Owned jointly by the caller and the thread, so a thread that finishes after the caller gave
    // up still writes to live memory.
    struct Shared {
        std::atomic<bool> done{false};
        T value;
    };
    auto shared = std::make_shared<Shared>();
    // The thread holds its own copy of work, which may run on after the caller has returned.
    // Whatever work captures must therefore be held by value, not by reference to locals or
    // widgets.
    std::thread([shared, work] {
        shared->value = work();
        // Set after the value: the waiting side reads the value once it sees this flag, and the
        // atomic store makes the finished value visible to it.
        shared->done = true;
    }).detach();
    // A nested loop: clicks and repaints still arrive while the caller waits, so callers switch
    // off the buttons that must not be pressed again.
    QEventLoop loop;
    QTimer poll;
    QDeadlineTimer deadline(patienceMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (shared->done || deadline.hasExpired())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    // Looks at the flag, not the clock, so work that finished right at the deadline still counts.
    // On false, *result is left as it was.
    if (!shared->done)
        return false;
    *result = shared->value;
    return true;
}

// How a database is named to the user: its user, server and name, never a secret.
QString shownPlace(const Place &p)
{
    if (p.kind != Place::DatabaseResults)
        return QDir::toNativeSeparators(p.path);
    const Database::Setting s = Database::CheckSetting(p.path, {});
    return s.where.isEmpty() ? p.path : s.where;
}

// Deleting from the table is the administrator's grant (qorv_admin), not every reader's.
QString whyNotAllowed(const QString &uri)
{
    QString error;
    // Three answers: no value means the server could not say, false means no right to delete, and
    // true gives an empty text, which the rest of the code reads as allowed.
    const std::optional<bool> may = Database::MayDelete(uri, &error);
    if (!may)
        return QStringLiteral("сервер не ответил, можно ли вам удалять: %1").arg(error);
    if (!*may)
        return QStringLiteral("удалять тесты из базы данных может только пользователь с ролью qorv_admin (её даёт "
                              "администратор базы данных); у вашего пользователя её нет, и строки останутся в базе. "
                              "Запись об удалении скроет их здесь, в этом окне");
    return {};
}

// Adds exactly one line to out, under removed or notRemoved. A refusal found by Survey is reported
// again here without contacting the server.
void deleteFromDatabase(const Place &p, const QStringList &keys, Outcome &out)
{
    const QString shown = shownPlace(p);
    if (!p.notAllowed.isEmpty()) {
        out.notRemoved << QStringLiteral("%1: %2").arg(shown, p.notAllowed);
        return;
    }
    QStringList ids;
    // The server is asked by test id, so keys with the "row:" prefix are kept out of the list.
    for (const QString &k : keys)
        if (!k.startsWith(QLatin1String("row:")))
            ids << k;
    int deleted = 0;
    QString error;
    if (Database::DeleteTests(p.path, ids, &deleted, &error))
        out.removed << QStringLiteral("%1: строк удалено %2 (сервер записал удаление)").arg(shown).arg(deleted);
    else
        out.notRemoved << QStringLiteral("%1: %2").arg(shown, error);
}

} // namespace

// Runs on a worker thread, so it must not touch widgets. A source or results file that fails to
// open is noted in problems and the search goes on with the next one.
Plan Survey(const QSet<QString> &keys, const QStringList &sources)
{
    Plan plan;
    plan.keys = keys;
    const QString own = Results::DataFolder();
    const QString shared = Sharing::ReadSettings().sharedRoot;
    QStringList files;
    for (const QString &s : sources) {
        // Each source is collected by itself, so one that fails does not lose the files of the
        // others.
        QStringList found;
        ResultsReader::Message error;
        if (!Sources::Collect({s}, found, &error)) {
            plan.problems << error.ru;
            continue;
        }
        for (const QString &f : found)
            if (!files.contains(f))
                files << f;
    }
    for (const QString &file : files) {
        ResultsReader::Reader reader;
        ResultsReader::Message error;
        if (!reader.open(file, &error)) {
            plan.problems << error.ru;
            continue;
        }
        int rows = 0;
        ResultsReader::Test test;
        // Counts rows, not tests: a test stored twice in one file adds 2.
        while (reader.next(test, [](const ResultsReader::Problem &) {}))
            rows += keys.contains(Deletions::Key(test)) ? 1 : 0;
        if (rows == 0)
            continue;
        // Tested before the folder checks because a database URI is not a path. The right to
        // delete is asked for only when the database holds matching rows.
        if (Database::IsUri(file)) {
            plan.places.append({Place::DatabaseResults, file, rows, whyNotAllowed(file)});
            continue;
        }
        // The first match wins: with own = /a and shared = /a/share, a file in /a/share is
        // labelled local. The label changes the wording only, since Execute treats these three
        // kinds alike.
        const Place::Kind kind = inside(file, own)      ? Place::LocalResults
                               : inside(file, shared) ? Place::SharedResults
                                                      : Place::OtherResults;
        plan.places.append({kind, file, rows, {}});
    }
    // Journals of tests not yet turned into rows (a program that died mid-test).
    const QStringList journals = QDir(own).entryList({QStringLiteral("journal-*.qj")}, QDir::Files, QDir::Name);
    for (const QString &name : journals) {
        QFile f(own + u'/' + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 16 MiB of a journal. The id is trimmed and lowercased before the lookup,
        // so the keys must hold test ids in that form.
        const auto data = Results::ReadJournal(f.read(qint64(16) << 20));
        if (data && keys.contains(data->testId.trimmed().toLower()))
            plan.places.append({Place::Journal, f.fileName(), 0, {}});
    }
    // Reports and exports already gone from the disk are left out, so Execute does not report them
    // as failures.
    for (const QString &file : FilesOf(keys))
        if (QFileInfo::exists(file))
            plan.places.append({Place::DeskOutput, file, 0, {}});
    return plan;
}

// Also runs on a worker thread. A failure does not stop the work: each place in the plan adds one
// line to removed or notRemoved, and the summary is built from these two lists.
Outcome Execute(const Plan &plan)
{
    Outcome out;
    out.keys = plan.keys;
    const QStringList keys(plan.keys.begin(), plan.keys.end());
    // The record first: whatever happens next, no copy brings the tests back.
    QString error;
    const QString record = Results::DataFolder() + u'/' + Deletions::FileName;
    Results::EnsureFolder(Results::DataFolder());
    if (Deletions::Append(record, keys, &error))
        out.removed << QStringLiteral("запись об удалении: %1").arg(QDir::toNativeSeparators(record));
    else
        out.notRemoved << QStringLiteral("запись об удалении не сделана: %1").arg(error);
    // Read afresh, not taken from the plan, so the record goes to the shared folder set at the
    // moment of deletion. An empty setting means there is none to write to.
    const QString shared = Sharing::ReadSettings().sharedRoot;
    if (!shared.isEmpty()) {
        const QString sharedRecord = shared + u'/' + Deletions::FileName;
        if (Deletions::Append(sharedRecord, keys, &error))
            out.removed << QStringLiteral("запись об удалении в общей папке: %1").arg(QDir::toNativeSeparators(sharedRecord));
        else
            out.notRemoved << QStringLiteral("запись об удалении в общей папке не сделана: %1").arg(error);
    }

    for (const Place &p : plan.places) {
        const QString shown = QDir::toNativeSeparators(p.path);
        if (p.kind == Place::DatabaseResults) {
            deleteFromDatabase(p, keys, out);
            continue;
        }
        if (p.kind == Place::Journal || p.kind == Place::DeskOutput) {
            if (p.kind == Place::Journal) {
                // A journal a running program holds is its test, still going: left alone.
                const int fd = NativeFile::openExisting(p.path, NativeFile::ReadOnly | NativeFile::NoFollow);
                // Only a refused lock counts as busy. A journal that could not be opened goes on
                // to removeFile, whose error is then reported. The lock is just a probe, and
                // closing the descriptor gives it up.
                const bool busy = fd >= 0 && NativeFile::tryLockExclusive(fd) != 0;
                if (fd >= 0)
                    NativeFile::close(fd);
                if (busy) {
                    out.notRemoved << QStringLiteral("%1: тест ещё идёт в программе тестирования").arg(shown);
                    continue;
                }
            }
            if (NativeFile::removeFile(p.path) == 0)
                out.removed << QStringLiteral("%1: удалён").arg(shown);
            else
                out.notRemoved << QStringLiteral("%1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            // errno belongs to the removeFile call just above; another call placed between them
            // could overwrite it.
            continue;
        }
        Results::Removal removal;
        // Rows are matched again by key, not by the positions or counts seen in the survey, so the
        // number removed can differ from the number shown to the user.
        const auto failed = Results::RemoveRows(p.path, [&](const QByteArray &header, const QByteArray &row) {
            return plan.keys.contains(keyOfRow(header, row));
        }, &removal);
        if (failed)
            out.notRemoved << QStringLiteral("%1: %2").arg(shown, failed->reason);
        else
            out.removed << QStringLiteral("%1: строк удалено %2").arg(shown).arg(removal.removed);
    }
    QString forgetError;
    Forget(plan.keys, &forgetError);

    // The verdict must stay on one line: the dialog shows the text before the first line break as
    // its state. The count covers every line in notRemoved, including a deletion record that could
    // not be written.
    out.summary = out.notRemoved.isEmpty()
                      ? QStringLiteral("Данные удалены отовсюду, где они были найдены.")
                      : QStringLiteral("Удалено не всё: %1 мест(а) не удалось. Удалите их вручную или попросите "
                                       "владельца папки.").arg(out.notRemoved.size());
    out.summary += QStringLiteral("\n\nСделано:\n") + out.removed.join(u'\n');
    if (!out.notRemoved.isEmpty())
        out.summary += QStringLiteral("\n\nНе удалось:\n") + out.notRemoved.join(u'\n');
    return out;
}

QString Describe(const Plan &plan)
{
    QStringList lines;
    lines << QStringLiteral("Будет удалено:");
    // Counts keys, so a test found in both the local and the shared file is one test here but adds
    // a row to each of the two places below.
    lines << QStringLiteral("• тестов: %1 (в запись об удалении попадут только их номера и дата, без имён)").arg(plan.keys.size());
    for (const Place &p : plan.places) {
        QString line = QStringLiteral("• %1: %2").arg(kindText(p.kind), shownPlace(p));
        // Journals and desk outputs carry 0 rows, and so no row count is printed for them.
        if (p.rows)
            line += QStringLiteral(" (строк: %1)").arg(p.rows);
        if (!p.notAllowed.isEmpty())
            line += QStringLiteral(" — не будет удалено: ") + p.notAllowed;
        lines << line;
    }
    if (plan.places.isEmpty())
        lines << QStringLiteral("• в прочитанных файлах строк этих тестов нет");
    if (!plan.problems.isEmpty())
        lines << QString() << QStringLiteral("Не прочитано (там не проверить):") << plan.problems;
    lines << QString()
          << QStringLiteral("Копии в других местах (другие компьютеры, флешки, резервные копии) эта программа не видит; "
                            "запись об удалении не даст им вернуться в список и отчёты.");
    return lines.join(u'\n');
}

} // namespace Deletion

// The dialog opens with Delete switched off; a finished survey switches it on. The model is read
// again at each search, so it must stay alive while the dialog is in use.
DeletionDialog::DeletionDialog(const QVector<ResultsReader::Test> &selected, const QStringList &sources, const TestModel *model,
                               QWidget *parent)
    : QDialog(parent), m_selected(selected), m_sources(sources), m_model(model)
{
    setObjectName(QStringLiteral("deletionDialog"));
    setWindowTitle(QStringLiteral("Удаление данных обследуемого"));
    auto *l = new QVBoxLayout(this);
    QStringList codes;
    for (const ResultsReader::Test &t : selected)
        if (!codes.contains(t.code.trimmed()))
            codes << t.code.trimmed();
    m_onlySelected = new QRadioButton(QStringLiteral("только &выбранные тесты (%1)").arg(selected.size()));
    m_onlySelected->setObjectName(QStringLiteral("deleteSelected"));
    m_allOfCode = new QRadioButton(QStringLiteral("все тесты с &кодом %1").arg(ResultsReader::Printable(codes.join(QStringLiteral(", ")), 120)));
    m_allOfCode->setObjectName(QStringLiteral("deleteAllOfCode"));
    m_onlySelected->setChecked(true);
    m_places = new QPlainTextEdit;
    m_places->setObjectName(QStringLiteral("deletionPlaces"));
    m_places->setAccessibleName(QStringLiteral("Где хранятся данные"));
    m_places->setReadOnly(true);
    // Tab leaves the read-only text, so the keyboard can reach the buttons after it.
    m_places->setTabChangesFocus(true);
    m_places->setMinimumSize(560, 220);
    m_state = new QLabel(QStringLiteral("Сначала найдите, где хранятся данные."));
    m_state->setObjectName(QStringLiteral("deletionState"));
    m_state->setWordWrap(true);
    m_find = new QPushButton(QStringLiteral("&Найти, где хранятся"));
    m_find->setObjectName(QStringLiteral("deletionFind"));
    m_delete = new QPushButton(QStringLiteral("&Удалить"));
    m_delete->setObjectName(QStringLiteral("deletionConfirm"));
    m_delete->setEnabled(false);
    m_close = new QPushButton(QStringLiteral("Отмена"));
    m_close->setObjectName(QStringLiteral("deletionClose"));
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(m_find, QDialogButtonBox::ActionRole);
    buttons->addButton(m_delete, QDialogButtonBox::DestructiveRole);
    buttons->addButton(m_close, QDialogButtonBox::RejectRole);
    l->addWidget(new QLabel(QStringLiteral("Что удалить:")));
    l->addWidget(m_onlySelected);
    l->addWidget(m_allOfCode);
    l->addWidget(m_places, 1);
    l->addWidget(m_state);
    l->addWidget(buttons);
    connect(m_find, &QPushButton::clicked, this, &DeletionDialog::survey);
    connect(m_delete, &QPushButton::clicked, this, &DeletionDialog::execute);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after the first setChecked, so building the dialog does not trigger it. A new
    // choice makes the shown list out of date, so the list is cleared and Delete goes off. One
    // switch toggles both buttons and runs this twice, with the same result.
    for (QRadioButton *r : {m_onlySelected, m_allOfCode})
        connect(r, &QRadioButton::toggled, this, [this] {
            m_delete->setEnabled(false);
            m_places->clear();
        });
    // At first Enter starts the search; after a survey the focus moves to Delete.
    m_find->setDefault(true);
}

// The selected tests are in the set under either choice. The wider choice adds the model's entries
// whose trimmed code equals a selected one, letter case included: with "A-1 " selected, an entry
// "A-1" is added and "a-1" is not.
QSet<QString> DeletionDialog::chosenKeys() const
{
    QSet<QString> keys;
    for (const ResultsReader::Test &t : m_selected)
        keys.insert(Deletions::Key(t));
    if (m_allOfCode->isChecked()) {
        QSet<QString> codes;
        for (const ResultsReader::Test &t : m_selected)
            codes.insert(t.code.trimmed());
        for (const Entry &e : m_model->entries())
            if (codes.contains(e.code.trimmed()))
                keys.insert(e.key());
    }
    return keys;
}

void DeletionDialog::survey()
{
    // Taken here on the window's thread, since the keys come from a radio button and the model;
    // the worker gets copies.
    const QSet<QString> keys = chosenKeys();
    const QStringList sources = m_sources;
    m_state->setText(QStringLiteral("Поиск…"));
    m_find->setEnabled(false);
    Deletion::Plan plan;
    const bool done = Deletion::awayFromWindow<Deletion::Plan>([keys, sources] { return Deletion::Survey(keys, sources); }, &plan,
                                                               60000);
    m_find->setEnabled(true);
    if (!done) {
        m_state->setText(QStringLiteral("Папки не ответили за минуту (возможно, недоступна общая папка). Ничего не удалено."));
        return;
    }
    // Kept for execute(), which deletes by this plan and does not work out the keys again.
    m_plan = plan;
    m_places->setPlainText(Deletion::Describe(plan));
    m_state->setText(QStringLiteral("Проверьте список и нажмите «Удалить». Отменить удаление будет нельзя."));
    m_delete->setEnabled(true);
    m_delete->setFocus();
}

void DeletionDialog::execute()
{
    // Both buttons go off before the wait, as the window still takes clicks during it.
    m_delete->setEnabled(false);
    m_find->setEnabled(false);
    m_state->setText(QStringLiteral("Удаление…"));
    const Deletion::Plan plan = m_plan;
    Deletion::Outcome outcome;
    // Giving up does not stop the thread, which may go on deleting; what it does later is not in
    // this outcome, whose two lists stay empty.
    if (!Deletion::awayFromWindow<Deletion::Outcome>([plan] { return Deletion::Execute(plan); }, &outcome, 120000)) {
        outcome.keys = plan.keys;
        outcome.summary = QStringLiteral("Удаление не закончилось за две минуты (не отвечает папка). Запись об удалении "
                                         "сделана первой; повторите удаление позже.");
    }
    m_outcome = outcome;
    m_places->setPlainText(outcome.summary);
    m_state->setText(outcome.summary.section(u'\n', 0, 0));
    m_close->setText(QStringLiteral("&Закрыть"));
    // From here closing means accept, which tells the caller that a deletion was attempted.
    // Without the disconnect one click would call both reject and accept.
    disconnect(m_close, nullptr, this, nullptr);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    m_close->setFocus();
}

} // namespace Desk
