#pragma once
// The psychologist's results window: the list of tests with its search fields on the left, the
// selected test (or the group) on the right, the actions on the selection in the menu and the
// tool bar, the reading's progress and its cancel in the status bar.
#include <QMainWindow>
#include <QStringList>
#include "desk/Loader.h"
#include "desk/TestList.h"
#include "report/Deletions.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace Desk {

class TestView;
struct Written;

class DeskWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DeskWindow(QWidget *parent = nullptr);
    ~DeskWindow() override;

    // Reads every source again: the program's own results, the shared folder, those added.
    void reload();
    // Adds a file or folder and reads it (drag and drop, the dialogs).
    void addSource(const QString &path);
    QStringList sources() const;
    // The selected tests, as read.
    QVector<ResultsReader::Test> selectedTests() const;
    TestModel *model() const { return m_model; }
    TestFilter *filter() const { return m_filter; }
    bool loading() const { return m_loader->running(); }

    // Where an action writes when no dialog is to be asked (tests set it).
    void setOutputFolderForTests(const QString &folder) { m_testFolder = folder; }

signals:
    void loadFinished();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *makeFilterBar();
    void makeActions();
    void makeStatusBar();
    void applyFilter();
    void updateCount();
    void updateStations();
    void selectionChanged();
    void onTests(std::vector<Entry> *batch);
    void onProgress(qint64 done, qint64 total, const QString &file);
    void onFinished(const LoadSummary &summary);
    void cancelLoad();
    QString askFolder(const QString &title);
    void addFolder();
    void addFile();
    void addDatabase();
    void savePdfs();
    void print();
    void exportForAnalysis();
    void openResultsFolder();
    void deleteSubject();
    void showAbout();
    void tell(const QString &title, const Written &w);

    TestModel *m_model;
    TestFilter *m_filter;
    Loader *m_loader;
    QTableView *m_list;
    TestView *m_view;
    QLineEdit *m_search;
    QLineEdit *m_group;
    QCheckBox *m_useDates;
    QDateEdit *m_from;
    QDateEdit *m_to;
    QComboBox *m_station;
    QCheckBox *m_completedOnly;
    QCheckBox *m_unflaggedOnly;
    QLabel *m_count;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QLabel *m_status;
    QAction *m_saveAction = nullptr;
    QAction *m_printAction = nullptr;
    QAction *m_exportAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QStringList m_added;
    QString m_testFolder;
    int m_copies = 0;
    LoadSummary m_lastSummary;
};

} // namespace Desk
