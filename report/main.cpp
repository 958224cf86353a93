// qorv-report: scores and printable reports from the testing program's results file.
// The results file is only ever read.
#include <cstdio>
#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include "store/Csv.h"
#include "report/Format.h"
#include "report/PdfReport.h"
#include "report/ResultsFile.h"
#include "report/ScoresFile.h"
#include "report/Scoring.h"
#include "report/TextReport.h"

namespace {

enum Exit { Ok = 0, RowsLeftOut = 1, BadUse = 2 };

void out(const QString &s)
{
    std::fputs(s.toUtf8().constData(), stdout);
}

void err(const QString &s)
{
    std::fputs(("qorv-report: " + s + u'\n').toUtf8().constData(), stderr);
}

void err(const QString &ru, const QString &en)
{
    err(ru + QStringLiteral(" / ") + en);
}

QString help()
{
    const QString file = QDir::toNativeSeparators(ResultsFile::DefaultPath());
    return QStringLiteral(
        "qorv-report: баллы и отчёты по файлу результатов QORV («Методика Шварца»)\n"
        "\n"
        "Использование: qorv-report [ФАЙЛ] [--code КОД] [--out ПАПКА]\n"
        "  ФАЙЛ         файл результатов; без него - файл самой программы:\n"
        "               %1\n"
        "  --code КОД   только тесты обследуемого с этим кодом\n"
        "  --out ПАПКА  куда писать отчёты; по умолчанию папка reports рядом с файлом\n"
        "  -h, --help   эта справка\n"
        "  --version    версия программы\n"
        "Для каждого теста: профиль в терминал и одна страница A4 в PDF; для всех вместе -\n"
        "scores.csv. Баллы по десяти типам ценностей в обеих частях: средние, центрированные\n"
        "на среднем по всем ответам части (MRAT), ранги. Файл результатов только читается.\n"
        "Код выхода: 0 - готово; 1 - готово, но часть строк пропущена (ошибки названы);\n"
        "2 - неверный вызов, файл не прочитан или не записаны отчёты.\n"
        "\n"
        "Usage: qorv-report [FILE] [--code CODE] [--out DIR]\n"
        "  FILE         the results file; without it, the program's own:\n"
        "               %1\n"
        "  --code CODE  only the tests of the subject with this code\n"
        "  --out DIR    where to write the reports; default: a reports folder beside the file\n"
        "  -h, --help   this help\n"
        "  --version    the program's version\n"
        "For each test: the profile in the terminal and a one-page A4 PDF; for all of them:\n"
        "scores.csv. Scores of the ten value types in both parts: means, means centred on\n"
        "the mean over all answers of the part (MRAT), ranks. The results file is only read.\n"
        "Exit status: 0 done; 1 done, but some rows were left out (their errors are named);\n"
        "2 bad use, the file could not be read, or the reports could not be written.\n").arg(file);
}

struct Options {
    QString file;
    QString code;
    bool hasCode = false;
    QString outDir;
    bool help = false;
    bool version = false;
};

// False with a message printed on bad use.
bool parseArguments(const QStringList &args, Options &o)
{
    bool optionsEnd = false;
    bool hasFile = false;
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
            if (name != QLatin1String("--code") && name != QLatin1String("--out")) {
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
            } else {
                if (value.isEmpty()) {
                    err(QStringLiteral("--out: пустое имя папки"), QStringLiteral("--out: empty folder name"));
                    return false;
                }
                o.outDir = value;
            }
            continue;
        }
        if (hasFile) {
            err(QStringLiteral("лишний аргумент «%1»: нужен один файл результатов").arg(a),
                QStringLiteral("extra argument \"%1\": one results file only").arg(a));
            return false;
        }
        if (a.isEmpty()) {
            err(QStringLiteral("пустое имя файла"), QStringLiteral("empty file name"));
            return false;
        }
        o.file = a;
        hasFile = true;
    }
    return true;
}

bool sameFile(const QString &a, const QFileInfo &b)
{
    const QFileInfo fa(a);
    return fa.exists() && fa.canonicalFilePath() == b.canonicalFilePath();
}

