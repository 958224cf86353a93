/*
 * Turns scores, ranks, times, quality flags and file names into the text that people and files
 * get. Figures have two paths that must agree: the QString functions go through Number(), while
 * the Write functions put digits straight into a caller's buffer and the Append functions wrap
 * those with a local one. The fast path rounds to a scaled integer first, in doubles where that is
 * certain and in exact integer arithmetic otherwise. User-typed codes and groups pass through
 * SafeCode() before they enter a file name.
 */
#include "report/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include "survey/SurveyTexts.h"

namespace Format {

namespace {

// The portraits' gist in a few words, for tables and variable labels.
constexpr std::array<const char *, SurveyTexts::PortraitCount> PortraitShortNames = {
    "Придумывать новое, творить", "Быть богатым", "Равное отношение ко всем", "Показать свои способности",
    "Безопасное окружение", "Множество разных дел", "Делать, что говорят", "Выслушивать непохожих",
    "Не просить больше, чем есть", "Повеселиться", "Самому принимать решения", "Помогать окружающим",
    "Быть очень успешным", "Безопасность страны", "Рисковать, искать приключений", "Вести себя правильно",
    "Руководить другими", "Верность друзьям", "Беречь природу", "Религиозная вера",
    "Порядок и чистота", "Интересоваться всем вокруг", "Мир между всеми людьми", "Быть честолюбивым",
    "Поступать по традиции", "Получать удовольствия", "Откликаться на нужды других", "Уважение к старшим",
    "Справедливость к каждому", "Сюрпризы, волнующие события", "Беречь здоровье", "Преуспеть, быть лучше других",
    "Прощать обидевших", "Быть независимым", "Стабильное правительство", "Вежливость с другими",
    "Наслаждаться жизнью", "Скромность", "Быть лидером", "Жить в согласии с природой",
};

// 10^decimals for the few decimals a figure is ever written with; std::pow was a hot spot.
double decimalScale(int decimals)
{
    // Decimals outside the table fall back to std::pow, so the index cannot leave the array.
    static constexpr double scales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    return decimals >= 0 && decimals < int(std::size(scales)) ? scales[decimals] : std::pow(10.0, decimals);
}

} // namespace

QString TypeName(int type)
{
    return QString::fromUtf8(SurveyTexts::ValueTypeNames.at(type));
}

QString TypeNameTrimmed(int type)
{
    return TypeName(type).trimmed();
}

QString HigherOrderName(int higher)
{
    // Indexed by the higher-order number, so the order here must follow Scoring's numbering;
    // BipolarName() looks up both of its ends here too.
    static const QString names[Scoring::HigherOrderCount] = {
        QStringLiteral("Открытость изменениям"), QStringLiteral("Самоутверждение"),
        QStringLiteral("Сохранение"), QStringLiteral("Самопреодоление"),
    };
    return higher >= 0 && higher < Scoring::HigherOrderCount ? names[higher] : QString();
}

QString BipolarName(int bipolar)
{
    if (bipolar < 0 || bipolar >= Scoring::BipolarCount)
        return {};
    const Scoring::Bipolar &b = Scoring::Bipolars.at(bipolar);
    return HigherOrderName(b.plus) + QStringLiteral(" \u2013 ") + HigherOrderName(b.minus);
}

// Items count from 1 and the arrays from 0, hence the item - 1; a number out of range gives a null
// string.
QString ShortItemName(Scoring::Part part, int item)
{
    if (part == Scoring::Part::Portraits)
        return item >= 1 && item <= SurveyTexts::PortraitCount ? QString::fromUtf8(PortraitShortNames.at(item - 1)) : QString();
    if (item < 1 || item > SurveyTexts::ValueCount)
        return {};
    // "12. БОГАТСТВО (материальная собственность, деньги)" -> "Богатство"
    QString text = QString::fromUtf8(SurveyTexts::ValueItems.at(item - 1));
    // For the example, the first blank is at index 3, so mid(4) drops "12. ". Without a blank or a
    // " (" indexOf gives -1, and mid(0) or left(-1) keeps the whole text.
    text = text.mid(text.indexOf(u' ') + 1);
    text = text.left(text.indexOf(QLatin1String(" ("))).toLower();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString Number(std::optional<double> value, int decimals, const QString &none)
{
    if (!value)
        return none;
    double v = *value;
    // The test is on the rounded figure: -0.004 with 2 decimals becomes round(-0.4), which equals
    // 0, and so loses its sign. WriteNumber() and Signed() use the same test and must change with
    // it.
    if (std::round(v * decimalScale(decimals)) == 0.0)
        v = 0.0; // no "-0,00"
    QString s = QString::number(v, 'f', decimals);
    s.replace(u'.', u',');
    return s;
}

namespace {

// round(|v| * 10^decimals), halves away from zero, on the exact binary value: what the toolkit's
// fixed notation writes. Nothing when |v| is too large for it.
std::optional<quint64> scaledExactly(double v, int decimals)
{
    const double scale = decimalScale(decimals);
    // Below 1e17 the result fits a quint64, and with 0 to 9 decimals the scale is a whole number
    // that converts exactly. NaN and infinity stop here too.
    if (!std::isfinite(v) || std::fabs(v) * scale >= 1e17 || decimals < 0 || decimals > 9)
        return std::nullopt;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(v), &exponent);
    // frexp gives a fraction from 0.5 up to 1, so the mantissa is a whole number below 2^53 and
    // nothing is lost. Times a scale of at most 1e9 the product stays below 2^83, well within 128
    // bits.
    const auto mantissa = static_cast<quint64>(std::ldexp(fraction, 53));
    const unsigned __int128 x = static_cast<unsigned __int128>(mantissa) * static_cast<quint64>(scale);
    const int shift = 53 - exponent; // |v| * scale = x / 2^shift
    // From 2^52 up the double has no fraction bits, so there is nothing to round; the limit of
    // 1e17 above keeps the shifted value in range.
    if (shift <= 0)
        return static_cast<quint64>(x << -shift);
    // With x below 2^83 the quotient is far under a half and rounds to 0. Returning here also
    // keeps the shifts below under 128 bits, where they would be undefined.
    if (shift >= 127)
        return 0;
    const unsigned __int128 one = 1;
    // The bits shifted out are compared with half a unit. For 0.125 and 2 decimals, x = 2^52 * 100
    // and shift = 55: the quotient is 12, the rest is exactly 2^54, so the result is 13.
    const unsigned __int128 rest = x & ((one << shift) - 1);
    return static_cast<quint64>((x >> shift) + (rest >= (one << (shift - 1)) ? 1 : 0));
}

// Writes `value` in decimal, at least `width` digits, ending at `end`; returns where it starts.
char *digitsBefore(char *end, quint64 value, int width = 1)
{
    char *p = end;
    // The body runs before the test, so 0 still writes one digit; a width of 2 turns 5 into "05".
    // The caller must have made room before `end`.
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value > 0 || end - p < width);
    return p;
}

// The digits of `value` in decimal.
int digitCount(quint64 value)
{
    int n = 1;
    for (; value >= 10; value /= 10)
        ++n;
    return n;
}

// round(|v| * 10^decimals) as scaledExactly gives it, from the product in doubles when that is
// far enough from a half not to round the other way (nearly always); else exactly.
std::optional<quint64> scaled(double v, int decimals)
{
    const double x = std::fabs(v) * decimalScale(decimals);
    // Doubles just under 1e9 lie about 1.2e-7 apart, so a fraction more than 1e-6 from a half is
    // on its true side. 1.005 with 2 decimals gives about 100.5 and goes to the exact path, which
    // finds it just below the half and returns 100. NaN fails this comparison and goes there as
    // well.
    if (x < 1e9) { // where a double's error is far below the margin
        const double whole = std::floor(x);
        const double fraction = x - whole;
        if (std::fabs(fraction - 0.5) > 1e-6)
            return static_cast<quint64>(whole) + (fraction > 0.5 ? 1 : 0);
    }
    return scaledExactly(v, decimals);
}

} // namespace

