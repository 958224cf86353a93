#pragma once
// The right half of the desk: one test (who and when, the flags explained, the profile chart and
// table, every answer with its time), or for several the group summary (the figures of
// group.csv) with the group's mean profile.
#include <QWidget>
#include "report/GroupTable.h"
#include "report/ResultsReader.h"
#include "report/Scoring.h"

class QLabel;
class QStackedWidget;
class QTabWidget;
class QTableWidget;

namespace Desk {

class ChartWidget;

class TestView : public QWidget {
    Q_OBJECT
public:
    explicit TestView(QWidget *parent = nullptr);

    void showNothing(const QString &why);
    void showTest(const ResultsReader::Test &test, const Scoring::Scores &scores);
    void showGroup(const GroupTable::Table &table, int selected);

private:
    QWidget *makeTestPage();
    QWidget *makeGroupPage();
    void fillProfileTable(const Scoring::Scores &s);
    void fillAnswers(const ResultsReader::Test &test);

    QStackedWidget *m_stack;
    QLabel *m_nothing;
    // one test
    QLabel *m_who;
    QLabel *m_quality;
    ChartWidget *m_chart;
    QTableWidget *m_profile;
    QTableWidget *m_answers;
    QTabWidget *m_tabs;
    // the group
    QLabel *m_groupTitle;
    ChartWidget *m_groupChart;
    QTableWidget *m_groupTable;
};

// "Самостоятельность: ценности +0,85, портреты +0,40; ...": the chart as a screen reader says it.
QString SpokenProfile(const GroupTable::Table *group, const Scoring::Scores *scores);

} // namespace Desk
