// What the screens show, measured on the real window: the instructions fit their memo without
// wrapping or scrolling, the entry buttons' glyphs stand 12 and 8 px from their captions, the
// About box's panel has both bevels and, opened mid-test, covers neither the item nor the scale.
#include <QAbstractTextDocumentLayout>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include "tests/QorvFixture.h"
#include "survey/SurveyTexts.h"

using namespace Survey;

namespace {

void advanceTo(TForm1 &form, int pos)
{
    while (form.record().ItemPos < pos) {
        QTest::mouseClick(form.ScaleButtons[3], Qt::LeftButton);
        QTest::keyClick(form.windowHandle(), Qt::Key_Return);
    }
}

// Lines of the memo that its layout broke into more than one row, with their row counts.
QStringList wrappedLines(QTextEdit *memo)
{
    QCoreApplication::processEvents();
    memo->document()->documentLayout()->documentSize(); // laid out to the present width
    QStringList wrapped;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
        if (b.layout()->lineCount() > 1)
            wrapped << QStringLiteral("%1 rows: %2").arg(b.layout()->lineCount()).arg(b.text());
    }
    return wrapped;
}

bool differs(QRgb a, QRgb b) { return qAbs(qGray(a) - qGray(b)) > 24; }

// Columns of the button's face that hold ink (glyph or text), as runs [first, last].
QList<std::pair<int, int>> inkRuns(QWidget *button)
{
    const QImage face = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int top = 6, bottom = face.height() - 7, left = 6, right = face.width() - 7; // inside the bevel
    QList<std::pair<int, int>> runs;
    for (int x = left; x <= right; ++x) {
        bool ink = false;
        for (int y = top; y <= bottom && !ink; ++y)
            ink = differs(face.pixel(x, y), face.pixel(left - 2, y)); // same row, bare face
        if (!ink)
            continue;
        if (!runs.isEmpty() && runs.last().second == x - 1)
            runs.last().second = x;
        else
            runs << std::pair{x, x};
    }
    return runs;
}

// Transparent columns at the right of the normal glyph (the left 18 x 18 of the resource).
int glyphRightPadding(const QString &resource)
{
    const QImage glyph = QImage(resource).copy(0, 0, 18, 18);
    for (int x = glyph.width() - 1; x >= 0; --x)
        for (int y = 0; y < glyph.height(); ++y)
            if (qAlpha(glyph.pixel(x, y)) > 128)
                return glyph.width() - 1 - x;
    return glyph.width();
}

} // namespace

class TstScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<QorvFixture> fx;
    TForm1 &form() { return fx->form(); }

    // The window's client at `client`. With no window manager (a bare X server) a maximized
    // window's size is ours to give. Windows keeps a maximized window at its screen's work
    // area, so there the window is restored and its fixed border lifted: the page is laid out
    // for the size alone (maximized on real small and scaled screens: tst_displayscaling).
    void giveClientSize(QSize client)
    {
#ifdef Q_OS_WIN
        form().showNormal();
        QTRY_VERIFY(!(form().windowState() & Qt::WindowMaximized));
        form().setMinimumSize(0, 0);
        form().setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        form().move(0, 0);
#else
        form().setWindowState(Qt::WindowMaximized); // no window manager here: the size is ours to give
#endif
        form().resize(client);
    }

