/*
 * Works out where this computer's results are shared and under what station name. The path of the
 * settings file comes from QSettings, but the values are parsed here from its bytes, so that
 * single backslashes in a Windows path survive. The folder from the environment goes before the
 * one in the file; the station name comes from the file or, failing that, from the host name. Both
 * pass through one check, which gives either a cleaned folder or a problem in words for the
 * operator.
 */
#include "store/Settings.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>
#include <QSysInfo>

namespace Sharing {

namespace {

constexpr qint64 MaxSettingsBytes = qint64(1) << 20; // a settings file is some lines long
constexpr int QuoteLength = 60;

QSettings::Format settingsFormat()
{
#ifdef Q_OS_WIN
    return QSettings::IniFormat; // %APPDATA%\QORV\QORV.ini, not the registry
#else
    return QSettings::NativeFormat; // INI text in ~/.config/QORV/QORV.conf
#endif
}

// A setting as the message quotes it: long ones cut short (a name of megabytes is no name).
QString quoted(const QString &text)
{
    // The ellipsis counts too: 61 characters become 59 and the ellipsis, 60 in all.
    return text.size() <= QuoteLength ? text : text.left(QuoteLength - 1) + u'…';
}

// Format characters, such as zero-width and direction marks, are refused along with control ones:
// they are invisible, so two names could look the same and differ.
bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
}

// Every run of backslashes doubled: a value written by the settings writer, or by hand after the
// old advice to double them.
QString undoubled(const QString &value)
{
    static const QRegularExpression runs(QStringLiteral("\\\\+"));
    bool allDoubled = value.contains(u'\\');
    // One odd run shows that the value was not doubled, and it is then left alone.
    // \\\\server\\qorv has runs of 4 and 2 and becomes \\server\qorv; \\server\qorv has runs of 2
    // and 1 and stays.
    for (auto it = runs.globalMatch(value); it.hasNext() && allDoubled;)
        allDoubled = it.next().capturedLength() % 2 == 0;
    if (!allDoubled)
        return value;
    QString out = value;
    return out.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
}

// A Windows path with / alone (either is a separator there); POSIX paths as they are.
QString slashes(const QString &folder, PathStyle style)
{
    QString path = folder;
    return style == PathStyle::Windows ? path.replace(u'\\', u'/') : path;
}

// What is wrong with the folder setting for this system's paths; empty: nothing.
QString folderProblem(const QString &folder, PathStyle style)
{
    if (folder.size() > MaxFolderLength)
        return QStringLiteral("путь длиннее %1 знаков").arg(MaxFolderLength);
    if (hasControl(folder))
        return QStringLiteral("в пути есть управляющий знак");
    const QString path = slashes(folder, style);
    // Both patterns are matched after backslashes have become slashes. Z:qorv fails for want of a
    // slash after the colon, being relative to the drive's current folder; //server fails because
    // a share must follow the server.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    static const QRegularExpression network(QStringLiteral("^//[^/]+/[^/]+"));
    if (style == PathStyle::Windows) {
        if (drive.match(path).hasMatch() || network.match(path).hasMatch())
            return {};
        return QStringLiteral("нужен полный путь: диск и папка (Z:\\qorv) или сетевая папка (\\\\server\\qorv)");
    }
    // Tested before the relative path below, since \\server\qorv does not start with / either and
    // would get the less helpful message.
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("это сетевой путь Windows; в Linux общую папку сначала монтируют (например, в "
                              "/mnt/qorv) и указывают путь к ней");
    if (!path.startsWith(u'/'))
        return QStringLiteral("путь относительный; нужен полный путь к смонтированной общей папке, например /mnt/qorv");
    return {};
}

// Cleaned as the system reads it: a network path keeps its leading //.
QString cleanFolder(const QString &folder, PathStyle style)
{
    const QString path = slashes(folder, style);
    // One slash is held back while cleaning, so that the pair is not folded into one:
    // //server/qorv/ is cleaned as /server/qorv/ and comes out as //server/qorv.
    if (style == PathStyle::Windows && path.startsWith(QLatin1String("//")))
        return u'/' + QDir::cleanPath(path.mid(1));
    const QString clean = QDir::cleanPath(path);
    static const QRegularExpression driveAlone(QStringLiteral("^[A-Za-z]:$"));
    return style == PathStyle::Windows && driveAlone.match(clean).hasMatch() ? clean + u'/' : clean; // Z:/, a drive's root
}

// A file that cannot be opened reads as empty, with no problem set, so a computer without settings
// simply gets the defaults. Only an oversized file sets `problem`.
QByteArray settingsText(const QString &file, QString *problem)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    if (f.size() > MaxSettingsBytes) {
        *problem = QStringLiteral("Файл настроек %1 больше %2 КБ: это не файл настроек этой программы.")
                           .arg(file)
                           .arg(MaxSettingsBytes / 1024);
        return {};
    }
    return f.readAll();
}

// The host name must pass the same test as a configured one, because it too becomes a folder name.
QString hostStation()
{
    const QString host = QSysInfo::machineHostName();
    return UsableStationName(host, nullptr) ? host : QStringLiteral("station");
}

bool reservedOnWindows(const QString &name)
{
    // Windows reserves a device name whatever its extension, so only the part before the first dot
    // counts: con.txt is refused as CON. COM1 to COM9 are refused, while COM10 has five characters
    // and passes.
    const QString base = name.section(u'.', 0, 0).trimmed().toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
            && base.at(3) >= u'1' && base.at(3) <= u'9';
}

