#include "desk/DeskWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include "desk/Deletion.h"
#include "desk/Outputs.h"
#include "desk/TestView.h"
#include "report/GroupTable.h"
#include "report/PdfReport.h"
#include "report/SavFile.h"
#include "report/Workbook.h"
#include "store/Database.h"
#include "store/ResultsFile.h"
#include "store/Settings.h"

namespace Desk {

namespace {

const QString AddedKey = QStringLiteral("Desk/Added");

QSettings deskSettings()
{
    return QSettings(Sharing::SettingsFile(), QSettings::IniFormat);
}

QString plural(int n, const char *one, const char *few, const char *many)
{
    const int m10 = n % 10;
    const int m100 = n % 100;
    const char *w = (m10 == 1 && m100 != 11) ? one : (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) ? few : many;
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(w));
}

} // namespace

DeskWindow::DeskWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("deskWindow"));
    setWindowTitle(QStringLiteral("QORV — результаты"));
    setAcceptDrops(true);

    m_model = new TestModel(this);
    m_filter = new TestFilter(this);
    m_filter->setSourceModel(m_model);
    m_loader = new Loader(this);

    m_list = new QTableView;
    m_list->setObjectName(QStringLiteral("testList"));
    m_list->setAccessibleName(QStringLiteral("Список тестов"));
    m_list->setModel(m_filter);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(TestModel::When, Qt::DescendingOrder);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTabKeyNavigation(false);
    m_list->setAlternatingRowColors(true);
    m_list->verticalHeader()->setVisible(false);
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_list->setWordWrap(false);

    m_view = new TestView;
    auto *left = new QWidget;
    auto *ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(makeFilterBar());
    ll->addWidget(m_list, 1);
    auto *splitter = new QSplitter;
    splitter->setObjectName(QStringLiteral("deskSplitter"));
    splitter->addWidget(left);
    splitter->addWidget(m_view);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    makeActions();
    makeStatusBar();

    connect(m_loader, &Loader::tests, this, &DeskWindow::onTests);
    connect(m_loader, &Loader::progress, this, &DeskWindow::onProgress);
    connect(m_loader, &Loader::finished, this, &DeskWindow::onFinished);
    connect(m_loader, &Loader::deletedFound, m_model, &TestModel::removeKeys);
    connect(m_model, &TestModel::stationsChanged, this, &DeskWindow::updateStations);
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &DeskWindow::updateCount);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &DeskWindow::updateCount);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &DeskWindow::updateCount);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &DeskWindow::updateCount);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DeskWindow::selectionChanged);

    m_added = deskSettings().value(AddedKey).toStringList();
    // The design size where the screen has room for it, else most of the screen (150 % scaling
    // on a laptop leaves some 900 x 500 points).
    const QRect room = screen()->availableGeometry();
    resize(std::min(1200, room.width() * 9 / 10), std::min(800, room.height() * 9 / 10));
    updateCount();
    selectionChanged();
}

DeskWindow::~DeskWindow() = default;

