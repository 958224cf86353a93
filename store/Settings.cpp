#include "store/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>
#include <QVariant>

namespace Sharing {

namespace {

constexpr int MaxStationLength = 64;

QSettings::Format settingsFormat()
{
#ifdef Q_OS_WIN
    return QSettings::IniFormat; // %APPDATA%\QORV\QORV.ini, not the registry
#else
    return QSettings::NativeFormat; // INI text in ~/.config/QORV/QORV.conf
#endif
}

// An unquoted value with a comma reads as a list: the operator meant one text.
QString textValue(const QSettings &settings, const QString &key)
{
    const QVariant v = settings.value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", ")).trimmed();
    return v.toString().trimmed();
}

QString hostStation()
{
    const QString host = QSysInfo::machineHostName();
    return UsableStationName(host, nullptr) ? host : QStringLiteral("station");
}

bool reservedOnWindows(const QString &name)
{
    const QString base = name.section(u'.', 0, 0).trimmed().toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
            && base.at(3) >= u'1' && base.at(3) <= u'9';
}

} // namespace

QString SettingsFile()
{
    return QSettings(settingsFormat(), QSettings::UserScope, QStringLiteral("QORV"), QStringLiteral("QORV")).fileName();
}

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
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return fail(QStringLiteral("в имени есть управляющий знак"));
        if (QStringLiteral("/\\:*?\"<>|").contains(c))
            return fail(QStringLiteral("в имени есть знак «%1», недопустимый в имени папки").arg(c));
    }
    if (name.front().isSpace() || name.back().isSpace() || name.endsWith(u'.'))
        return fail(QStringLiteral("имя начинается или кончается пробелом или кончается точкой"));
    if (reservedOnWindows(name))
        return fail(QStringLiteral("имя «%1» занято системой Windows").arg(name));
    return true;
}

Settings CheckSettings(const QString &folder, const QString &station, const QString &from)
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
                            .arg(station, SettingsFile(), why);
        return s;
    }
    if (folder.isEmpty())
        return s;
    const QString path = QDir::fromNativeSeparators(folder);
    if (!QDir::isAbsolutePath(path)) {
        s.problem = QStringLiteral("Папка результатов «%1» (%2) задана относительным путём; нужен полный путь, "
                                   "например /mnt/lab/qorv или //server/qorv. В файле настроек пишите «/» "
                                   "вместо «\\» или удваивайте «\\».")
                            .arg(folder, from);
        return s;
    }
    s.sharedRoot = QDir::cleanPath(path);
    return s;
}

Settings ReadSettings()
{
    const QString fromEnvironment = qEnvironmentVariable(FolderVariable.toLatin1().constData()).trimmed();
    const QSettings file(settingsFormat(), QSettings::UserScope, QStringLiteral("QORV"), QStringLiteral("QORV"));
    const QString station = textValue(file, StationKey);
    if (!fromEnvironment.isEmpty())
        return CheckSettings(fromEnvironment, station, QStringLiteral("переменная окружения %1").arg(FolderVariable));
    return CheckSettings(textValue(file, FolderKey), station,
                         QStringLiteral("%1= в файле %2").arg(FolderKey, file.fileName()));
}

QString StationFolder(const Settings &settings) { return settings.sharedRoot + u'/' + settings.station; }

} // namespace Sharing
