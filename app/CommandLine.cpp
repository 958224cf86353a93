/*
 * Sorts the raw arguments into nothing, help or version, builds the matching text and writes it to
 * stdout. Answer() ties the steps together: an empty result lets the program start, a number is
 * the exit status to leave with.
 */
#include "app/CommandLine.h"

#include <string_view>
#include <QDir>
#include <QFileInfo>

#include "platform/Console.h"
#include "store/ResultsFile.h"

namespace CommandLine {

namespace {

enum class Asked { Nothing, Help, Version };

// Read from the raw arguments, so that a normal start builds nothing for it.
Asked whatIsAsked(int argc, char *argv[])
{
    Asked asked = Asked::Nothing;
    // Counting starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        // Help wins over the version in either order: `--version -h` gives help, because --version
        // is only remembered while the scan goes on.
        if (a == "--help" || a == "-h")
            return Asked::Help;
        if (a == "--version")
            asked = Asked::Version;
    }
    return asked;
}

QString versionText()
{
    return QStringLiteral("qorv %1\n").arg(QStringLiteral(QORV_VERSION));
}

QString helpText()
{
    const QString folder = QDir::toNativeSeparators(Results::DataFolder());
    // Both values go in through one arg() call, so a percent sign in the folder's path is not
    // taken for a place marker.
    QString text = QStringLiteral(
        "qorv %1: «Методика Шварца» — опросник ценностей и портретный опросник\n"
        "\n"
        "Использование: qorv\n"
        "  Программа открывает своё окно на весь экран; параметров у неё нет.\n"
        "  -h, --help   эта справка\n"
        "  --version    версия программы\n"
        "\n"
        "Как начать тест: в системном меню окна (Alt+Пробел или щелчок правой кнопкой мыши\n"
        "по пустому окну) выберите «О программе», затем OK; введите код обследуемого, Enter,\n"
        "фамилию и инициалы, Enter.\n"
        "\n"
        "Результаты: каждый тест — одна строка файла results.csv в папке\n"
        "  %2\n"
        "Эту папку открывает команда «Папка результатов» системного меню окна.\n"
        "Баллы и отчёты в PDF: qorv-report (справка: qorv-report --help).\n")
                       .arg(QStringLiteral(QORV_VERSION), folder);
    // The guide's path is fixed at build time, so the line is added only where the file really
    // exists.
    const QString guide = QStringLiteral(QORV_GUIDE_PATH);
    if (QFileInfo::exists(guide))
        text += QStringLiteral("Руководство оператора: %1\n").arg(QDir::toNativeSeparators(guide));
    return text;
}

} // namespace

std::optional<int> Answer(int argc, char *argv[])
{
    const Asked asked = whatIsAsked(argc, argv);
    if (asked == Asked::Nothing)
        return std::nullopt;
    const QString text = asked == Asked::Help ? helpText() : versionText();
    // On Windows the program has no console of its own: the command prompt's, if it has one.
    if (!Console::AttachToParent())
        return 1;
    // A script can rely on the status: 0 only when the text was written.
    return Console::Write(Console::Stream::Out, text.toUtf8()) ? 0 : 1;
}

} // namespace CommandLine
