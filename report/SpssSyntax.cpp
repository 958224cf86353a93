/*
 * Describes the data file's variables and the scores computed from them, and prints that
 * description as SPSS syntax. Describe builds the Dictionary; Syntax calls it and passes it to
 * dataPart, which reads and labels the file, and then to scoresPart, which computes the scores.
 * Each score holds both its SPSS expression and a function that takes the same figure from
 * Scoring::Scores, so the two must change together. The order of the scores matters, because later
 * expressions use variables computed earlier.
 */
#include "report/SpssSyntax.h"

#include <QDir>

#include "report/Format.h"
#include "report/Scoring.h"
#include "survey/SurveyTexts.h"

namespace SpssSyntax {

namespace {

QString format(const QString &column)
{
    if (column == QLatin1String("Date"))
        return QStringLiteral("A10");
    if (column == QLatin1String("Start") || column == QLatin1String("End"))
        return QStringLiteral("A29");
    if (column == QLatin1String("TestId"))
        return QStringLiteral("A36");
    if (column == QLatin1String("Completed"))
        return QStringLiteral("F1.0");
    // The digit test keeps names that merely begin with the same letter apart from item columns:
    // TestId is not taken for a time. Two characters are enough for a rating, -1 included.
    if (column.size() >= 2 && (column[0] == u'V' || column[0] == u'P') && column[1].isDigit())
        return QStringLiteral("F2.0");
    if (column.size() >= 2 && column[0] == u'T' && column[1].isDigit())
        return QStringLiteral("F10.0");
    return QStringLiteral("A200"); // Code, Name, Station
}

QString label(const QString &column)
{
    static const QMap<QString, QString> fixed = {
        {QStringLiteral("Code"), QStringLiteral("Код обследуемого")},
        {QStringLiteral("Name"), QStringLiteral("Ф.И.О.")},
        {QStringLiteral("Date"), QStringLiteral("Дата начала (ГГГГ-ММ-ДД)")},
        {QStringLiteral("Start"), QStringLiteral("Начало теста (ISO 8601)")},
        {QStringLiteral("End"), QStringLiteral("Конец теста (ISO 8601)")},
        {QStringLiteral("Completed"), QStringLiteral("Тест завершён")},
        {QStringLiteral("TestId"), QStringLiteral("Номер теста (UUID)")},
        {QStringLiteral("Station"), QStringLiteral("Рабочее место")},
    };
    // The fixed names go first, since the tests below look at the first letter alone and would
    // take TestId for a time column.
    if (fixed.contains(column))
        return fixed.value(column);
    const int n = column.mid(1).toInt();
    if (column[0] == u'V')
        return QStringLiteral("V%1 %2").arg(n).arg(Format::ShortItemName(Scoring::Part::Values, n));
    if (column[0] == u'P')
        return QStringLiteral("P%1 %2").arg(n).arg(Format::ShortItemName(Scoring::Part::Portraits, n));
    if (column[0] == u'T')
        return QStringLiteral("Время на пункте %1, мс").arg(n);
    return column;
}

// Lists the item variables of the given types for MEAN: items 3 and 8 of the value part would give
// "V3, V8".
QString items(Scoring::Part part, std::initializer_list<int> types)
{
    QStringList out;
    for (int type : types)
        for (int item : Scoring::Key(part, type))
            out << (part == Scoring::Part::Values ? QStringLiteral("V%1") : QStringLiteral("P%1")).arg(item);
    return out.join(QStringLiteral(", "));
}

// The mean of a part's items: values as rated, portraits as importance (7 - rating).
QString meanOf(Scoring::Part part, const QString &list)
{
    // Reversing the mean gives the same as the mean of reversed ratings: ratings 1 and 3 give 7 -
    // 2 = 5, and importances 6 and 4 also average 5. MEAN skips missing answers and is itself
    // missing when there are none, which matches the empty optionals of Scoring.
    return part == Scoring::Part::Values ? QStringLiteral("MEAN(%1)").arg(list) : QStringLiteral("7 - MEAN(%1)").arg(list);
}

// The scores of a part in the order they are computed: MRAT, each type's mean and centred score,
// each higher-order value's, the bipolar dimensions.
void addScores(QVector<Score> &out, Scoring::Part part)
{
    using Scoring::PartScore;
    const bool v = part == Scoring::Part::Values;
    const QString p = v ? QStringLiteral("V") : QStringLiteral("P");
    const QString number = QStringLiteral("F8.4");
    // The return type is spelled out so that a reference comes back and not a copy of the
    // PartScore. The getters below capture this lambda and their index by value, because they
    // outlive this call.
    auto of = [part](const Scoring::Scores &s) -> const PartScore & { return s.part(part); };
    const QString mrat = QStringLiteral("MRAT_") + p;
    // MRAT comes first, as every centred score subtracts it. "V1 TO V57" means the variables in
    // file order, so the item columns must stay side by side.
    out.append({{mrat, number, v ? QStringLiteral("Ценности: среднее всех ответов (MRAT)")
                                 : QStringLiteral("Портреты: средняя важность всех ответов (MRAT)")},
                meanOf(part, v ? QStringLiteral("V1 TO V57") : QStringLiteral("P1 TO P40")),
                [of](const Scoring::Scores &s) { return of(s).mrat; }});
    // Each type gives two variables, the mean and then the centred score made from it:
    // V_Conformity, then Vc_Conformity = V_Conformity - MRAT_V.
    for (int type : Scoring::CircleOrder) {
        const QString id = QLatin1String(Scoring::TypeId(type));
        out.append({{QStringLiteral("%1_%2").arg(p, id), number, QStringLiteral("%1: среднее, %2").arg(p, Format::TypeNameTrimmed(type))},
                    meanOf(part, items(part, {type})),
                    [of, type](const Scoring::Scores &s) { return of(s).types[size_t(type)].mean; }});
        out.append({{QStringLiteral("%1c_%2").arg(p, id), number,
                     QStringLiteral("%1: центрированный балл, %2").arg(p, Format::TypeNameTrimmed(type))},
                    QStringLiteral("%1_%2 - %3").arg(p, id, mrat),
                    [of, type](const Scoring::Scores &s) { return of(s).types[size_t(type)].centred; }});
    }
    for (int h = 0; h < Scoring::HigherOrderCount; ++h) {
        const QString id = QLatin1String(Scoring::HigherOrderId(h));
        // The items of all the types are pooled into one MEAN, not averaged type by type: with
        // types of two and four items, each answered item weighs 1/6 when all are answered.
        QStringList list;
        for (int type : Scoring::HigherOrderTypes(h))
            list << items(part, {type});
        out.append({{QStringLiteral("%1H_%2").arg(p, id), number, QStringLiteral("%1: среднее, %2").arg(p, Format::HigherOrderName(h))},
                    meanOf(part, list.join(QStringLiteral(", "))),
                    [of, h](const Scoring::Scores &s) { return of(s).higher[size_t(h)].mean; }});
        out.append({{QStringLiteral("%1Hc_%2").arg(p, id), number,
                     QStringLiteral("%1: центрированный балл, %2").arg(p, Format::HigherOrderName(h))},
                    QStringLiteral("%1H_%2 - %3").arg(p, id, mrat),
                    [of, h](const Scoring::Scores &s) { return of(s).higher[size_t(h)].centred; }});
    }
    // Built from the centred variables above, so this loop must come last:
    // VB_OpennessVsConservation = VHc_OpennessToChange - VHc_Conservation. If either side is
    // missing, so is the difference.
    for (int b = 0; b < Scoring::BipolarCount; ++b) {
        const Scoring::Bipolar &bi = Scoring::Bipolars.at(size_t(b));
        out.append({{QStringLiteral("%1B_%2").arg(p, QLatin1String(bi.id)), number, QStringLiteral("%1: %2").arg(p, Format::BipolarName(b))},
                    QStringLiteral("%1Hc_%2 - %1Hc_%3")
                            .arg(p, QLatin1String(Scoring::HigherOrderId(bi.plus)), QLatin1String(Scoring::HigherOrderId(bi.minus))),
                    [of, b](const Scoring::Scores &s) { return of(s).bipolar[size_t(b)]; }});
    }
}

// A set for a single variable, such as Completed, is written as its name alone.
QString range(const ValueLabels &set)
{
    return set.first == set.last ? set.first : QStringLiteral("%1 TO %2").arg(set.first, set.last);
}

void dataPart(QStringList &s, const QString &resultsFile, const Dictionary &d, bool withoutNames)
{
    s << QStringLiteral("GET DATA");
    s << QStringLiteral("  /TYPE=TXT");
    s << QStringLiteral("  /FILE=%1").arg(Quoted(resultsFile));
    s << QStringLiteral("  /ENCODING='UTF-8'");
    s << QStringLiteral("  /ARRANGEMENT=DELIMITED");
    s << QStringLiteral("  /DELCASE=LINE");
    // The first line holds the column names and is not a test.
    s << QStringLiteral("  /FIRSTCASE=2");
    s << QStringLiteral("  /DELIMITERS=';'");
    s << QStringLiteral("  /QUALIFIER='\"'");
    s << QStringLiteral("  /VARIABLES=");
    // Variables are matched to fields by position, so Name is listed here even when it is to be
    // deleted. The period after the last one ends the command.
    for (int i = 0; i < d.data.size(); ++i)
        s << QStringLiteral("    %1 %2%3").arg(d.data[i].name, d.data[i].format, i + 1 == d.data.size() ? QStringLiteral(".") : QString());
    s << QString();

    if (withoutNames) {
        s << QStringLiteral("* Без имён: столбец Name не остаётся в данных.");
        s << QStringLiteral("DELETE VARIABLES Name.");
        s << QString();
    }
    // Name no longer exists after the deletion, so labelling it would be an error. Filtering first
    // also shows which variable is the last and takes the period.
    QVector<Variable> labelled;
    for (const Variable &v : d.data)
        if (!withoutNames || v.name != QLatin1String(NameColumn))
            labelled << v;
    s << QStringLiteral("VARIABLE LABELS");
    for (int i = 0; i < labelled.size(); ++i)
        s << QStringLiteral("  %1 %2%3").arg(labelled[i].name, Quoted(labelled[i].label), i + 1 == labelled.size() ? QStringLiteral(".") : QString());
    s << QString();

    s << QStringLiteral("VALUE LABELS");
    // One command holds all the sets: a slash opens each set after the first, and a period closes
    // the last.
    for (int i = 0; i < d.valueLabels.size(); ++i) {
        const ValueLabels &set = d.valueLabels[i];
        QString line = (i == 0 ? QStringLiteral("  ") : QStringLiteral("  /")) + range(set);
        for (int k = 0; k < set.labels.size(); ++k) {
            // Four labels a line: the six of the portraits take two lines, four and two.
            if (k > 0 && k % 4 == 0) { // a short line
                s << line;
                line = QStringLiteral("   ");
            }
            line += QStringLiteral(" %1 %2").arg(set.labels[k].first).arg(Quoted(set.labels[k].second));
        }
        s << line + (i + 1 == d.valueLabels.size() ? QStringLiteral(".") : QString());
    }
    s << QString();
}

// Needs at least one score, as the first and last are used below. Labels are gathered while the
// COMPUTE lines are written, and come out after the variables they name.
void scoresPart(QStringList &s, const Dictionary &d)
{
    QStringList labels;
    for (const Score &score : d.scores) {
        s << QStringLiteral("COMPUTE %1 = %2.").arg(score.variable.name, score.expression);
        labels << QStringLiteral("  %1 %2").arg(score.variable.name, Quoted(score.variable.label));
    }
    // New variables are added in the order they are computed, so "TO" spans all of them, values
    // and portraits. The format of the first is applied to all, so a score with another format
    // would need its own line.
    s << QStringLiteral("FORMATS %1 TO %2 (%3).").arg(d.scores.first().variable.name, d.scores.last().variable.name,
                                                      d.scores.first().variable.format);
    s << QStringLiteral("VARIABLE LABELS");
    labels.last() += u'.';
    s << labels;
}

} // namespace

// Makes a literal in single quotes out of any text; line breaks become spaces, as a literal may
// not run over a line.
QString Quoted(const QString &text)
{
    QString t = text;
    t.replace(u'\r', u' ').replace(u'\n', u' ');
    // Long literals are joined from pieces, so that no syntax line grows too long.
    constexpr int Piece = 60;
    QStringList pieces;
    // The text is cut before quotes are doubled, so a doubled quote is never split between two
    // pieces. 130 characters give pieces of 60, 60 and 10; an empty text still makes one pass and
    // gives ''.
    for (int i = 0; i < t.size() || pieces.isEmpty(); i += Piece)
        pieces << u'\'' + t.mid(i, Piece).replace(u'\'', QStringLiteral("''")) + u'\'';
    return pieces.join(QStringLiteral(" +\n    "));
}

// Reads the digits between the letter and the dot: "F8.4" gives 8, and "A200", with no dot, gives
// 200.
int Variable::width() const
{
    const qsizetype dot = format.indexOf(u'.');
    return format.mid(1, dot < 0 ? -1 : dot - 1).toInt();
}

int Variable::decimals() const
{
    const qsizetype dot = format.indexOf(u'.');
    return dot < 0 ? 0 : format.mid(dot + 1).toInt();
}

// The header must be that of the data file, in the same order, with V1..V57, P1..P40 and Completed
// in it: the value labels and the scores refer to them by name.
Dictionary Describe(const QStringList &header)
{
    Dictionary d;
    for (const QString &column : header)
        d.data.append({column, format(column), label(column)});
    // Only the ratings with a wording have a label; values such as 1 or 2 keep the bare number.
    d.valueLabels = {
        {QStringLiteral("V1"), QStringLiteral("V57"),
         {{-1, QStringLiteral("противоречит моим принципам")}, {0, QStringLiteral("не важна")}, {3, QStringLiteral("важна")},
          {6, QStringLiteral("очень важна")}, {7, QStringLiteral("высшей значимости")}}},
        {QStringLiteral("P1"), QStringLiteral("P40"),
         {{1, QStringLiteral("очень похож на меня")}, {2, QStringLiteral("похож на меня")}, {3, QStringLiteral("в некоторой степени похож")},
          {4, QStringLiteral("немного похож")}, {5, QStringLiteral("не похож на меня")}, {6, QStringLiteral("совсем не похож на меня")}}},
        {QStringLiteral("Completed"), QStringLiteral("Completed"), {{0, QStringLiteral("прерван")}, {1, QStringLiteral("завершён")}}},
    };
    // Values go before portraits; the scores keep this order in the syntax.
    addScores(d.scores, Scoring::Part::Values);
    addScores(d.scores, Scoring::Part::Portraits);
    return d;
}

QByteArray Syntax(const QString &resultsFile, const QStringList &header, bool withoutNames)
{
    QStringList s;
    // The encoding named here must agree with toUtf8 at the end, or the Cyrillic labels would be
    // misread.
    s << QStringLiteral("* Encoding: UTF-8.");
    s << QStringLiteral("* Чтение файла результатов QORV («Методика Шварца») в SPSS или PSPP: File > Open > Syntax, Run > All.");
    s << QStringLiteral("* Пустое поле (нет ответа, пункт не пройден) читается как системный пропуск.");
    s << QStringLiteral("* Баллы ниже считаются так же, как в qorv-report: портреты как важность (7 - оценка).");
    // An absolute path already tells where the data is, so the advice on moving the files is left
    // out for it.
    if (QDir::isRelativePath(resultsFile)) {
        s << QStringLiteral("* Данные - файл %1 рядом с этим файлом: оба можно вместе скопировать в другую папку").arg(resultsFile);
        s << QStringLiteral("* или на другой компьютер. Если %1 не находится, назовите их папку командой CD,").arg(resultsFile);
        s << QStringLiteral("* убрав звёздочку в начале строки ниже и вписав папку:");
        s << QStringLiteral("* CD 'C:\\Папка с файлами'.");
    }
    s << QString();
    const Dictionary d = Describe(header);
    dataPart(s, resultsFile, d, withoutNames);
    scoresPart(s, d);
    // COMPUTE is put off until the data is next read; EXECUTE forces that pass, so the scores are
    // there when the syntax ends.
    s << QStringLiteral("EXECUTE.");
    return (s.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace SpssSyntax