char *WriteNumber(char *out, std::optional<double> value, int decimals)
{
    if (!value)
        return out;
    double v = *value;
    if (std::round(v * decimalScale(decimals)) == 0.0)
        v = 0.0; // no "-0,00"
    // Takes v after the zero test, so that the sign written below belongs to the figure as
    // rounded.
    const std::optional<quint64> figure = scaled(v, decimals);
    if (!figure) {
        // Figures too large for the integer path, and NaN or infinity, are written by Number() and
        // cut to WriteRoom bytes, so the caller's buffer is not overrun.
        const QByteArray text = Number(v, decimals).toUtf8();
        const auto n = std::min<qsizetype>(text.size(), WriteRoom);
        std::memcpy(out, text.constData(), size_t(n));
        return out + n;
    }
    // Splits the scaled figure: -1.2 with 2 decimals gives 120 and unit 100, so "-", then 120 /
    // 100 = 1, then ",", then 120 % 100 = 20.
    const auto unit = static_cast<quint64>(decimalScale(decimals));
    // Straight into place: no copy, which cost a library call for every figure.
    if (std::signbit(v))
        *out++ = '-';
    // `out` moves past the digits first, because digitsBefore() fills them in backwards from their
    // end.
    out += digitCount(*figure / unit);
    digitsBefore(out, *figure / unit);
    if (decimals > 0) {
        *out++ = ',';
        // The width keeps leading zeros of the fraction: 3.05 gives 305 % 100 = 5, which must be
        // written "05".
        out += decimals;
        digitsBefore(out, *figure % unit, decimals);
    }
    return out;
}