QWidget *DeskWindow::makeFilterBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("filterBar"));
    auto *form = new QFormLayout(bar);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchEdit"));
    m_search->setAccessibleName(QStringLiteral("Поиск по коду или Ф.И.О."));
    m_search->setPlaceholderText(QStringLiteral("код или Ф.И.О."));
    m_search->setClearButtonEnabled(true);
    auto *searchLabel = new QLabel(QStringLiteral("&Поиск:"));
    searchLabel->setBuddy(m_search);
    form->addRow(searchLabel, m_search);

    m_group = new QLineEdit;
    m_group->setObjectName(QStringLiteral("groupEdit"));
    m_group->setAccessibleName(QStringLiteral("Группа: начало кода"));
    m_group->setPlaceholderText(QStringLiteral("начало кода, например 7А"));
    m_group->setClearButtonEnabled(true);
    auto *groupLabel = new QLabel(QStringLiteral("&Группа:"));
    groupLabel->setBuddy(m_group);
    form->addRow(groupLabel, m_group);

    auto *dates = new QWidget;
    auto *dl = new QHBoxLayout(dates);
    dl->setContentsMargins(0, 0, 0, 0);
    m_useDates = new QCheckBox(QStringLiteral("&Даты с"));
    m_useDates->setObjectName(QStringLiteral("useDates"));
    m_useDates->setAccessibleName(QStringLiteral("Только тесты за даты"));
    m_from = new QDateEdit(QDate::currentDate().addMonths(-1));
    m_from->setObjectName(QStringLiteral("dateFrom"));
    m_from->setAccessibleName(QStringLiteral("С даты"));
    m_to = new QDateEdit(QDate::currentDate());
    m_to->setObjectName(QStringLiteral("dateTo"));
    m_to->setAccessibleName(QStringLiteral("По дату"));
    for (QDateEdit *e : {m_from, m_to}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setEnabled(false);
    }
    auto *toLabel = new QLabel(QStringLiteral("п&о"));
    toLabel->setBuddy(m_to);
    dl->addWidget(m_useDates);
    dl->addWidget(m_from);
    dl->addWidget(toLabel);
    dl->addWidget(m_to);
    dl->addStretch(1);
    form->addRow(dates);

    m_station = new QComboBox;
    m_station->setObjectName(QStringLiteral("stationCombo"));
    m_station->setAccessibleName(QStringLiteral("Станция"));
    m_station->addItem(QStringLiteral("все станции"));
    auto *stationLabel = new QLabel(QStringLiteral("&Станция:"));
    stationLabel->setBuddy(m_station);
    form->addRow(stationLabel, m_station);

    // Every test counts, as in qorv-report, unless these leave some out of the list (and so out
    // of the group's figures).
    auto *leaveOut = new QWidget;
    auto *lo = new QHBoxLayout(leaveOut);
    lo->setContentsMargins(0, 0, 0, 0);
    m_completedOnly = new QCheckBox(QStringLiteral("только &завершённые"));
    m_completedOnly->setObjectName(QStringLiteral("completedOnly"));
    m_completedOnly->setAccessibleName(QStringLiteral("Только завершённые тесты"));
    m_unflaggedOnly = new QCheckBox(QStringLiteral("без з&амечаний к качеству"));
    m_unflaggedOnly->setObjectName(QStringLiteral("unflaggedOnly"));
    m_unflaggedOnly->setAccessibleName(QStringLiteral("Только тесты без замечаний к качеству данных"));
    lo->addWidget(m_completedOnly);
    lo->addWidget(m_unflaggedOnly);
    lo->addStretch(1);
    form->addRow(leaveOut);
    connect(m_completedOnly, &QCheckBox::toggled, this, &DeskWindow::applyFilter);
    connect(m_unflaggedOnly, &QCheckBox::toggled, this, &DeskWindow::applyFilter);

    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setFocusPolicy(Qt::StrongFocus);
    form->addRow(m_count);

    connect(m_search, &QLineEdit::textChanged, this, &DeskWindow::applyFilter);
    connect(m_group, &QLineEdit::textChanged, this, &DeskWindow::applyFilter);
    connect(m_useDates, &QCheckBox::toggled, this, [this](bool on) {
        m_from->setEnabled(on);
        m_to->setEnabled(on);
        applyFilter();
    });
    connect(m_from, &QDateEdit::dateChanged, this, &DeskWindow::applyFilter);
    connect(m_to, &QDateEdit::dateChanged, this, &DeskWindow::applyFilter);
    connect(m_station, &QComboBox::currentIndexChanged, this, &DeskWindow::applyFilter);
    return bar;
}

