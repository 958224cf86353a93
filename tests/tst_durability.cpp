// What the disk keeps of the answers when the program is stopped at any moment: killed (every
// given answer comes back at the next start), or the power cut (what was synced comes back),
// and that the waits for the disk are never the window's: its thread makes no fsync.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "store/ResultsFile.h"
#include "survey/SurveyTexts.h"
#include "tests/QorvFixture.h"
#include "tests/ResultsTestKit.h"

using namespace SurveyTexts;

namespace {

int buttonFor(int pos, int seed) { return pos <= ValueCount ? 1 + (pos * 7 + seed) % 9 : 1 + (pos * 5 + seed) % 6; }
QString ratingFor(int pos, int seed) { return QString::number(pos <= ValueCount ? buttonFor(pos, seed) - 2 : buttonFor(pos, seed)); }
int ratingColumn(int pos) { return 6 + pos - 1; }

QString dataFolder() { return Results::DataFolder(); }

void startTest(TForm1 &form, const QString &code, const QString &name)
{
    form.OKButtonClick();
    form.EditUser->setText(code);
    form.EditPassword->setText(name);
    form.BtnEnterClick();
}

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// `--storm SEED`: a whole test, a millisecond or so per step (the loop runs between them, as
// for a person), each answer told on stdout once its handler has returned, then the closing
// screen left standing until the kill comes.
int stormChild(int seed)
{
    QorvFixture fx; // its start-up recovers the journals of those killed before
    say("started");
    startTest(fx.form(), QStringLiteral("S-%1").arg(seed), QStringLiteral("Шторм %1").arg(seed));
    for (int pos = 1; pos <= ItemCount; ++pos) {
        fx.form().ScaleButtons[buttonFor(pos, seed)]->click();
        say("given " + QByteArray::number(pos));
        QTest::qWait(1);
        fx.form().bbContinue->click();
    }
    say("finished");
    return QApplication::exec();
}

// `--whole`: one whole test and the window closed, for strace to watch; says its pid first.
int wholeTest()
{
    say("pid " + QByteArray::number(::getpid()));
    QorvFixture fx;
    startTest(fx.form(), QStringLiteral("T-1"), QStringLiteral("Трасса"));
    for (int pos = 1; pos <= ItemCount; ++pos) {
        fx.form().ScaleButtons[buttonFor(pos, 1)]->click();
        fx.form().bbContinue->click();
    }
    fx.form().close();
    return Kit::Journals(dataFolder()).isEmpty() ? 0 : 5;
}

QVector<QStringList> rowsIn(const QString &file)
{
    QString error;
    QVector<QStringList> rows = Kit::ReadCsvWithPython(file, &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return rows;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One killed program: the answers it said were given before the kill, and whether a test began.
struct Killed {
    int seed = 0;
    bool started = false;
    QSet<int> given;
};

} // namespace

class TstDurability : public QObject {
    Q_OBJECT
private slots:
    void init();
    void killStormLosesNoGivenAnswer();
    void powerCutKeepsWhatWasSynced();
    void windowThreadNeverSyncs();

private:
    std::unique_ptr<QTemporaryDir> tmp_;
};

void TstDurability::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QVERIFY(QDir().mkpath(tmp_->filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_->filePath(QStringLiteral("data"))));
    qputenv("HOME", QFile::encodeName(tmp_->filePath(QStringLiteral("home"))));
}

void TstDurability::killStormLosesNoGivenAnswer()
{
    // Kills at random moments: during start-up and the recovery of the journals before, in the
    // middle of the answers, at the closing screen while its row is being written, after it.
    constexpr int Kills = 64;
    const quint32 seed = quint32(qEnvironmentVariableIntValue("QORV_STORM_SEED")) ?: QRandomGenerator::global()->generate();
    qInfo("storm seed %u (QORV_STORM_SEED=%u repeats it)", seed, seed);
    QRandomGenerator random(seed);
    QVector<Killed> killed;
    for (int k = 0; k < Kills; ++k) {
        Killed run;
        run.seed = k;
        // Lines to wait for before the kill: "started", 97 "given", "finished"; past the end, a pause.
        const int lines = int(random.bounded(ItemCount + 12));
        const int pauseUs = int(random.bounded(30000));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--storm"), QString::number(k)});
        QVERIFY(child.waitForStarted(30000));
        auto take = [&run](const QByteArray &line) {
            if (line == "started")
                run.started = true;
            else if (line.startsWith("given "))
                run.given << line.mid(6).toInt();
        };
        int seen = 0;
        bool finished = false;
        QElapsedTimer waited;
        waited.start();
        while (seen < lines && !finished && waited.elapsed() < 60000) {
            if (!child.canReadLine() && !child.waitForReadyRead(1000))
                continue;
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                take(line);
                finished = line == "finished";
                ++seen;
            }
        }
        QVERIFY2(waited.elapsed() < 60000, "the storm's program gave no answers for a minute");
        if (seen >= lines || finished)
            ::usleep(useconds_t(pauseUs));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
            take(line.trimmed()); // said before the kill, not yet read here
        killed << run;
    }