char *WriteRank(char *out, std::optional<double> rank)
{
    if (!rank)
        return out;
    // Whole ranks go out without a decimal, others with one; Rank() makes the same choice, so that
    // both give the same text.
    if (*rank == std::floor(*rank))
        return WriteInteger(out, qint64(*rank));
    return WriteNumber(out, rank, 1);
}

char *WriteInteger(char *out, qint64 value)
{
    // Negated as unsigned, because the lowest qint64 has no positive counterpart: its magnitude
    // 2^63 fits only the unsigned type.
    const quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    if (value < 0)
        *out++ = '-';
    out += digitCount(magnitude);
    digitsBefore(out, magnitude);
    return out;
}

void AppendNumber(QByteArray &out, std::optional<double> value, int decimals)
{
    char text[WriteRoom];
    out.append(text, WriteNumber(text, value, decimals) - text);
}

void AppendRank(QByteArray &out, std::optional<double> rank)
{
    char text[WriteRoom];
    out.append(text, WriteRank(text, rank) - text);
}

void AppendInteger(QByteArray &out, qint64 value)
{
    // The longest text is a sign and 19 digits, 20 bytes; no terminating zero is written.
    char text[24];
    out.append(text, WriteInteger(text, value) - text);
}

QString Signed(std::optional<double> value, int decimals, const QString &none)
{
    if (!value)
        return none;
    QString s = Number(value, decimals);
    if (s.startsWith(u'-'))
        return s;
    // A score that rounds to zero gets no plus: 0.004 with 2 decimals is "0,00", while 0.85 is
    // "+0,85".
    const bool zero = std::round(*value * decimalScale(decimals)) == 0.0;
    return zero ? s : QLatin1Char('+') + s;
}

QString Rank(std::optional<double> rank, const QString &none)
{
    if (!rank)
        return none;
    if (*rank == std::floor(*rank))
        return QString::number(qint64(*rank));
    return Number(rank, 1);
}