void DeskWindow::makeActions()
{
    auto action = [this](const QString &objectName, const QString &text, const QKeySequence &keys, auto slot) {
        auto *a = new QAction(text, this);
        a->setObjectName(objectName);
        if (!keys.isEmpty())
            a->setShortcut(keys);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QAction *addFolder = action(QStringLiteral("addFolderAction"), QStringLiteral("Добавить &папку…"),
                                QKeySequence::Open, &DeskWindow::addFolder);
    QAction *addFile = action(QStringLiteral("addFileAction"), QStringLiteral("Добавить &файл…"), {}, &DeskWindow::addFile);
    QAction *addDatabase = action(QStringLiteral("addDatabaseAction"), QStringLiteral("Добавить &базу данных…"), {},
                                  &DeskWindow::addDatabase);
    QAction *reload = action(QStringLiteral("reloadAction"), QStringLiteral("&Обновить"), QKeySequence::Refresh, &DeskWindow::reload);
    m_saveAction = action(QStringLiteral("savePdfAction"), QStringLiteral("Сохранить &PDF…"), QKeySequence::Save, &DeskWindow::savePdfs);
    m_printAction = action(QStringLiteral("printAction"), QStringLiteral("П&ечать…"), QKeySequence::Print, &DeskWindow::print);
    m_exportAction = action(QStringLiteral("exportAction"), QStringLiteral("&Экспорт для анализа…"),
                            QKeySequence(Qt::CTRL | Qt::Key_E), &DeskWindow::exportForAnalysis);
    QAction *folder = action(QStringLiteral("resultsFolderAction"), QStringLiteral("Открыть папку &результатов"), {},
                             &DeskWindow::openResultsFolder);
    QAction *quit = action(QStringLiteral("quitAction"), QStringLiteral("В&ыход"), QKeySequence::Quit, &QWidget::close);
    QAction *selectAll = action(QStringLiteral("selectAllAction"), QStringLiteral("Выбрать &все показанные"),
                                QKeySequence::SelectAll, [this] { m_list->selectAll(); });
    m_deleteAction = action(QStringLiteral("deleteAction"), QStringLiteral("&Удалить данные обследуемого…"),
                            QKeySequence::Delete, &DeskWindow::deleteSubject);
    QAction *about = action(QStringLiteral("aboutAction"), QStringLiteral("&О программе"), {}, &DeskWindow::showAbout);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addActions({addFolder, addFile, addDatabase, reload});
    file->addSeparator();
    file->addActions({m_saveAction, m_printAction, m_exportAction, folder});
    file->addSeparator();
    file->addAction(quit);
    QMenu *tests = menuBar()->addMenu(QStringLiteral("&Тесты"));
    tests->setObjectName(QStringLiteral("testsMenu"));
    tests->addActions({selectAll, m_deleteAction});
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Справка"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(about);

    QToolBar *bar = addToolBar(QStringLiteral("Действия"));
    bar->setObjectName(QStringLiteral("actionsToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setMovable(false);
    bar->addActions({addFolder, reload, m_saveAction, m_printAction, m_exportAction, m_deleteAction});
    // Every tool button is reached by Tab too, named as its command.
    for (QAction *a : bar->actions())
        if (QWidget *w = bar->widgetForAction(a)) {
            w->setFocusPolicy(Qt::TabFocus);
            w->setAccessibleName(QString(a->text()).remove(u'&').remove(QStringLiteral("…")));
            w->setObjectName(a->objectName() + QStringLiteral("Button"));
        }
}

void DeskWindow::makeStatusBar()
{
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("statusText"));
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("loadProgress"));
    m_progress->setAccessibleName(QStringLiteral("Чтение файлов результатов"));
    m_progress->setRange(0, 1000);
    m_progress->setVisible(false);
    m_cancel = new QPushButton(QStringLiteral("О&становить чтение"));
    m_cancel->setObjectName(QStringLiteral("cancelLoad"));
    m_cancel->setAccessibleName(QStringLiteral("Остановить чтение"));
    m_cancel->setVisible(false);
    connect(m_cancel, &QPushButton::clicked, this, &DeskWindow::cancelLoad);
    statusBar()->addWidget(m_status, 1);
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->addPermanentWidget(m_cancel);
}

QStringList DeskWindow::sources() const
{
    QStringList list;
    for (const QString &f : Results::ResultsFiles(Results::DataFolder()))
        if (QFileInfo(f).isFile())
            list << f;
    const Sharing::Settings settings = Sharing::ReadSettings();
    if (!settings.sharedRoot.isEmpty())
        list << settings.sharedRoot;
    for (const QString &a : m_added)
        if (!list.contains(a))
            list << a;
    return list;
}

void DeskWindow::reload()
{
    m_model->clear();
    m_copies = 0;
    const QStringList list = sources();
    if (list.isEmpty()) {
        m_status->setText(QStringLiteral("Файлов результатов пока нет: добавьте папку или файл (меню «Файл») или "
                                         "перетащите их в окно."));
        emit loadFinished();
        return;
    }
    m_status->setText(QStringLiteral("Чтение…"));
    m_progress->setValue(0);
    m_progress->setVisible(true);
    m_cancel->setVisible(true);
    QStringList folders;
    const Sharing::Settings settings = Sharing::ReadSettings();
    if (!settings.sharedRoot.isEmpty())
        folders << settings.sharedRoot;
    m_loader->start(list, Deletions::Files(folders));
}

void DeskWindow::addSource(const QString &path)
{
    // A database's address is kept as given (it holds no password: one written in it is refused).
    const QString clean = Database::IsUri(path) ? path.trimmed() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!m_added.contains(clean)) {
        m_added << clean;
        QSettings s = deskSettings();
        s.setValue(AddedKey, m_added);
    }
    reload();
}

