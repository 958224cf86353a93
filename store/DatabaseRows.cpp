/*
 * Checks the database setting and translates rows between the results file and the table, all
 * without a connection. A URI from the environment or the settings file passes through
 * CheckSetting, which hands it on only when it carries no password. On the way in,
 * InsertParameters reorders a file row into the column order of InsertColumns; on the way out,
 * CopyStatement asks for the same order and FieldsFromCopyLine turns each line back into file
 * fields. These functions agree by position alone, so a column added or moved in one must be
 * changed in the others too.
 */
#include "store/Database.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QUrl>
#include <QVariant>

#include "store/Csv.h"
#include "store/ResultsFile.h"
#include "store/Settings.h"

// What needs no server: the setting, and the row turned into the table's columns and back.
namespace Database {

namespace {

// Fields 0 to 5 of a file row are code, name, date, start, end and completed; the answers begin
// right after them.
constexpr int FirstRatingColumn = 6;
// InsertColumns names the ratings as ValueCount plus PortraitCount columns, so those two must add
// up to ItemCount or names and parameters no longer match in number.
constexpr int AnswerColumns = SurveyTexts::ItemCount * 2; // ratings, then item times
constexpr int TableColumns = 10 + AnswerColumns;

// The text as typed, without the "'" the file puts before one a spreadsheet would run.
QString asTyped(const QString &field)
{
    // The quote itself is in the set, so a doubled one loses only its first: "'=5" becomes "=5"
    // and "''a" becomes "'a", while "'a" stays as it is.
    static const QString risky = QStringLiteral("=+-@\t\r'");
    if (field.size() >= 2 && field[0] == u'\'' && risky.contains(field[1]))
        return field.mid(1);
    return field;
}

// A null array, as opposed to an empty one, is what Session::insert turns into SQL NULL, so a
// blank field is stored as NULL.
QByteArray orNull(const QString &text) { return text.isEmpty() ? QByteArray() : text.toUtf8(); }

// "+03:00" as minutes; nothing when the text is no time with an offset.
QByteArray offsetOf(const QString &iso)
{
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // A text without an offset parses as local time and is turned down here, since its offset
    // would depend on this PC. "2024-05-01T10:00:00+03:00" gives 10800 / 60 = 180.
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime) // "+00:00" reads as UTC
        return {};
    return QByteArray::number(t.offsetFromUtc() / 60);
}

// Only ever clears *ok, so one flag can gather the result of several calls. Unreadable numbers
// count as 0 and still produce a text, which makes the flag the only sign of failure.
QString isoOf(const QByteArray &msecs, const QByteArray &offsetMinutes, bool *ok)
{
    bool a = false;
    bool b = false;
    const qint64 ms = msecs.toLongLong(&a);
    const int minutes = offsetMinutes.toInt(&b);
    *ok = *ok && a && b;
    return Results::IsoWithOffset(QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, minutes * 60));
}

// COPY's text format: \N is NULL, a backslash escapes the rest.
QByteArray unescape(const QByteArray &field, bool *isNull)
{
    *isNull = field == "\\N";
    // NULL is recognised on the raw field, before any unescaping: a typed backslash followed by N
    // arrives with its backslash doubled and so stays text.
    if (*isNull || !field.contains('\\'))
        return field;
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        char c = field[i];
        // A backslash at the very end has nothing to escape and is kept. Characters the switch
        // doesn't list stand for themselves, which is how a doubled backslash becomes one.
        if (c == '\\' && i + 1 < field.size()) {
            c = field[++i];
            switch (c) {
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            default: break;
            }
        }
        out += c;
    }
    return out;
}

// Used only to tell the operator where the password belongs; the file is not opened here.
QString passwordFileName()
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(qEnvironmentVariable("APPDATA") + QStringLiteral("/postgresql/pgpass.conf"));
#else
    const QString given = qEnvironmentVariable("PGPASSFILE");
    return given.isEmpty() ? QDir::homePath() + QStringLiteral("/.pgpass") : given;
#endif
}

