// The reports' text cache draws what the painter itself draws: the same PDF, stream for stream
// (page content, embedded fonts, Unicode maps), for every kind of text box the reports use.
#include <QBuffer>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTest>
#include "report/ProfileChart.h"
#include "report/TextCache.h"

namespace {

// Dots per inch for the writer and the canvases alike; they must agree for millimetres to land in
// the right place. One millimetre is 1200 / 25.4, about 47 dots.
constexpr int Dpi = 1200;

// The font and the arguments of one Canvas::text() call; flags are Qt alignment and text flags.
struct Box {
    double x, y, w, h; // mm
    int flags;
    double points;
    bool bold;
    bool italic;
    QString text;
};

// Every stream of a PDF, inflated: the pages' drawing and the fonts, without the dates.
QList<QByteArray> streams(const QByteArray &pdf)
{
    QList<QByteArray> out;
    static const QRegularExpression start(QStringLiteral(">>\\s*stream\\r?\\n"));
    qsizetype from = 0;
    for (;;) {
        // Latin-1 turns each byte into one character, so match positions are also byte positions
        // in pdf. A UTF-8 decoding would shift them after the first binary stream.
        const QRegularExpressionMatch m = start.match(QString::fromLatin1(pdf), from);
        if (!m.hasMatch())
            break;
        const qsizetype begin = m.capturedEnd();
        const qsizetype end = pdf.indexOf("endstream", begin);
        if (end < 0)
            break;
        QByteArray raw = pdf.mid(begin, end - begin);
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        const bool deflated = raw.startsWith('\x78'); // a zlib stream
        // qUncompress() expects the unpacked size as four big-endian bytes in front. 00 10 00 00
        // stands for 1,048,576 bytes, a starting estimate rather than a limit. The explicit length
        // 4 is needed because the literal begins with a zero byte.
        out << (deflated ? qUncompress(QByteArray("\x00\x10\x00\x00", 4) + raw) : raw);
        from = end;
    }
    return out;
}

// One A4 page with every box drawn twice (the second time from the cache, when there is one).
QByteArray page(const QList<Box> &boxes, ProfileChart::TextCache *cache)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(Dpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    // With a null cache the canvas leaves the text to the painter, which gives the reference
    // output.
    ProfileChart::Canvas pg(painter, ProfileChart::FontFamily(), Dpi, cache);
    for (int round = 0; round < 2; ++round) {
        for (const Box &b : boxes) {
            pg.font(b.points, b.bold, b.italic);
            pg.pen(Qt::black, 0.2);
            // The second round lies 140 mm lower, so a box at y = 6 is repeated at 146. The
            // tallest box, 60 mm from the top, then ends at 200, within A4's 297.
            pg.text(b.x, b.y + round * 140, b.w, b.h, b.flags, b.text);
        }
    }
    // Fonts and the closing parts of the PDF are written when painting ends, so this has to come
    // before the bytes are returned.
    painter.end();
    return pdf;
}

} // namespace

// Lets a list of boxes be stored as a column of test data.
Q_DECLARE_METATYPE(Box)

class TstTextCache : public QObject {
    Q_OBJECT
private slots:
    void drawsWhatThePainterDraws_data();
    void drawsWhatThePainterDraws();
    void measuresAsThePainterMeasures();
};