private slots:
    void init() { fx = std::make_unique<QorvFixture>(); }
    void cleanup() { fx.reset(); }

    void valueInstructionLinesDoNotWrap()
    {
        form().StartTest();
        QCOMPARE(form().instructionLines(), SurveyTexts::ValueInstructionLines());
        QCOMPARE(wrappedLines(form().mInstruction), QStringList());
    }

    void wholePortraitInstructionIsVisible()
    {
        form().StartTest();
        advanceTo(form(), SurveyTexts::FirstPortraitPos);
        QTextEdit *memo = form().mInstruction;
        QCOMPARE(form().instructionLines(), SurveyTexts::PortraitInstructionLines());
        QCOMPARE(wrappedLines(memo), QStringList()); // line 12 (88 characters) on one row
        QCOMPARE(memo->verticalScrollBar()->maximum(), 0); // the last line too, with no scrolling
        QVERIFY(memo->document()->size().height() <= memo->viewport()->height());
        SaveShot(&form(), QStringLiteral("screens-portrait-instruction"));
    }

    void entryButtonsKeepTheirGlyphSpacing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<int>("spacing");
        QTest::newRow("BtnEnter") << QStringLiteral("BtnEnter") << QStringLiteral(":/images/enter.png") << 12;
        QTest::newRow("BtnExit") << QStringLiteral("BtnExit") << QStringLiteral(":/images/exit.png") << 8;
    }
    void entryButtonsKeepTheirGlyphSpacing()
    {
        QFETCH(QString, button);
        QFETCH(QString, glyph);
        QFETCH(int, spacing);
        fx->services.choose(&form(), TForm1::AboutCommand);
        QTest::mouseClick(fx->about().OKButton, Qt::LeftButton);
        auto *b = form().findChild<QPushButton *>(button);
        QVERIFY(b && b->isVisible());
        const QList<std::pair<int, int>> runs = inkRuns(b);
        QVERIFY2(runs.size() >= 2, "no glyph and caption on the face");
        const int gap = runs.at(1).first - runs.at(0).second - 1; // from the glyph's ink to the first letter's
        const int expected = spacing + glyphRightPadding(glyph) + QFontMetrics(b->font()).leftBearing(b->text().at(0));
        QVERIFY2(qAbs(gap - expected) <= 1, qPrintable(QStringLiteral("gap %1 px, expected %2").arg(gap).arg(expected)));
        SaveShot(b, QStringLiteral("screens-") + button);
    }

    // A scaled display (125 to 200 %) or a smaller page asks for the glyphs at other sizes: they
    // are drawn at that size, the picture in the same place of the square, not a stretched bitmap.
    void glyphsAreDrawnAtEverySize()
    {
        QImage strip(4 * 40, 2 * 40, QImage::Format_ARGB32);
        strip.fill(Qt::white);
        QPainter painter(&strip);
        const auto inkBox = [](const QImage &image) {
            QRect box;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 128)
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        int row = 0;
        for (const char *name : {"BtnEnter", "BtnExit"}) {
            const QIcon icon = Find<QPushButton>(&form(), name)->icon();
            const QRect design = inkBox(icon.pixmap(QSize(18, 18)).toImage());
            int column = 0;
            for (const int size : {18, 23, 27, 36}) {
                const QImage image = icon.pixmap(QSize(size, size)).toImage();
                QCOMPARE(image.size(), QSize(size, size));
                const QRect ink = inkBox(image);
                const double scale = size / 18.0;
                QVERIFY2(qAbs(ink.left() - design.left() * scale) <= 1.5 * scale
                             && qAbs(ink.right() + 1 - (design.right() + 1) * scale) <= 1.5 * scale
                             && qAbs(ink.bottom() + 1 - (design.bottom() + 1) * scale) <= 1.5 * scale,
                         qPrintable(QStringLiteral("%1 at %2 px").arg(QLatin1String(name)).arg(size)));
                painter.drawImage(column++ * 40 + 2, row * 40 + 2, image);
            }
            ++row;
        }
        painter.end();
        strip.save(qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath()) + QStringLiteral("/screens-glyph-sizes.png"));
    }

    void aboutPanelHasBothBevels()
    {
        fx->services.choose(&form(), TForm1::AboutCommand);
        QWidget *panel = fx->about().Panel2;
        const QImage img = panel->grab().toImage();
        const QPalette pal = panel->palette();
        const QRgb dark = pal.color(QPalette::Dark).rgb(), light = pal.color(QPalette::Light).rgb();
        const int r = img.width() - 1, b = img.height() - 1;
        // Outer line lowered: dark at the top and left, light at the bottom and right.
        QCOMPARE(img.pixel(4, 0), dark);
        QCOMPARE(img.pixel(0, 4), dark);
        QCOMPARE(img.pixel(4, b), light);
        QCOMPARE(img.pixel(r, 4), light);
        // Inner line raised: light at the top and left, dark at the bottom and right.
        QCOMPARE(img.pixel(4, 1), light);
        QCOMPARE(img.pixel(1, 4), light);
        QCOMPARE(img.pixel(4, b - 1), dark);
        QCOMPARE(img.pixel(r - 1, 4), dark);
        SaveShot(&fx->about(), QStringLiteral("screens-about-box"));
    }

    // A hidden About box keeps no window's worth of pixels; opened again, the screen shows all
    // of it as it is drawn.
    void aboutBoxHiddenKeepsNoPixels()
    {
        TAboutBox &box = fx->about();
        const auto onScreen = [&box] {
            const QPoint at = box.mapToGlobal(QPoint(0, 0));
            return box.screen()->grabWindow(0, at.x(), at.y(), box.width(), box.height()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const auto drawn = [&box] { return box.grab().toImage().convertToFormat(QImage::Format_RGB32); };
        for (int opened = 1; opened <= 2; ++opened) {
            fx->services.choose(&form(), TForm1::AboutCommand);
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            QTRY_COMPARE(onScreen(), drawn());
            if (opened == 2)
                onScreen().save(qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath()) + QStringLiteral("/screens-about-reopened.png"));
            QTest::mouseClick(box.OKButton, Qt::LeftButton);
            QTRY_VERIFY(!box.isVisible());
            const QSize kept = box.backingStore()->size();
            QVERIFY2(kept.width() * kept.height() <= 1,
                     qPrintable(QStringLiteral("%1 x %2 px kept").arg(kept.width()).arg(kept.height())));
        }
    }

    void aboutBoxMidTestCoversNeitherItemNorScale()
    {
        form().StartTest();
        advanceTo(form(), 5);
        fx->services.choose(&form(), TForm1::AboutCommand);
        TAboutBox &box = fx->about();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QRect about = box.frameGeometry();
        auto global = [](QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
        QVERIFY(!about.intersects(global(form().gbQuestions)));
        QVERIFY(!about.intersects(global(form().gbAnswer)));
        QVERIFY(!about.intersects(global(form().bbContinue)));
        QVERIFY(global(form().gbInstr).contains(about));
        // Centred; a system's frame may stand a pixel off where the sizes' halves round.
        QVERIFY2((about.center() - global(form().gbInstr).center()).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("box centred at %1,%2").arg(about.center().x()).arg(about.center().y())));
        QScreen *screen = form().screen();
        screen->grabWindow(0).copy(global(&form())).save(
            qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath()) + QStringLiteral("/screens-about-mid-test.png"));
        QTest::mouseClick(box.OKButton, Qt::LeftButton);
        QCOMPARE(form().record().ItemPos, 5); // nothing of the test changed
    }

    // Windows smaller than the design (a small screen, a taskbar, display scaling): the whole
    // page shrinks as one, every control stays inside the window and every text in its frame.
    void smallerWindowShowsTheWholePage_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::newRow("1024x768 screen, title bar and taskbar") << QSize(1024, 705);
        QTest::newRow("768 px high, wider than the design") << QSize(1280, 705);
        QTest::newRow("1920x1080 at 150 %") << QSize(1280, 677);
        QTest::newRow("1920x1080 at 175 %") << QSize(1097, 580);
        QTest::newRow("1024x600 netbook") << QSize(1024, 541);
    }
    void smallerWindowShowsTheWholePage()
    {
        QFETCH(QSize, client);
        QElapsedTimer laidOut;
        laidOut.start();
        giveClientSize(client);
        QTRY_COMPARE(form().size(), client);
        qInfo("laid out again in %lld ms", laidOut.elapsed()); // shown, not asserted
        const double factor = std::min(client.width() / 1028.0, client.height() / 753.0);
        QCOMPARE(form().layoutFactor(), factor);
        form().StartTest();
        const QRect window = form().rect();
        auto inWindow = [this](QWidget *w) { return QRect(w->mapTo(&form(), QPoint(0, 0)), w->size()); };
        QCOMPARE(inWindow(form().sbShotInstr), QRect(0, client.height() - form().sbShotInstr->height(), client.width(),
                                                      form().sbShotInstr->height()));
        for (QWidget *w : form().paTest->findChildren<QWidget *>()) {
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) && w->isVisibleTo(&form()))
                QVERIFY2(window.contains(inWindow(w)), qPrintable(w->objectName()));
        }
        // Proportions kept: each button over its tick, each anchor under its point.
        for (int i = 1; i <= ScalePoints; ++i)
            QVERIFY(qAbs(form().ScaleButtons[i]->geometry().center().x() - form().ScaleTicks[i]->geometry().center().x()) <= 1);
        QVERIFY(qAbs(form().Memo3->geometry().center().x() - form().ScaleTicks[5]->geometry().center().x()) <= 2);
        QCOMPARE(wrappedLines(form().mInstruction), QStringList());
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) { // every item whole in its frame
            form().mQuestion->setPlainText(SurveyTexts::ItemText(pos));
            QCoreApplication::processEvents();
            QVERIFY2(form().mQuestion->verticalScrollBar()->maximum() == 0, qPrintable(QString::number(pos)));
        }
        form().mQuestion->setPlainText(SurveyTexts::ItemText(1));
        qInfo("factor %.3f: item %d px, instruction %d px, anchors %d px, frame captions %d px", factor,
              form().mQuestion->font().pixelSize(), form().mInstruction->font().pixelSize(),
              form().Memo1->font().pixelSize(), form().gbInstr->font().pixelSize());
        const QString size = QStringLiteral("%1x%2").arg(client.width()).arg(client.height());
        SaveShot(&form(), QStringLiteral("screens-smaller-") + size + QStringLiteral("-values"));
        advanceTo(form(), SurveyTexts::FirstPortraitPos);
        QCOMPARE(wrappedLines(form().mInstruction), QStringList());
        QCOMPARE(form().mInstruction->verticalScrollBar()->maximum(), 0);
        for (QTextEdit *anchor : {form().Memo1, form().Memo2, form().Memo3, form().Memo4, form().Memo5, form().Memo6})
            QVERIFY2(anchor->document()->size().height() <= anchor->viewport()->height(), qPrintable(anchor->objectName()));
        QVERIFY(qAbs(form().Memo6->geometry().center().x() - form().ScaleTicks[6]->geometry().center().x()) <= 2);
        SaveShot(&form(), QStringLiteral("screens-smaller-") + size + QStringLiteral("-portraits"));
        // Back to a window the design fits: every control at its design place again.
        giveClientSize({1280, 1000}); // whose frame fits a 1280x1024 screen
        QTRY_COMPARE(form().size(), QSize(1280, 1000));
        QCOMPARE(form().layoutFactor(), 1.0);
        QCOMPARE(form().gbAnswer->geometry(), QRect(169, 511, 676, 163));
        QCOMPARE(form().bbContinue->geometry(), QRect(408, 688, 222, 30));
        QCOMPARE(form().sbShotInstr->geometry(), QRect(0, 978, 1280, 22));
        QCOMPARE(form().mInstruction->font().pixelSize(), 19);
    }

    void neverLargerThanTheDesign()
    {
        giveClientSize({1280, 1000});
        QTRY_COMPARE(form().size(), QSize(1280, 1000));
        QCOMPARE(form().layoutFactor(), 1.0);
        QCOMPARE(form().gbInstr->geometry(), QRect(8, 8, 1008, 355));
        QCOMPARE(form().mQuestion->font().pixelSize(), 21);
        QCOMPARE(form().sbShotInstr->geometry(), QRect(0, 978, 1280, 22));
    }

    void aboutBoxIsCentredOutsideATest()
    {
        fx->services.choose(&form(), TForm1::AboutCommand);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(qAbs(fx->about().frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(fx->about().frameGeometry().center().y() - screen.center().y()) <= 1);
    }
};

QTEST_MAIN(TstScreens)
#include "tst_screens.moc"