    QorvFixture after; // the next start takes in whatever was left
    for (const QString &name : Kit::Journals(dataFolder())) // only one made just before its test's start
        QVERIFY2(!Results::ReadJournal(readFile(dataFolder() + u'/' + name)), qPrintable(name + QStringLiteral(" left with a test in it")));
    const QVector<QStringList> rows = rowsIn(Results::ResultsFile(dataFolder()));
    QHash<QString, QVector<QStringList>> byCode;
    for (qsizetype i = 1; i < rows.size(); ++i)
        byCode[rows.at(i).value(0)] << rows.at(i);
    int answers = 0, withTest = 0;
    for (const Killed &run : std::as_const(killed)) {
        const QString code = QStringLiteral("S-%1").arg(run.seed);
        const QVector<QStringList> ours = byCode.value(code);
        if (run.given.isEmpty() && ours.isEmpty())
            continue; // killed before its test began, or before its start line was written
        QVERIFY2(ours.size() == 1, qPrintable(QStringLiteral("%1 rows for %2, %3 answers given").arg(ours.size()).arg(code).arg(run.given.size())));
        ++withTest;
        const QStringList &row = ours.first();
        QCOMPARE(row.size(), Results::ColumnCount);
        for (int pos = 1; pos <= ItemCount; ++pos) {
            const QString &field = row.at(ratingColumn(pos));
            if (run.given.contains(pos))
                QVERIFY2(field == ratingFor(pos, run.seed),
                         qPrintable(QStringLiteral("%1: item %2 given, row holds '%3'").arg(code).arg(pos).arg(field)));
            else // written, perhaps, just before the kill, and then only as given
                QVERIFY(field.isEmpty() || field == ratingFor(pos, run.seed));
        }
        answers += int(run.given.size());
    }
    QCOMPARE(rows.size() - 1, withTest); // no row twice, none made up
    qInfo("%d kills, %d tests begun, %d given answers, all of them in results.csv", Kills, withTest, answers);
}