void DeskWindow::onTests(std::vector<Entry> *batch)
{
    m_copies += m_model->add(std::move(*batch));
}

void DeskWindow::onProgress(qint64 done, qint64 total, const QString &file)
{
    m_progress->setValue(total > 0 ? int(std::min<qint64>(1000, done * 1000 / total)) : 0);
    m_status->setText(QStringLiteral("Чтение: %1").arg(Database::IsUri(file) ? file : QDir::toNativeSeparators(file)));
}

void DeskWindow::onFinished(const LoadSummary &summary)
{
    m_lastSummary = summary;
    m_progress->setVisible(false);
    m_cancel->setVisible(false);
    QString text = QStringLiteral("Прочитано файлов: %1, тестов: %2").arg(summary.files).arg(m_model->rowCount());
    if (m_copies)
        text += QStringLiteral(", копий одного теста пропущено: %1").arg(m_copies);
    if (summary.deleted)
        text += QStringLiteral(", удалённых ранее: %1").arg(summary.deleted);
    if (summary.rowsLeftOut)
        text += QStringLiteral(", строк с ошибками пропущено: %1").arg(summary.rowsLeftOut);
    if (!summary.problems.isEmpty()) {
        text += QStringLiteral(". Замечаний: %1 (подсказка у этой строки)").arg(summary.problems.size());
        m_status->setToolTip(summary.problems.mid(0, 30).join(u'\n'));
    } else {
        m_status->setToolTip(QString());
    }
    m_status->setText(text + u'.');
    m_list->resizeColumnsToContents();
    if (m_list->selectionModel()->selectedRows().isEmpty())
        selectionChanged();
    emit loadFinished();
}

void DeskWindow::cancelLoad()
{
    m_loader->cancel();
    m_progress->setVisible(false);
    m_cancel->setVisible(false);
    m_status->setText(QStringLiteral("Чтение остановлено: показано то, что прочитано до этого (%1).")
                          .arg(plural(m_model->rowCount(), "тест", "теста", "тестов")));
    emit loadFinished();
}

