/*
 * Builds three stacked pages and fills the one that suits the selection: a message, a single test
 * or a group. The pages are made once, in the constructor; each show call overwrites the contents
 * of its page and then turns the stack to it. For a test, the scores feed the chart, its spoken
 * text and the profile table, while the answers tab reads the test itself. The group page uses the
 * same helpers for its table and its speech. Apart from the stack, widgets are created without a
 * parent and get one when added to a layout, tab, stack or scroll area.
 */
#include "desk/TestView.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include "desk/ChartWidget.h"
#include "report/Format.h"
#include "report/ProfileChart.h"

namespace Desk {

namespace {

// Fills a table cell whose value is absent; SpokenProfile() passes a word for that case instead.
const QString Dash = QStringLiteral("\u2013");

// Makes a read-only table with no rows and one column for each header label; the methods that fill
// it set the row count. It has no owner until the caller places it.
QTableWidget *table(const QString &objectName, const QString &accessible, const QStringList &header)
{
    auto *t = new QTableWidget(0, int(header.size()));
    t->setObjectName(objectName);
    t->setAccessibleName(accessible);
    t->setHorizontalHeaderLabels(header);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setAlternatingRowColors(true);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->setTabKeyNavigation(false); // Tab leaves the table: the keyboard reaches every control
    return t;
}

// Fills one row from column 0 on. The row must exist already, so callers set the row count first.
// setItem() deletes the item it replaces, so a table can be refilled for the next test without
// being cleared.
void setRow(QTableWidget *t, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells[c]);
        // The first column keeps the default left alignment.
        if (c > 0)
            item->setTextAlignment(Qt::AlignCenter);
        t->setItem(row, c, item);
    }
}

// The whole table in the page's scroll area, no scroll bar of its own.
void fitRows(QTableWidget *t)
{
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row heights must be final before the next statement, because the vertical header's length is
    // their sum, even while it is hidden. With a 25-pixel header, ten rows of 24 and a 1-pixel
    // frame the table gets 25 + 240 + 2 = 267 pixels. So the rows have to be filled before this
    // function is called.
    t->resizeRowsToContents();
    t->setFixedHeight(t->horizontalHeader()->sizeHint().height() + t->verticalHeader()->length() + 2 * t->frameWidth()
                      + (t->horizontalScrollBar()->isVisible() ? t->horizontalScrollBar()->height() : 0));
}

// 3 missing of 10 gives "3 из 10"; with none missing the total is left out.
QString missing(int missingItems, int of)
{
    return missingItems ? QStringLiteral("%1 из %2").arg(missingItems).arg(of) : QStringLiteral("0");
}

QLabel *wrapping(const QString &objectName)
{
    auto *l = new QLabel;
    l->setObjectName(objectName);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow setTextInteractionFlags(), which sets the focus policy to click only for text
    // selectable by keyboard; Tab would then skip the label.
    l->setFocusPolicy(Qt::StrongFocus);
    return l;
}

} // namespace

// Reads the group's figures when group is given and dereferences scores otherwise, so one of the
// two must not be null. The parts follow Scoring::CircleOrder, like the first rows of the profile
// table.
QString SpokenProfile(const GroupTable::Table *group, const Scoring::Scores *scores)
{
    QStringList parts;
    for (int type : Scoring::CircleOrder) {
        const auto v = group ? group->values.types[type].mean : scores->values.types[type].centred;
        const auto p = group ? group->portraits.types[type].mean : scores->portraits.types[type].centred;
        parts << QStringLiteral("%1: ценности %2, портреты %3")
                     .arg(Format::TypeNameTrimmed(type), Format::Signed(v, 2, QStringLiteral("нет")),
                          Format::Signed(p, 2, QStringLiteral("нет")));
    }
    return parts.join(QStringLiteral("; "));
}

TestView::TestView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("testView"));
    m_stack = new QStackedWidget(this);
    m_nothing = new QLabel;
    m_nothing->setObjectName(QStringLiteral("nothingSelected"));
    m_nothing->setAlignment(Qt::AlignCenter);
    m_nothing->setWordWrap(true);
    // The order of these three calls fixes the page numbers the show methods use: 0 the message, 1
    // the test, 2 the group. A page inserted between them would shift the later numbers.
    m_stack->addWidget(m_nothing);
    m_stack->addWidget(makeTestPage());
    m_stack->addWidget(makeGroupPage());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    showNothing(QStringLiteral("Выберите тест в списке слева."));
}

