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
    return part == Scoring::Part::Values ? QStringLiteral("MEAN(%1)").arg(list) : QStringLiteral("7 - MEAN(%1)").arg(list);
}

void scores(QStringList &s, QStringList &labels, Scoring::Part part)
{
    const bool v = part == Scoring::Part::Values;
    const QString p = v ? QStringLiteral("V") : QStringLiteral("P");
    const QString mrat = QStringLiteral("MRAT_") + p;
    s << QStringLiteral("COMPUTE %1 = %2.").arg(mrat, meanOf(part, v ? QStringLiteral("V1 TO V57") : QStringLiteral("P1 TO P40")));
    labels << QStringLiteral("  %1 %2").arg(mrat, Quoted(v ? QStringLiteral("Ценности: среднее всех ответов (MRAT)")
                                                           : QStringLiteral("Портреты: средняя важность всех ответов (MRAT)")));
    for (int type : Scoring::CircleOrder) {
        const QString id = QLatin1String(Scoring::TypeId(type));
        s << QStringLiteral("COMPUTE %1_%2 = %3.").arg(p, id, meanOf(part, items(part, {type})));
        s << QStringLiteral("COMPUTE %1c_%2 = %1_%2 - %3.").arg(p, id, mrat);
        labels << QStringLiteral("  %1_%2 %3").arg(p, id, Quoted(QStringLiteral("%1: среднее, %2").arg(p, Format::TypeNameTrimmed(type))));
        labels << QStringLiteral("  %1c_%2 %3").arg(p, id, Quoted(QStringLiteral("%1: центрированный балл, %2").arg(p, Format::TypeNameTrimmed(type))));
    }
    for (int h = 0; h < Scoring::HigherOrderCount; ++h) {
        const QString id = QLatin1String(Scoring::HigherOrderId(h));
        QStringList list;
        for (int type : Scoring::HigherOrderTypes(h))
            list << items(part, {type});
        s << QStringLiteral("COMPUTE %1H_%2 = %3.").arg(p, id, meanOf(part, list.join(QStringLiteral(", "))));
        s << QStringLiteral("COMPUTE %1Hc_%2 = %1H_%2 - %3.").arg(p, id, mrat);
        labels << QStringLiteral("  %1H_%2 %3").arg(p, id, Quoted(QStringLiteral("%1: среднее, %2").arg(p, Format::HigherOrderName(h))));
        labels << QStringLiteral("  %1Hc_%2 %3").arg(p, id, Quoted(QStringLiteral("%1: центрированный балл, %2").arg(p, Format::HigherOrderName(h))));
    }
    for (int b = 0; b < Scoring::BipolarCount; ++b) {
        const Scoring::Bipolar &bi = Scoring::Bipolars.at(b);
        s << QStringLiteral("COMPUTE %1B_%2 = %1Hc_%3 - %1Hc_%4.")
                     .arg(p, QLatin1String(bi.id), QLatin1String(Scoring::HigherOrderId(bi.plus)), QLatin1String(Scoring::HigherOrderId(bi.minus)));
        labels << QStringLiteral("  %1B_%2 %3").arg(p, QLatin1String(bi.id), Quoted(QStringLiteral("%1: %2").arg(p, Format::BipolarName(b))));
    }
}

} // namespace

QString Quoted(const QString &text)
{
    QString t = text;
    t.replace(u'\r', u' ').replace(u'\n', u' ');
    // Long literals are joined from pieces, so that no syntax line grows too long.
    constexpr int Piece = 60;
    QStringList pieces;
    for (int i = 0; i < t.size() || pieces.isEmpty(); i += Piece)
        pieces << u'\'' + t.mid(i, Piece).replace(u'\'', QStringLiteral("''")) + u'\'';
    return pieces.join(QStringLiteral(" +\n    "));
}

QByteArray Syntax(const QString &resultsFile, const QStringList &header, bool withoutNames)
{
    QStringList s;
    s << QStringLiteral("* Encoding: UTF-8.");
    s << QStringLiteral("* Чтение файла результатов QORV («Методика Шварца») в SPSS или PSPP: File > Open > Syntax, Run > All.");
    s << QStringLiteral("* Пустое поле (нет ответа, пункт не пройден) читается как системный пропуск.");
    s << QStringLiteral("* Баллы ниже считаются так же, как в qorv-report: портреты как важность (7 - оценка).");
    if (QDir::isRelativePath(resultsFile)) {
        s << QStringLiteral("* Данные - файл %1 рядом с этим файлом: оба можно вместе скопировать в другую папку").arg(resultsFile);
        s << QStringLiteral("* или на другой компьютер. Если %1 не находится, назовите их папку командой CD,").arg(resultsFile);
        s << QStringLiteral("* убрав звёздочку в начале строки ниже и вписав папку:");
        s << QStringLiteral("* CD 'C:\\Папка с файлами'.");
    }
    s << QString();
    s << QStringLiteral("GET DATA");
    s << QStringLiteral("  /TYPE=TXT");
    s << QStringLiteral("  /FILE=%1").arg(Quoted(resultsFile));
    s << QStringLiteral("  /ENCODING='UTF-8'");
    s << QStringLiteral("  /ARRANGEMENT=DELIMITED");
    s << QStringLiteral("  /DELCASE=LINE");
    s << QStringLiteral("  /FIRSTCASE=2");
    s << QStringLiteral("  /DELIMITERS=';'");
    s << QStringLiteral("  /QUALIFIER='\"'");
    s << QStringLiteral("  /VARIABLES=");
    for (int i = 0; i < header.size(); ++i)
        s << QStringLiteral("    %1 %2%3").arg(header[i], format(header[i]), i + 1 == header.size() ? QStringLiteral(".") : QString());
    s << QString();

    if (withoutNames) {
        s << QStringLiteral("* Без имён: столбец Name не остаётся в данных.");
        s << QStringLiteral("DELETE VARIABLES Name.");
        s << QString();
    }
    QStringList labelled;
    for (const QString &column : header)
        if (!withoutNames || column != QLatin1String("Name"))
            labelled << column;
    s << QStringLiteral("VARIABLE LABELS");
    for (int i = 0; i < labelled.size(); ++i)
        s << QStringLiteral("  %1 %2%3").arg(labelled[i], Quoted(label(labelled[i])), i + 1 == labelled.size() ? QStringLiteral(".") : QString());
    s << QString();

    s << QStringLiteral("VALUE LABELS");
    s << QStringLiteral("  V1 TO V57 -1 'противоречит моим принципам' 0 'не важна' 3 'важна' 6 'очень важна' 7 'высшей значимости'");
    s << QStringLiteral("  /P1 TO P40 1 'очень похож на меня' 2 'похож на меня' 3 'в некоторой степени похож' 4 'немного похож'");
    s << QStringLiteral("    5 'не похож на меня' 6 'совсем не похож на меня'");
    s << QStringLiteral("  /Completed 0 'прерван' 1 'завершён'.");
    s << QString();

    QStringList labels;
    scores(s, labels, Scoring::Part::Values);
    scores(s, labels, Scoring::Part::Portraits);
    s << QStringLiteral("FORMATS MRAT_V TO PB_EnhancementVsTranscendence (F8.4).");
    s << QStringLiteral("VARIABLE LABELS");
    labels.last() += u'.';
    s << labels;
    s << QStringLiteral("EXECUTE.");
    return (s.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace SpssSyntax