void TstTextCache::drawsWhatThePainterDraws_data()
{
    QTest::addColumn<QList<Box>>("boxes");
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int wrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QString notes = QStringLiteral("Среднее: среднее оценок пунктов типа; в портретной части оценка переведена в "
                                         "важность (7 - оценка: 6 = «очень похож на меня»). Ранг 1: самый важный тип.");
    // Covers the alignments together with upright, bold and italic type, and the edge cases of
    // trailing spaces, an empty string and characters such as № and Ё.
    QTest::newRow("aligned in rows") << QList<Box>{
        {0, 0, 64, 4.8, left, 8.5, false, false, QStringLiteral("Самостоятельность")},
        {70, 0, 20, 4.8, Qt::AlignCenter, 8.5, true, false, QStringLiteral("+0,52")},
        {95, 0, 20, 4.8, Qt::AlignRight | Qt::AlignVCenter, 7.5, false, false, QStringLiteral("3 из 6")},
        {120, 0, 30, 4.8, Qt::AlignHCenter | Qt::AlignTop, 7, false, true, QStringLiteral("« менее важно")},
        {150, 0, 30, 4.8, Qt::AlignRight | Qt::AlignBottom, 7, false, true, QStringLiteral("более важно »")},
        {0, 6, 180, 8, left, 15, true, false, QStringLiteral("Методика Шварца: профиль ценностей")},
        {0, 15, 30, 5, Qt::AlignRight | Qt::AlignVCenter, 8, false, false, QStringLiteral("trailing   ")},
        {0, 20, 30, 5, left, 8, false, false, QString()},
        {0, 25, 30, 5, left, 8, false, false, QStringLiteral("№ 12, – \u2116, Ё")},
    };
    // The same notes in two widths and fonts, so that the line breaks fall in different places.
    QTest::newRow("wrapped notes") << QList<Box>{
        {0, 0, 90, 60, wrap, 7, false, false, notes},
        {100, 0, 40, 60, wrap, 8, true, false, notes},
    };
    // The boxes are too small for their text: 9 points are about 3.2 mm, while the last box is 2
    // mm high. What is cut off must match as well.
    QTest::newRow("beyond the box: clipped, lines cut off") << QList<Box>{
        {0, 0, 12, 3, left, 8, false, false, QStringLiteral("Доброжелательность")},
        {20, 0, 40, 6, wrap, 8, false, false, notes},
        {70, 0, 30, 2, Qt::AlignCenter, 9, true, false, QStringLiteral("Высоко")},
    };
    // Explicit breaks without the word-wrap flag, once as \n and once as \r\n.
    QTest::newRow("line breaks") << QList<Box>{
        {0, 0, 27, 12, left, 6.5, false, false, QStringLiteral("Открытость\nизменениям")},
        {30, 0, 27, 12, Qt::AlignCenter, 6.5, false, false, QStringLiteral("две\r\nстроки")},
    };
    // Left to the painter: right-to-left text, tabs, flags the cache does not lay out.
    QTest::newRow("left to the painter") << QList<Box>{
        {0, 0, 60, 5, left, 8, false, false, QStringLiteral("\u05E9\u05DC\u05D5\u05DD abc")},
        {0, 6, 60, 5, left, 8, false, false, QStringLiteral("a\tb")},
        {0, 12, 60, 5, Qt::AlignJustify | Qt::TextWordWrap, 8, false, false, notes},
        {0, 18, 60, 5, left, 8, false, false, QStringLiteral("\U0001F600 surrogates")},
    };
}

void TstTextCache::drawsWhatThePainterDraws()
{
    QFETCH(QList<Box>, boxes);
    const QList<QByteArray> plain = streams(page(boxes, nullptr));
    ProfileChart::TextCache cache;
    // The result is thrown away; the call only fills the cache. The next page() then finds these
    // texts already there in its first round too, as well as in its second.
    page(boxes, &cache); // the cache filled by a report before
    const QList<QByteArray> cached = streams(page(boxes, &cache));
    // Without this, a stream search that found nothing would compare two empty lists and pass.
    QVERIFY(plain.size() >= 2); // a page and a font at least
    // Must come before the loop, which indexes both lists by the size of plain.
    QCOMPARE(cached.size(), plain.size());
    for (qsizetype i = 0; i < plain.size(); ++i) {
        QVERIFY2(cached[i] == plain[i], qPrintable(QStringLiteral("stream %1 differs").arg(i)));
    }
}

// Compares shortened text and wrapped heights. Both canvases share one painter, so only the cache
// differs between them.
void TstTextCache::measuresAsThePainterMeasures()
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(Dpi);
    QPainter painter(&writer);
    ProfileChart::TextCache cache;
    ProfileChart::Canvas plain(painter, ProfileChart::FontFamily(), Dpi);
    ProfileChart::Canvas cached(painter, ProfileChart::FontFamily(), Dpi, &cache);
    const QString long_ = QStringLiteral("Конформность-межличностная и конформность-правила вместе");
    // Millimetres, from a width far too narrow for the phrase upwards.
    for (const double width : {10.0, 30.0, 64.0, 200.0}) {
        for (int round = 0; round < 2; ++round) {
            // Round 0 is regular and round 1 bold at the same size and width, so a cached regular
            // measurement handed out for bold text would show up as a difference.
            plain.font(8.5, round == 1);
            cached.font(8.5, round == 1);
            QCOMPARE(cached.elided(long_, width), plain.elided(long_, width));
            QCOMPARE(cached.wrappedHeight(long_, width), plain.wrappedHeight(long_, width));
        }
    }
    painter.end();
}

// Fonts need an application object, which this macro's main() creates before the tests run.
QTEST_MAIN(TstTextCache)
#include "tst_textcache.moc"