// Creates the widgets of the test page, still empty, and returns the tabs for the constructor to
// put in the stack. The profile tab scrolls as a whole, chart and table together, because
// fitRows() makes the table as tall as its rows; the answers table is not fitted and scrolls by
// itself.
QWidget *TestView::makeTestPage()
{
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("testTabs"));
    m_tabs->setAccessibleName(QStringLiteral("Тест"));

    auto *profilePage = new QWidget;
    auto *pl = new QVBoxLayout(profilePage);
    m_who = wrapping(QStringLiteral("testHeader"));
    m_who->setAccessibleName(QStringLiteral("Тест"));
    m_chart = new ChartWidget;
    m_profile = table(QStringLiteral("profileTable"), QStringLiteral("Таблица профиля"),
                      {QStringLiteral("Тип ценностей"), QStringLiteral("Ценности: среднее"), QStringLiteral("центр. балл"),
                       QStringLiteral("ранг"), QStringLiteral("пропущено"), QStringLiteral("Портреты: среднее"),
                       QStringLiteral("центр. балл"), QStringLiteral("ранг"), QStringLiteral("пропущено")});
    pl->addWidget(m_who);
    pl->addWidget(m_chart);
    pl->addWidget(m_profile);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("profileScroll"));
    // Lets the page follow the viewport's width, to which the header's lines wrap.
    scroll->setWidgetResizable(true);
    scroll->setWidget(profilePage);
    m_tabs->addTab(scroll, QStringLiteral("&Профиль"));

    m_answers = table(QStringLiteral("answersTable"), QStringLiteral("Ответы"),
                      {QStringLiteral("Часть"), QStringLiteral("№"), QStringLiteral("Пункт"), QStringLiteral("Оценка"),
                       QStringLiteral("Время, с")});
    m_tabs->addTab(m_answers, QStringLiteral("&Ответы"));

    auto *qualityPage = new QScrollArea;
    qualityPage->setWidgetResizable(true);
    m_quality = wrapping(QStringLiteral("qualityText"));
    m_quality->setAccessibleName(QStringLiteral("Качество данных"));
    m_quality->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    qualityPage->setWidget(m_quality);
    m_tabs->addTab(qualityPage, QStringLiteral("&Качество данных"));
    return m_tabs;
}