bool writeScores(const QString &path, const QVector<QStringList> &rows, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QByteArray data = Csv::Bom + Csv::Row(ScoresFile::Header());
    for (const QStringList &r : rows)
        data += Csv::Row(r);
    if (file.write(data) != data.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// The reports hold personal data: owner only, like the results file.
constexpr QFile::Permissions OwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions OwnerDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

int run(const QStringList &args)
{
    Options o;
    if (!parseArguments(args, o))
        return BadUse;
    if (o.help) {
        out(help());
        return Ok;
    }
    if (o.version) {
        out(QStringLiteral("qorv-report %1\n").arg(QCoreApplication::applicationVersion()));
        return Ok;
    }

    const QString input = o.file.isEmpty() ? ResultsFile::DefaultPath() : o.file;
    ResultsFile::Contents contents;
    ResultsFile::Message readError;
    if (!ResultsFile::Read(input, contents, &readError)) {
        err(readError.ru, readError.en);
        return BadUse;
    }
    const QFileInfo inputInfo(input);
    for (const ResultsFile::Problem &p : contents.problems)
        err(ResultsFile::Describe(input, p));

    QVector<const ResultsFile::Test *> tests;
    for (const ResultsFile::Test &t : contents.tests)
        if (!o.hasCode || t.code == o.code || t.code.trimmed() == o.code.trimmed())
            tests.append(&t);
    if (o.hasCode && tests.isEmpty()) {
        err(QStringLiteral("%1: нет тестов с кодом «%2»").arg(input, ResultsFile::Printable(o.code, 60)),
            QStringLiteral("%1: no test with code \"%2\"").arg(input, ResultsFile::Printable(o.code, 60)));
        return BadUse;
    }

    const QString outDir = o.outDir.isEmpty() ? inputInfo.absolutePath() + QStringLiteral("/reports")
                                              : QFileInfo(o.outDir).absoluteFilePath();
    if (!QFileInfo(outDir).isDir()) {
        if (!QDir().mkpath(outDir)) {
            err(QStringLiteral("%1: папку не создать").arg(outDir), QStringLiteral("%1: cannot create the folder").arg(outDir));
            return BadUse;
        }
        QFile::setPermissions(outDir, OwnerDir);
    }
    const QString scoresPath = QDir(outDir).filePath(QStringLiteral("scores.csv"));
    // Whatever the folder, the results file is never written.
    auto guard = [&](const QString &path) {
        if (!sameFile(path, inputInfo))
            return true;
        err(QStringLiteral("%1: это файл результатов, он не перезаписывается").arg(path),
            QStringLiteral("%1: that is the results file; it is never overwritten").arg(path));
        return false;
    };
    if (!guard(scoresPath))
        return BadUse;

    bool writeFailed = false;
    QVector<QStringList> scoreRows;
    for (const ResultsFile::Test *t : tests) {
        const Scoring::Scores s = Scoring::Score(t->answers);
        const QString name = Format::ReportFileName(*t);
        const QString pdfPath = QDir(outDir).filePath(name);
        QString pdfError;
        bool written = false;
        if (guard(pdfPath)) {
            written = PdfReport::Write(pdfPath, *t, s, inputInfo.absoluteFilePath(), &pdfError);
            if (written)
                QFile::setPermissions(pdfPath, OwnerFile);
            else
                err(QStringLiteral("%1: PDF не записан (%2)").arg(pdfPath, pdfError),
                    QStringLiteral("%1: PDF not written (%2)").arg(pdfPath, pdfError));
        }
        writeFailed |= !written;
        out(TextReport::Profile(*t, s));
        if (written)
            out(QStringLiteral("PDF: %1\n").arg(QDir::toNativeSeparators(pdfPath)));
        out(QStringLiteral("\n"));
        scoreRows.append(ScoresFile::Row(*t, s, written ? name : QString()));
    }

    QString scoresError;
    if (!writeScores(scoresPath, scoreRows, &scoresError)) {
        err(QStringLiteral("%1: не записан (%2)").arg(scoresPath, scoresError),
            QStringLiteral("%1: not written (%2)").arg(scoresPath, scoresError));
        return BadUse;
    }
    QFile::setPermissions(scoresPath, OwnerFile);

    if (tests.isEmpty())
        out(QStringLiteral("В файле нет тестов / no tests in the file: %1\n").arg(input));
    out(QStringLiteral("Тестов: %1, строк пропущено: %2; баллы: %3\n")
            .arg(tests.size()).arg(contents.rowsLeftOut).arg(QDir::toNativeSeparators(scoresPath)));
    if (writeFailed)
        return BadUse;
    return contents.rowsLeftOut > 0 ? RowsLeftOut : Ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // Reports hold people's names: owner-only from the first byte, not only once written.
    ::umask(077);
    // No window is ever shown: fonts and the PDF need no display, so none is asked for.
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qorv-report"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QORV_VERSION));
    return run(QCoreApplication::arguments());
}
