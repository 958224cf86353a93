#pragma once
// Deleting a subject's data: one test, or every test of a code. First every place that holds it
// is found (the results files read, the journals, the files the desk wrote) and listed for the
// user to confirm; then the deletion record is written (so that nothing missed can bring the
// test back), each results file rewritten without the rows, the journals and the desk's files
// removed. What could not be removed is named.
#include <QDialog>
#include <QSet>
#include <QStringList>
#include <QVector>
#include "report/ResultsReader.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace Desk {

class TestModel;

namespace Deletion {

struct Place {
    enum Kind { LocalResults, SharedResults, OtherResults, DatabaseResults, Journal, DeskOutput } kind;
    QString path;
    int rows = 0;          // results files and databases: rows of these tests in it
    QString notAllowed;    // a database whose user may not delete: why, and who may
};

struct Plan {
    QSet<QString> keys;      // Deletions::Key of each test
    QVector<Place> places;
    QStringList problems;    // files that could not be read while looking
};

// Looks through `sources` (files and folders) for rows of the tests `keys`; may block on a
// share: run it away from the window.
Plan Survey(const QSet<QString> &keys, const QStringList &sources);

struct Outcome {
    QSet<QString> keys;
    QStringList removed;    // what was done, one line each
    QStringList notRemoved; // what could not be, each with why
    QString summary;        // the end message
};
Outcome Execute(const Plan &plan);

// How the plan reads in the confirmation.
QString Describe(const Plan &plan);

} // namespace Deletion

class DeletionDialog : public QDialog {
    Q_OBJECT
public:
    DeletionDialog(const QVector<ResultsReader::Test> &selected, const QStringList &sources, const TestModel *model,
                   QWidget *parent = nullptr);
    Deletion::Outcome outcome() const { return m_outcome; }

private:
    QSet<QString> chosenKeys() const;
    void survey();
    void execute();

    QVector<ResultsReader::Test> m_selected;
    QStringList m_sources;
    const TestModel *m_model;
    QRadioButton *m_onlySelected;
    QRadioButton *m_allOfCode;
    QPlainTextEdit *m_places;
    QPushButton *m_find;
    QPushButton *m_delete;
    QPushButton *m_close;
    QLabel *m_state;
    Deletion::Plan m_plan;
    Deletion::Outcome m_outcome;
};

} // namespace Desk