QWidget *TestView::makeGroupPage()
{
    auto *page = new QWidget;
    auto *l = new QVBoxLayout(page);
    m_groupTitle = wrapping(QStringLiteral("groupHeader"));
    m_groupTitle->setAccessibleName(QStringLiteral("Группа"));
    m_groupChart = new ChartWidget;
    m_groupChart->setObjectName(QStringLiteral("groupChart"));
    m_groupChart->setAccessibleName(QStringLiteral("Средний профиль группы"));
    // The titles come from GroupTable::Header() and the rows later from GroupTable::CsvRows(), so
    // the two must agree in the order of their columns.
    m_groupTable = table(QStringLiteral("groupTable"), QStringLiteral("Сводка группы"), GroupTable::Header());
    l->addWidget(m_groupTitle);
    l->addWidget(m_groupChart);
    l->addWidget(m_groupTable);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("groupScroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}

// The other two pages keep what they last showed, hidden behind the message, until showTest() or
// showGroup() refills them.
void TestView::showNothing(const QString &why)
{
    m_nothing->setText(why);
    m_nothing->setAccessibleName(why);
    m_stack->setCurrentIndex(0);
}

// The caller has to pass the scores of this very test: the header and answers come from test,
// while the flags, chart and profile table come from s.
void TestView::showTest(const ResultsReader::Test &test, const Scoring::Scores &s)
{
    QString when = Format::DateRu(test.date);
    if (test.startTime.isValid())
        when += QStringLiteral(", начало в %1").arg(test.startTime.toString(QStringLiteral("HH:mm")));
    QStringList lines;
    // Values are escaped because the joined lines are shown as rich text, where a name with an
    // angle bracket could be taken for markup. Labels go in as they are, so they must be plain
    // literals. The two-argument arg() fills both places in one pass, so a "%1" inside a value is
    // left alone.
    auto line = [&](const QString &label, const QString &value) {
        lines << QStringLiteral("<b>%1:</b> %2").arg(label, value.toHtmlEscaped());
    };
    line(QStringLiteral("Код"), ResultsReader::Printable(test.code, 80));
    line(QStringLiteral("Ф.И.О."), ResultsReader::Printable(test.name, 120));
    line(QStringLiteral("Дата"), when);
    line(QStringLiteral("Длительность"), Format::Duration(test.durationMs()));
    line(QStringLiteral("Полнота"), Format::Completeness(test, s));
    if (!test.station.isEmpty())
        line(QStringLiteral("Станция"), ResultsReader::Printable(test.station, 60));
    line(QStringLiteral("Файл"), QStringLiteral("%1, строка %2").arg(test.file).arg(test.line));
    const QStringList flags = Format::QualityFlags(s.quality);
    line(QStringLiteral("Качество данных"),
         flags.isEmpty() ? QStringLiteral("замечаний нет") : QStringLiteral("ВНИМАНИЕ: ") + flags.join(QStringLiteral("; ")));
    m_who->setText(lines.join(QStringLiteral("<br>")));

    QString quality = flags.isEmpty() ? QStringLiteral("Замечаний нет.")
                                      : QStringLiteral("ВНИМАНИЕ: ") + flags.join(QStringLiteral("; ")) + u'.';
    // The median is tested for presence, not for being above zero. It is held in milliseconds:
    // 2350 is shown as 2.35 s.
    quality += QStringLiteral("\n\n")
             + (s.quality.medianItemMs
                    ? QStringLiteral("Медиана времени на пункт: %1 с.").arg(Format::Number(double(*s.quality.medianItemMs) / 1000.0, 2))
                    : QStringLiteral("Времени на пунктах нет."))
             + QStringLiteral("\n\n") + Format::QualityExplained();
    m_quality->setText(quality);

    m_chart->setProfile(ProfileChart::OfTest(s), SpokenProfile(nullptr, &s));
    fillProfileTable(s);
    fillAnswers(test);
    m_stack->setCurrentIndex(1);
}

// Collects the rows first, so that the row count comes from the list itself. Each row has nine
// cells: the label, then mean, centred score, rank and missing items for the values, and the same
// four for the portraits.
void TestView::fillProfileTable(const Scoring::Scores &s)
{
    QVector<QStringList> rows;
    // With ranked false the rank cell stays empty, instead of showing the dash of an absent rank.
    // The total is missing plus answered: 1 missing and 4 answered give "1 из 5".
    auto cells = [](const Scoring::TypeScore &t, bool ranked) {
        return QStringList{Format::Number(t.mean, 2, Dash), Format::Signed(t.centred, 2, Dash),
                           ranked ? Format::Rank(t.rank, Dash) : QString(), missing(t.missing, t.missing + t.answered)};
    };
    for (int type : Scoring::CircleOrder)
        rows << (QStringList{Format::TypeNameTrimmed(type)} + cells(s.values.types[type], true)
                 + cells(s.portraits.types[type], true));
    // The same four cells for a whole part: the MRAT stands in the mean column, and the missing
    // items are the part's items less those answered.
    auto mrat = [](const Scoring::PartScore &p) {
        return QStringList{Format::Number(p.mrat, 2, Dash), QString(), QString(), missing(p.items - p.answered, p.items)};
    };
    rows << (QStringList{QStringLiteral("Все пункты (MRAT)")} + mrat(s.values) + mrat(s.portraits));
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        rows << (QStringList{Format::HigherOrderName(h)} + cells(s.values.higher[h], false) + cells(s.portraits.higher[h], false));
    // Only columns 2 and 6, the centred scores, are filled. The blanks keep the portraits figure
    // under its own heading.
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        rows << QStringList{Format::BipolarName(b), QString(), Format::Signed(s.values.bipolar[b], 2, Dash), QString(), QString(),
                            QString(), Format::Signed(s.portraits.bipolar[b], 2, Dash), QString(), QString()};
    m_profile->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        setRow(m_profile, r, rows[r]);
    fitRows(m_profile);
}

// Lists both parts one under the other: row runs on across them, while item starts again from 1 in
// each.
void TestView::fillAnswers(const ResultsReader::Test &test)
{
    m_answers->setRowCount(SurveyTexts::ItemCount);
    int row = 0;
    for (const auto part : {Scoring::Part::Values, Scoring::Part::Portraits}) {
        // The times of both parts lie in one array counted from 0, values first: value item 1 is
        // at 0 + 1 - 1 = 0, portrait item 1 at ValueCount.
        const int offset = part == Scoring::Part::Values ? 0 : SurveyTexts::ValueCount;
        for (int item = 1; item <= Scoring::ItemCount(part); ++item, ++row) {
            const auto &r = test.answers.at(part, item);
            const auto &ms = test.answers.times[size_t(offset + item - 1)];
            // Rating and time are tested for presence, so a rating of 0 is shown as 0 and only an
            // absent one as the dash. A time of 1234 ms is shown as 1.2 s.
            setRow(m_answers, row,
                   {part == Scoring::Part::Values ? QStringLiteral("Ценности") : QStringLiteral("Портреты"),
                    QString::number(item), Format::ShortItemName(part, item), r ? QString::number(*r) : Dash,
                    ms ? Format::Number(double(*ms) / 1000.0, 1) : Dash});
        }
    }
}

// selected is only printed in the heading; the chart and the rows come from t.
void TestView::showGroup(const GroupTable::Table &t, int selected)
{
    m_groupTitle->setText(QStringLiteral("<b>Выбрано тестов:</b> %1. Сводка группы: число тестов с баллом, среднее и "
                                         "стандартное отклонение центрированных баллов, альфа Кронбаха — те же числа, "
                                         "что в group.csv.").arg(selected));
    m_groupChart->setProfile(ProfileChart::OfGroup(t), SpokenProfile(&t, nullptr));
    const QVector<QStringList> rows = GroupTable::CsvRows(t);
    m_groupTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        setRow(m_groupTable, r, rows[r]);
    fitRows(m_groupTable);
    m_stack->setCurrentIndex(2);
}

} // namespace Desk