bool secretIn(const QString &uri, QString *where)
{
    const qsizetype scheme = uri.indexOf(QLatin1String("://"));
    const QString rest = uri.mid(scheme + 3);
    qsizetype end = rest.size();
    // The authority ends at the first slash or question mark, whichever comes sooner, so an "@" in
    // the path or the query is not taken for the end of the user name.
    for (const QChar c : {u'/', u'?'}) {
        const qsizetype at = rest.indexOf(c);
        if (at >= 0)
            end = std::min(end, at);
    }
    const QString authority = rest.left(end);
    const qsizetype at = authority.lastIndexOf(u'@');
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    const qsizetype query = rest.indexOf(u'?');
    const QString path = rest.mid(end, query >= 0 ? query - end : -1);
    *where = (at >= 0 ? QUrl::fromPercentEncoding(userInfo.section(u':', 0, 0).toUtf8()) + u'@' : QString())
            + authority.mid(at + 1) + path;
    // A colon before the "@" counts even with nothing after it; the colon of a port comes after
    // the "@" and doesn't.
    if (userInfo.contains(u':'))
        return true;
    if (query < 0)
        return false;
    for (const QString &pair : rest.mid(query + 1).split(u'&')) {
        // Names are percent-decoded before the comparison, so an escaped spelling of the same
        // parameter is found as well.
        const QString key = QUrl::fromPercentEncoding(pair.section(u'=', 0, 0).toUtf8()).trimmed();
        if (key == QLatin1String("password") || key == QLatin1String("sslpassword"))
            return true;
    }
    return false;
}

} // namespace