QString Duration(std::optional<qint64> ms)
{
    if (!ms)
        return QStringLiteral("неизвестна");
    // Rounded to whole seconds before the split, so 59600 ms becomes 60 s and reads "1 мин 00 с",
    // not 60 seconds. 3725 s splits into 1 h, 62 % 60 = 2 min and 5 s; minutes are padded to two
    // digits only after hours.
    const qint64 total = (*ms + 500) / 1000;
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const qint64 s = total % 60;
    const QString mmss = QStringLiteral("%1 мин %2 с").arg(m, h > 0 ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QStringLiteral("%1 ч ").arg(h) + mmss : mmss;
}

QString DateRu(const QString &isoDate)
{
    const QDate d = QDate::fromString(isoDate, Qt::ISODate);
    // The length test leaves longer text, such as a date with a time behind it, as it is instead
    // of dropping its tail.
    return d.isValid() && isoDate.size() == 10 ? d.toString(QStringLiteral("dd.MM.yyyy")) : isoDate;
}

QString Completeness(const ResultsReader::Test &test, const Scoring::Scores &s)
{
    return QStringLiteral("%1; ответов: ценности %2 из %3, портреты %4 из %5")
            .arg(test.completed ? QStringLiteral("тест завершён") : QStringLiteral("ТЕСТ НЕ ЗАВЕРШЁН"))
            .arg(s.values.answered).arg(s.values.items).arg(s.portraits.answered).arg(s.portraits.items);
}

QStringList QualityFlags(const Scoring::Quality &q)
{
    QStringList out;
    auto seconds = [](qint64 ms) { return Number(double(ms) / 1000.0, 2); };
    if (q.sameRating())
        out << QStringLiteral("одна и та же оценка (%1) у %2 ценностей (порог %3)")
                       .arg(q.sameRatingValue).arg(q.mostSameRating).arg(Scoring::SameRatingLimit);
    if (q.manySevens())
        out << QStringLiteral("оценка 7 у %1 ценностей (порог %2)").arg(q.rated7).arg(Scoring::SevensLimit);
    if (q.manyMissing())
        out << QStringLiteral("без ответа %1 ценностей (порог %2)").arg(q.unanswered).arg(Scoring::MissingLimit);
    if (q.portraitSameRating())
        out << QStringLiteral("одна и та же оценка (%1) у %2 портретов (порог %3)")
                       .arg(q.portraitSameValue).arg(q.portraitMostSame).arg(Scoring::PortraitSameRatingLimit);
    // The median is dereferenced without a check of its own, so tooFast() must be true only when
    // there is one.
    if (q.tooFast())
        out << QStringLiteral("медиана времени на пункт %1 с (порог %2 с)")
                       .arg(seconds(*q.medianItemMs), seconds(Scoring::FastMedianMs));
    return out;
}

QString QualityExplained()
{
    return QStringLiteral(
        "Качество данных: тест отмечается, но не отбрасывается, если у %1 и более ценностей одна и та же оценка, "
        "у %2 и более ценностей оценка 7, %3 и более ценностей без ответа, у %4 и более портретов одна и та же "
        "оценка (ответы, скорее всего, не различались по смыслу) или если медиана времени на пункт меньше %5 с "
        "(текст пункта едва ли успели прочитать).")
        .arg(Scoring::SameRatingLimit).arg(Scoring::SevensLimit).arg(Scoring::MissingLimit)
        .arg(Scoring::PortraitSameRatingLimit).arg(Number(double(Scoring::FastMedianMs) / 1000.0, 0));
}

QString SafeCode(const QString &typed)
{
    QString code;
    for (const QChar c : typed) {
        const char16_t u = c.unicode();
        // Ё and ё lie outside the code range А..я and are named separately. Anything not listed,
        // path separators and dots included, becomes '_'.
        const bool safe = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
                || (u >= u'А' && u <= u'я') || u == u'Ё' || u == u'ё' || u == u'-' || u == u'_';
        const QChar out = safe ? c : QChar(u'_');
        // A run of replaced characters leaves one '_': "../A 17" becomes "_A_17" here and "A_17"
        // after the trimming below.
        if (out == u'_' && code.endsWith(u'_'))
            continue;
        code += out;
    }
    // Never a leading '-' (an option to every shell tool) or '_'.
    while (!code.isEmpty() && (code.front() == u'-' || code.front() == u'_'))
        code.remove(0, 1);
    // Cut after the leading marks are gone, so these do not use up the 32 characters, and before
    // the trailing trim, since the cut itself can leave a '_' at the end.
    code = code.left(32);
    while (code.endsWith(u'_'))
        code.chop(1);
    return code;
}

QString OutputName(const QString &stem, const QString &extension, const QString &code, const QString &group)
{
    QString name = stem;
    auto add = [&](const QString &kind, const QString &text) {
        const QString safe = SafeCode(text);
        name += u'-' + kind + (safe.isEmpty() ? QStringLiteral("x") : safe);
    };
    // Null means no filter was given and adds nothing. An empty but non-null code, or one with
    // nothing usable in it, adds "-x", so its file does not take the name used for every test.
    if (!code.isNull())
        add(QString(), code);
    // With the stem "group" the word is not repeated: "group-7A.csv", not "group-group-7A.csv".
    if (!group.isNull())
        add(stem == QLatin1String("group") ? QString() : QStringLiteral("group-"), group);
    return name + u'.' + extension;
}

QString ReportFileName(const ResultsReader::Test &test)
{
    QString code = SafeCode(test.code);
    if (code.isEmpty())
        code = QStringLiteral("test");

    // The start time is preferred, then the date alone, then a fixed word. The time has no colons,
    // which Windows does not allow in file names. The row's line at the end keeps two tests with
    // the same code and time apart.
    QString when;
    if (test.startTime.isValid())
        when = test.startTime.toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    else if (const QDate d = QDate::fromString(test.date, Qt::ISODate); d.isValid())
        when = d.toString(QStringLiteral("yyyy-MM-dd"));
    else
        when = QStringLiteral("nodate");
    return QStringLiteral("%1_%2_L%3.pdf").arg(code, when).arg(test.line);
}

} // namespace Format