void DeskWindow::applyFilter()
{
    m_filter->setText(m_search->text());
    m_filter->setGroup(m_group->text());
    if (m_useDates->isChecked())
        m_filter->setDates(m_from->date(), m_to->date());
    else
        m_filter->setDates({}, {});
    m_filter->setStation(m_station->currentIndex() <= 0 ? QString() : m_station->currentData().toString());
    m_filter->setLeaveOut(m_completedOnly->isChecked(), m_unflaggedOnly->isChecked());
    updateCount();
}

void DeskWindow::updateStations()
{
    const QString current = m_station->currentIndex() > 0 ? m_station->currentData().toString() : QString();
    const QSignalBlocker block(m_station);
    m_station->clear();
    m_station->addItem(QStringLiteral("все станции"));
    for (const QString &s : m_model->stations())
        m_station->addItem(s.isEmpty() ? QStringLiteral("(без станции)") : ResultsReader::Printable(s, 60), s);
    const int at = current.isNull() ? 0 : m_station->findData(current);
    m_station->setCurrentIndex(std::max(0, at));
}

void DeskWindow::updateCount()
{
    const int shown = m_filter->rowCount();
    const int all = m_model->rowCount();
    const QString text = shown == all ? QStringLiteral("Тестов: %1").arg(all)
                                      : QStringLiteral("Показано %1 из %2").arg(shown).arg(all);
    m_count->setText(text);
    m_count->setAccessibleName(text);
}

QVector<ResultsReader::Test> DeskWindow::selectedTests() const
{
    QVector<ResultsReader::Test> out;
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    out.reserve(rows.size());
    for (const QModelIndex &i : rows)
        out << m_model->entry(m_filter->mapToSource(i).row()).test();
    return out;
}

void DeskWindow::selectionChanged()
{
    const int n = int(m_list->selectionModel()->selectedRows().size());
    for (QAction *a : {m_saveAction, m_printAction, m_exportAction, m_deleteAction})
        a->setEnabled(n > 0);
    if (n == 0) {
        m_view->showNothing(m_model->rowCount() ? QStringLiteral("Выберите тест в списке слева (несколько — для сводки группы).")
                                                : QStringLiteral("Тестов нет."));
        return;
    }
    const QVector<ResultsReader::Test> tests = selectedTests();
    if (n == 1) {
        m_view->showTest(tests.first(), Scoring::Score(tests.first().answers));
        return;
    }
    GroupTable::Accumulator group;
    for (const ResultsReader::Test &t : tests)
        group.add(t.answers, Scoring::Score(t.answers));
    m_view->showGroup(group.table(), n);
}

QString DeskWindow::askFolder(const QString &title)
{
    if (!m_testFolder.isEmpty())
        return m_testFolder;
    QSettings s = deskSettings();
    const QString last = s.value(QStringLiteral("Desk/LastFolder"), QDir::homePath()).toString();
    QString folder = QFileDialog::getExistingDirectory(this, title, last);
    if (!folder.isEmpty())
        s.setValue(QStringLiteral("Desk/LastFolder"), folder);
    return folder;
}

void DeskWindow::addFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Папка с файлами результатов"), QDir::homePath());
    if (!folder.isEmpty())
        addSource(folder);
}

void DeskWindow::addFile()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Файл результатов"), QDir::homePath(),
                                                      QStringLiteral("Файлы результатов (*.csv);;Все файлы (*)"));
    if (!file.isEmpty())
        addSource(file);
}

// A district's database as a source like a folder; it is read away from the window as a folder is.
void DeskWindow::addDatabase()
{
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("databaseDialog"));
    dialog.setWindowTitle(QStringLiteral("База данных результатов"));
    dialog.setLabelText(QStringLiteral("Адрес базы данных PostgreSQL, который дал администратор, например\n"
                                       "postgresql://аналитик@db.school.local/qorv\n"
                                       "Пароль в адрес не пишите: он берётся из файла паролей (pgpass)."));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.resize(560, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString uri = dialog.textValue().trimmed();
    if (uri.isEmpty())
        return;
    const Database::Setting checked = Database::CheckSetting(uri, QStringLiteral("адрес базы данных"));
    if (!checked.problem.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("База данных результатов"),
                        QStringLiteral("Этот адрес не добавлен."), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("databaseRefused"));
        box.setInformativeText(checked.problem);
        box.exec();
        return;
    }
    addSource(uri);
}