// UTF-8, or the system's own code page (Notepad of older Windows saves in it: 1251 in Russian).
QString textOf(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLocal8Bit(bytes) : text;
}

} // namespace

QString SettingsFile()
{
    return QSettings(settingsFormat(), QSettings::UserScope, QStringLiteral("QORV"), QStringLiteral("QORV")).fileName();
}

// `why` may be null and is written only on refusal. The Windows rules hold on every system, as the
// shared folder may be seen from either. The empty name must be turned away first: front() and
// back() further down need a character.
bool UsableStationName(const QString &name, QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (name.isEmpty())
        return fail(QStringLiteral("имя пустое"));
    if (name.size() > MaxStationLength)
        return fail(QStringLiteral("имя длиннее %1 знаков").arg(MaxStationLength));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return fail(QStringLiteral("имя «%1» означает другую папку").arg(name));
    if (hasControl(name))
        return fail(QStringLiteral("в имени есть управляющий знак"));
    for (const QChar c : name) {
        if (QStringLiteral("/\\:*?\"<>|").contains(c))
            return fail(QStringLiteral("в имени есть знак «%1», недопустимый в имени папки").arg(c));
    }
    if (name.front().isSpace() || name.back().isSpace() || name.endsWith(u'.'))
        return fail(QStringLiteral("имя начинается или кончается пробелом или кончается точкой"));
    if (reservedOnWindows(name))
        return fail(QStringLiteral("имя «%1» занято системой Windows").arg(name));
    return true;
}

// `station` is filled in on every path, while `sharedRoot` is set only at the end, once both
// values have passed. An empty folder is no problem, it just leaves sharing unset. `from` tells
// the operator where the folder was given.
Settings CheckSettings(const QString &folder, const QString &station, const QString &from, PathStyle style)
{
    Settings s;
    s.from = from;
    QString why;
    if (station.isEmpty()) {
        s.station = hostStation();
    } else if (UsableStationName(station, &why)) {
        s.station = station;
    } else {
        // Rows must never land in a folder the name did not mean: nothing goes to the share.
        s.station = hostStation();
        s.problem = QStringLiteral("Имя станции «%1» (Station= в файле %2) не подходит: %3.")
                            .arg(quoted(station), SettingsFile(), why);
        return s;
    }
    if (folder.isEmpty())
        return s;
    if (const QString problem = folderProblem(folder, style); !problem.isEmpty()) {
        s.problem = QStringLiteral("Папка результатов «%1» (%2) не подходит: %3.").arg(quoted(folder), from, problem);
        return s;
    }
    s.sharedRoot = cleanFolder(folder, style);
    return s;
}

// Gives the same empty string for a missing key and an empty value. Section and key names are
// compared without regard to case.
QString RawValue(const QByteArray &ini, const QString &key)
{
    QString value;
    bool inGeneral = true; // lines before any section belong to it
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        // A byte order mark would otherwise hide the [ of the first section or become part of the
        // first key.
        if (line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3);
        if (line.startsWith('[')) {
            inGeneral = line.compare("[General]", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inGeneral || eq < 0 || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (textOf(line.left(eq)).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString v = textOf(line.mid(eq + 1)).trimmed();
        // Inside quotes a semicolon belongs to the value: "/mnt/a;b" gives /mnt/a;b. Without them
        // it starts a comment, so /mnt/qorv ; note gives /mnt/qorv. If the closing quote is
        // missing, the rest of the line is taken.
        if (v.startsWith(u'"')) {
            const qsizetype end = v.indexOf(u'"', 1);
            v = v.mid(1, end < 0 ? -1 : end - 1);
        } else if (const qsizetype comment = v.indexOf(u';'); comment >= 0) {
            v = v.left(comment).trimmed();
        }
        value = undoubled(v); // the last one given counts
    }
    return value;
}

Settings ReadSettings()
{
    const QString fromEnvironment = qEnvironmentVariable(FolderVariable.toLatin1().constData()).trimmed();
    const QString file = SettingsFile();
    QString problem;
    const QByteArray text = settingsText(file, &problem);
    // Comes before the environment's folder is used: the station name could not be read from the
    // file, so nothing is shared, and the station falls back to the host's name.
    if (!problem.isEmpty()) {
        Settings s = CheckSettings({}, {}, file);
        s.problem = problem;
        return s;
    }
    const QString station = RawValue(text, StationKey);
    // The variable replaces the folder alone; the station still comes from the file.
    if (!fromEnvironment.isEmpty())
        return CheckSettings(fromEnvironment, station, QStringLiteral("переменная окружения %1").arg(FolderVariable));
    return CheckSettings(RawValue(text, FolderKey), station, QStringLiteral("%1= в файле %2").arg(FolderKey, file));
}

// Needs a `sharedRoot` that is set: with an empty one the result would be /station at the root of
// the file system.
QString StationFolder(const Settings &settings) { return PathIn(settings.sharedRoot, settings.station); }

QString PathIn(const QString &folder, const QString &name)
{
    // A cleaned folder ends in a slash only when it is a root: Z:/ and pc1 give Z:/pc1, /mnt/qorv
    // and pc1 give /mnt/qorv/pc1.
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace Sharing