bool IsUri(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

// Leaves one of three states: uri and problem both empty when nothing is set, problem filled when
// the setting is refused, or uri and where filled when it is usable.
Setting CheckSetting(const QString &uri, const QString &from)
{
    Setting s;
    s.from = from;
    const QString given = uri.trimmed();
    if (given.isEmpty())
        return s;
    if (!IsUri(given)) {
        s.problem = QStringLiteral("Адрес базы данных (%1) не похож на адрес PostgreSQL. Нужен адрес вида "
                                   "postgresql://станция@сервер/qorv?sslmode=verify-full.")
                            .arg(from);
        return s;
    }
    if (secretIn(given, &s.where)) {
        s.problem = QStringLiteral("В адресе базы данных (%1) записан пароль открытым текстом. Такой адрес не "
                                   "используется: файл настроек может прочитать не только вы. Уберите пароль из "
                                   "адреса и положите его в файл паролей PostgreSQL, доступный только вам (%2, "
                                   "строка «сервер:порт:база:пользователь:пароль»), или подключайте станцию по "
                                   "сертификату (sslcert= и sslkey= в адресе).")
                            .arg(from, passwordFileName());
        // secretIn has already filled this; a refused setting must not name a server.
        s.where.clear();
        return s;
    }
    s.uri = given;
    return s;
}

Setting ReadSetting()
{
    // The environment wins over the file, but a value of blanks alone counts as unset and lets the
    // file decide.
    const QString fromEnvironment = qEnvironmentVariable(Variable.toLatin1().constData()).trimmed();
    if (!fromEnvironment.isEmpty())
        return CheckSetting(fromEnvironment, QStringLiteral("переменная окружения %1").arg(Variable));
    const QSettings file(Sharing::SettingsFile(), QSettings::IniFormat);
    // An unquoted comma (a URI naming several hosts) makes a list for the INI reader.
    const QVariant value = file.value(Key);
    const QString uri = value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
    return CheckSetting(uri, QStringLiteral("%1= в файле %2").arg(Key, file.fileName()));
}

// The order here is the order of the $1, $2 ... placeholders in the insert statement and of the
// values from InsertParameters.
QStringList InsertColumns()
{
    QStringList c{QStringLiteral("test_id"),    QStringLiteral("station"),    QStringLiteral("code"),
                  QStringLiteral("name"),       QStringLiteral("test_date"),  QStringLiteral("started_at"),
                  QStringLiteral("start_offset"), QStringLiteral("ended_at"), QStringLiteral("end_offset"),
                  QStringLiteral("completed")};
    for (int i = 1; i <= SurveyTexts::ValueCount; ++i)
        c << QStringLiteral("v%1").arg(i);
    for (int i = 1; i <= SurveyTexts::PortraitCount; ++i)
        c << QStringLiteral("p%1").arg(i);
    for (int i = 1; i <= SurveyTexts::ItemCount; ++i)
        c << QStringLiteral("t%1").arg(i);
    return c;
}

// Needs a full row of Results::ColumnCount fields, because at() does not tolerate a missing one;
// isRow in the courier checks this before a row gets here.
QVector<QByteArray> InsertParameters(const QStringList &f)
{
    QVector<QByteArray> p;
    p.reserve(TableColumns);
    // CopyStatement reads each time back as an epoch, which has no offset, so the minutes go into
    // a column of their own. A test without an end sends NULL for both end columns.
    p << f.at(Results::TestIdColumn).toUtf8() << asTyped(f.at(Results::StationColumn)).toUtf8()
      << asTyped(f.at(0)).toUtf8() << asTyped(f.at(1)).toUtf8() << orNull(f.at(2)) << orNull(f.at(3))
      << offsetOf(f.at(3)) << orNull(f.at(4)) << (f.at(4).isEmpty() ? QByteArray() : offsetOf(f.at(4)));
    // Anything but 1 or 0 goes as it is, for the server to refuse.
    p << (f.at(5) == QLatin1String("1") ? QByteArray("true") : f.at(5) == QLatin1String("0") ? QByteArray("false") : f.at(5).toUtf8());
    for (int i = 0; i < AnswerColumns; ++i)
        p << orNull(f.at(FirstRatingColumn + i));
    return p;
}

// The first ten expressions must stay in step with the indexes used in FieldsFromCopyLine. Casts
// and to_char fix the form of each: milliseconds for times, 1 or 0 for completed, and a date that
// doesn't follow the server's DateStyle.
QByteArray CopyStatement()
{
    QByteArray answers;
    const QStringList columns = InsertColumns();
    for (qsizetype i = 10; i < columns.size(); ++i)
        answers += ", " + columns.at(i).toLatin1();
    return "COPY (SELECT test_id, station, code, name, to_char(test_date, 'YYYY-MM-DD'), "
           "(extract(epoch FROM started_at) * 1000)::bigint, start_offset, "
           "(extract(epoch FROM ended_at) * 1000)::bigint, end_offset, completed::int"
            + answers + " FROM qorv.tests ORDER BY station, received_seq) TO STDOUT";
}

// False means the line is unusable, though fields may already be filled by then; callers must look
// at the result first.
bool FieldsFromCopyLine(const QByteArray &line, QStringList &fields)
{
    // Splitting comes before unescaping: a tab inside a value is sent as \t, so a real tab can
    // only be a separator.
    const QList<QByteArray> raw = line.split('\t');
    if (raw.size() != TableColumns)
        return false;
    QVector<QByteArray> v(TableColumns);
    QVector<bool> null(TableColumns);
    for (int i = 0; i < TableColumns; ++i) {
        bool n = false;
        v[i] = unescape(raw.at(i), &n);
        null[i] = n;
    }
    // The id, the start and its offset are required. An end may be missing, but an end without its
    // offset fails too, because v[8] then holds \N, which is no number.
    bool ok = !null[0] && !null[5] && !null[6];
    fields.clear();
    fields.reserve(Results::ColumnCount);
    fields << Csv::FormulaSafe(QString::fromUtf8(v[2])) << Csv::FormulaSafe(QString::fromUtf8(v[3]))
           << QString::fromUtf8(v[4]) << isoOf(v[5], v[6], &ok) << (null[7] ? QString() : isoOf(v[7], v[8], &ok))
           << QString::fromUtf8(v[9]);
    for (int i = 10; i < TableColumns; ++i)
        fields << (null[i] ? QString() : QString::fromUtf8(v[i]));
    // The id and the station lead the table's columns but close the file's row.
    fields << QString::fromUtf8(v[0]) << Csv::FormulaSafe(QString::fromUtf8(v[1]));
    return ok;
}

} // namespace Database
