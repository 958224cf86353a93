#pragma once
// Where a lab's stations gather their results: a shared folder (a network share, a synced
// folder) named in the environment or the program's settings file, and the station's own name.
// No setting: everything stays in the per-user data folder, as on a single PC. Reading the
// settings touches nothing on the share itself; whether the folder can be written is found out
// by the first delivery, away from the window (a dead network share can hang any file call).
#include <QString>

namespace Sharing {

inline const QString FolderVariable = QStringLiteral("QORV_RESULTS_DIR");
inline constexpr int MaxStationLength = 64;
// The share's folder, the station's name and a results file's name stay within the 260 characters
// a Windows path may have.
inline constexpr int MaxFolderLength = 160;
inline const QString FolderKey = QStringLiteral("ResultsFolder");
inline const QString StationKey = QStringLiteral("Station");

struct Settings {
    QString sharedRoot; // absolute, cleaned; empty: results stay on this computer
    QString station;    // always set: the row's Station column and the name of its folder on the share
    QString problem;    // a setting that cannot be used, in Russian (empty: none); sharedRoot is then empty
    QString from;       // where the folder setting came from, as the operator is to hear it
};

// ~/.config/QORV/QORV.conf ($XDG_CONFIG_HOME honoured); on Windows %APPDATA%\QORV\QORV.ini.
QString SettingsFile();

// The environment's QORV_RESULTS_DIR over the file's ResultsFolder=; Station= or the host name.
Settings ReadSettings();

// How the system the program runs on writes paths: a Windows path is a drive's (Z:\qorv, a mapped
// drive) or a network one (\\server\qorv), with \ or /; a POSIX one begins at /.
enum class PathStyle { Posix, Windows };
#ifdef Q_OS_WIN
inline constexpr PathStyle NativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle NativeStyle = PathStyle::Posix;
#endif

// The same checks on given values (`from` as for Settings::from).
Settings CheckSettings(const QString &folder, const QString &station, const QString &from,
                       PathStyle style = NativeStyle);

// A key's value in the text of a settings file as the user wrote it: single backslashes kept
// (the settings reader's escapes would eat them: Z:\tmp becomes Z:<tab>mp), quotes around it
// taken away, an unquoted ; begins a comment. A value whose every backslash is doubled (as the
// settings writer writes them) is read with them single. Keys of [General] or of no section.
QString RawValue(const QByteArray &ini, const QString &key);

// Whether `name` can be a folder's name on every system the lab may use (Windows included) and
// stays inside the shared folder; `why` gets the reason when it cannot.
bool UsableStationName(const QString &name, QString *why);

// The station's folder and file on the share.
QString StationFolder(const Settings &settings);
// `name` in `folder`, also where the folder is a drive's root (Z:/).
QString PathIn(const QString &folder, const QString &name);

} // namespace Sharing