void DeskWindow::tell(const QString &title, const Written &w)
{
    QString text = w.files.isEmpty() ? QStringLiteral("Ничего не записано.")
                                     : QStringLiteral("Записано файлов: %1, в папку %2.")
                                           .arg(w.files.size())
                                           .arg(QDir::toNativeSeparators(QFileInfo(w.files.first()).absolutePath()));
    if (!w.problems.isEmpty())
        text += QStringLiteral("\n\nНе удалось:\n") + w.problems.mid(0, 20).join(u'\n');
    m_status->setText(text.section(u'\n', 0, 0));
    if (!m_testFolder.isEmpty())
        return; // tests read the status line and the files
    QMessageBox box(w.problems.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    if (!w.files.isEmpty()) {
        QPushButton *open = box.addButton(QStringLiteral("Открыть папку"), QMessageBox::ActionRole);
        box.exec();
        if (box.clickedButton() == open)
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(w.files.first()).absolutePath()));
        return;
    }
    box.exec();
}

void DeskWindow::savePdfs()
{
    const QVector<ResultsReader::Test> tests = selectedTests();
    if (tests.isEmpty())
        return;
    const QString folder = askFolder(QStringLiteral("Куда сохранить PDF"));
    if (folder.isEmpty())
        return;
    QProgressDialog progress(QStringLiteral("Сохранение PDF…"), QStringLiteral("Отменить"), 0, int(tests.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const Written w = SavePdfs(folder, tests, [&](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    tell(QStringLiteral("Сохранение PDF"), w);
}

void DeskWindow::print()
{
    const QVector<ResultsReader::Test> tests = selectedTests();
    if (tests.isEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("QORV: %1").arg(tests.size() == 1 ? ResultsReader::Printable(tests.first().code, 60)
                                                                          : QStringLiteral("выбранные тесты")));
    PdfReport::SetUpPage(printer);
    if (qEnvironmentVariableIsSet("QORV_DESK_PRINT_TO")) { // tests: Qt's own print-to-file, no dialog
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(qEnvironmentVariable("QORV_DESK_PRINT_TO"));
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("Печать"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        PdfReport::SetUpPage(printer); // the dialog may have changed the paper; the layout is A4's
    }
    QVector<Scoring::Scores> scores;
    scores.reserve(tests.size());
    QVector<PdfReport::Item> items;
    for (const ResultsReader::Test &t : tests) {
        scores << Scoring::Score(t.answers);
        items.append({&t, &scores.last(), QFileInfo(t.file).fileName()});
    }
    std::optional<GroupTable::Table> table;
    PdfReport::Group group;
    if (tests.size() > 1) {
        QVector<GroupTable::Member> members;
        for (int i = 0; i < tests.size(); ++i)
            members.append({&tests[i].answers, &scores[i]});
        table = GroupTable::Summarise(members);
        group = {&*table, QStringLiteral("выбранные тесты"), QStringLiteral("несколько файлов")};
    }
    QString error;
    if (PdfReport::Paint(printer, items, table ? &group : nullptr, &error)) {
        m_status->setText(QStringLiteral("Отправлено на печать: %1.").arg(plural(int(tests.size()), "тест", "теста", "тестов")));
    } else {
        m_status->setText(QStringLiteral("Не напечатано: %1.").arg(error));
        if (m_testFolder.isEmpty())
            QMessageBox::warning(this, QStringLiteral("Печать"),
                                 QStringLiteral("Не напечатано: %1. Проверьте принтер и повторите.").arg(error));
    }
}

void DeskWindow::exportForAnalysis()
{
    const QVector<ResultsReader::Test> tests = selectedTests();
    if (tests.isEmpty())
        return;
    ExportChoice choice;
    if (m_testFolder.isEmpty()) {
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("exportDialog"));
        dialog.setWindowTitle(QStringLiteral("Экспорт для анализа"));
        auto *l = new QVBoxLayout(&dialog);
        l->addWidget(new QLabel(QStringLiteral("Выбрано тестов: %1. Записать:").arg(tests.size())));
        auto box = [&](const QString &name, const QString &text, bool on) {
            auto *c = new QCheckBox(text);
            c->setObjectName(name);
            c->setChecked(on);
            l->addWidget(c);
            return c;
        };
        QCheckBox *scores = box(QStringLiteral("exportScores"), QStringLiteral("&баллы (scores.csv)"), true);
        QCheckBox *workbook = box(QStringLiteral("exportWorkbook"), QStringLiteral("&книгу Excel (scores.xlsx)"), Workbook::Available());
        workbook->setEnabled(Workbook::Available());
        QCheckBox *group = box(QStringLiteral("exportGroup"), QStringLiteral("сводку &группы (group.csv, group.pdf)"), tests.size() > 1);
        group->setEnabled(tests.size() > 1);
        QCheckBox *syntax = box(QStringLiteral("exportSyntax"),
                                SavFile::Available() ? QStringLiteral("синтаксис &SPSS/PSPP с данными и файл .sav (results.sps, results-data.csv, results.sav)")
                                                     : QStringLiteral("синтаксис &SPSS/PSPP с данными (results.sps, results-data.csv)"),
                                true);
        QCheckBox *noNames = box(QStringLiteral("exportWithoutNames"),
                                 QStringLiteral("&без имён: код и номер теста остаются, столбец Name пуст"), false);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Выбрать папку…"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        l->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            return;
        choice = {scores->isChecked(), workbook->isChecked(), group->isChecked(), syntax->isChecked(), noNames->isChecked()};
    } else {
        choice.withoutNames = qEnvironmentVariableIsSet("QORV_DESK_WITHOUT_NAMES");
    }
    const QString folder = askFolder(QStringLiteral("Куда записать файлы для анализа"));
    if (folder.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const Written w = ExportForAnalysis(folder, tests, choice);
    QApplication::restoreOverrideCursor();
    tell(QStringLiteral("Экспорт для анализа"), w);
}

void DeskWindow::openResultsFolder()
{
    const QString folder = Results::DataFolder();
    Results::EnsureFolder(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMessageBox::information(this, QStringLiteral("Папка результатов"),
                                 QStringLiteral("Папка результатов: %1").arg(QDir::toNativeSeparators(folder)));
}

void DeskWindow::deleteSubject()
{
    const QVector<ResultsReader::Test> tests = selectedTests();
    if (tests.isEmpty())
        return;
    DeletionDialog dialog(tests, sources(), m_model, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const Deletion::Outcome done = dialog.outcome();
    m_model->removeKeys(done.keys);
    m_status->setText(done.summary.section(u'\n', 0, 0));
    selectionChanged();
}

void DeskWindow::showAbout()
{
    QMessageBox::about(this, QStringLiteral("О программе"),
                       QStringLiteral("QORV — результаты, версия %1.\nПрофили, печать, экспорт и удаление данных "
                                      "тестов «Методика Шварца».").arg(QCoreApplication::applicationVersion()));
}

void DeskWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void DeskWindow::dropEvent(QDropEvent *event)
{
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile() && !m_added.contains(QDir::cleanPath(url.toLocalFile()))) {
            const QString clean = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
            if (!m_added.contains(clean))
                m_added << clean;
        }
    QSettings s = deskSettings();
    s.setValue(AddedKey, m_added);
    event->acceptProposedAction();
    reload();
}

void DeskWindow::closeEvent(QCloseEvent *event)
{
    m_loader->cancel();
    event->accept();
}

} // namespace Desk