void TstDurability::powerCutKeepsWhatWasSynced()
{
    // A power cut leaves of the journal what its last fsync covered. Cut there at random
    // moments of a test, the journal must read back as the test up to that moment: every event
    // before the cut, in order, none after, and a row from it at the next start.
    QorvFixture fx;
    TForm1 &form = fx.form();
    startTest(form, QStringLiteral("П-1"), QStringLiteral("Без света"));
    const Results::Journal *journal = fx.windows->Keeper.journal();
    QVERIFY(journal);
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int cuts = 0;
    auto cutAndRecover = [&](int answered, int continued) {
        const qint64 synced = journal->syncedSize();
        const QByteArray whole = readFile(journal->path());
        QVERIFY(synced <= whole.size());
        const QByteArray kept = whole.left(synced);
        QVERIFY2(kept.isEmpty() || kept.endsWith('\n'), "the synced part ends inside a line");
        // What the cut keeps is a beginning of what was written, whole lines only.
        const std::optional<Results::TestData> test = Results::ReadJournal(kept);
        if (!test) {
            QCOMPARE(kept.count('\n'), 0); // not even the start line synced yet
            return;
        }
        const qsizetype events = kept.count('\n') - 1;
        QVERIFY(events <= answered + continued);
        for (int pos = 1; pos <= ItemCount; ++pos) {
            const bool answerKept = 2LL * pos - 1 <= events, continueKept = 2LL * pos <= events;
            QCOMPARE(test->stored[pos] != 0, answerKept);
            QCOMPARE(test->shownMs[pos] >= 0, continueKept);
        }
        const QString folder = tmp_->filePath(QStringLiteral("cut-%1").arg(++cuts));
        QVERIFY(!Results::EnsureFolder(folder));
        QFile copy(folder + u'/' + QFileInfo(journal->path()).fileName());
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(kept) == kept.size());
        copy.close();
        const Results::Recovery recovered = Results::RecoverJournals(folder);
        QCOMPARE(recovered.rows, 1);
        const QVector<QStringList> rows = rowsIn(Results::ResultsFile(folder));
        QCOMPARE(rows.size(), 2);
        for (int pos = 1; pos <= ItemCount; ++pos)
            QCOMPARE(rows.at(1).at(ratingColumn(pos)), 2 * pos - 1 <= events ? ratingFor(pos, 2) : QString());
    };
    for (int pos = 1; pos <= ItemCount; ++pos) {
        form.ScaleButtons[buttonFor(pos, 2)]->click();
        if (random.bounded(8) == 0)
            cutAndRecover(pos, pos - 1);
        if (QTest::currentTestFailed())
            return;
        if (pos == ItemCount)
            break; // the last Continue ends the test: its row holds it all
        form.bbContinue->click();
        if (random.bounded(8) == 0)
            cutAndRecover(pos, pos);
        if (QTest::currentTestFailed())
            return;
    }
    // Given time, the fsyncs catch up with every line: after the writer's next sync a cut keeps all.
    QTRY_COMPARE_WITH_TIMEOUT(journal->syncedSize(), journal->writtenSize(), 20000);
    cutAndRecover(ItemCount, ItemCount - 1);
    QVERIFY(readFile(journal->path()).size() == journal->syncedSize());
    qInfo("%d cuts of the journal recovered", cuts);
}

void TstDurability::windowThreadNeverSyncs()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QFAIL("strace is not installed (scripts/deps.sh lists it for the tests)");
    const QString log = tmp_->filePath(QStringLiteral("strace.log"));
    QProcess traced;
    // LeakSanitizer refuses to run under ptrace and ends the program with status 1.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    traced.setProcessEnvironment(env);
    traced.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                          QStringLiteral("-e"), QStringLiteral("trace=fsync,fdatasync,sync_file_range,syncfs,sync,msync"),
                          QCoreApplication::applicationFilePath(), QStringLiteral("--whole")});
    QVERIFY(traced.waitForStarted(30000));
    if (!traced.waitForReadyRead(60000)) {
        traced.waitForFinished(10000);
        const QByteArray why = traced.readAllStandardError();
        if (why.contains("ptrace") || why.contains("Operation not permitted"))
            QSKIP("strace cannot trace here (ptrace not permitted)");
        QFAIL(qPrintable(QStringLiteral("the traced program said nothing: ") + QString::fromLocal8Bit(why)));
    }
    const QByteArray first = traced.readLine().trimmed();
    QVERIFY2(first.startsWith("pid "), first.constData());
    const QByteArray windowThread = first.mid(4);
    if (!traced.waitForFinished(120000)) {
        traced.kill();
        QFAIL("the traced program did not end within 2 minutes");
    }
    QCOMPARE(traced.exitCode(), 0); // and no journal left behind

    int ours = 0, others = 0;
    QStringList onWindowThread;
    for (const QByteArray &line : readFile(log).split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2 || !parts.at(1).contains('('))
            continue;
        if (parts.at(0) == windowThread) {
            ++ours;
            onWindowThread << QString::fromUtf8(line);
        } else {
            ++others;
        }
    }
    QVERIFY2(ours == 0, qPrintable(QStringLiteral("syncs on the window's thread:\n") + onWindowThread.join(u'\n')));
    QVERIFY2(others > 0, "no sync at all"); // they are made, on the writer's thread
    qInfo("a whole test: %d syncs, none of them on the window's thread", others);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--storm"))
        return stormChild(args.value(2).toInt());
    if (args.value(1) == QLatin1String("--whole"))
        return wholeTest();
    TstDurability t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_durability.moc"
