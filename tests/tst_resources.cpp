// The sounds, icon and glyphs the program carries inside itself.
#include <QFile>
#include <QImage>
#include <QSet>
#include <QtEndian>
#include <QtTest>
#include "resources/images/Pixels.h"

namespace {

// Checks the embedded sounds by walking their WAV chunks and the embedded pictures by looking at
// single pixels, then compares pixel arrays compiled into the code with the PNGs they stand for.
// readWav returns a default WavFormat, with pcm false, for a file that does not open or is not
// RIFF/WAVE, so the sound test then stops at its first check. The last test picks rows of the
// BuiltIns table by index, and pictureFile decides whether a row names an embedded resource or a
// file in the source tree.
struct WavFormat {
    int channels = 0, rate = 0, bits = 0;
    double seconds = 0;
    bool pcm = false;
};

WavFormat readWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = f.readAll();
    WavFormat w;
    if (!d.startsWith("RIFF") || d.mid(8, 4) != "WAVE")
        return w;
    int byteRate = 0;
    // Walks the chunks after the 12-byte RIFF header for as long as a whole 8-byte chunk header is
    // left. Chunks other than the two read here are stepped over by their size.
    for (qsizetype at = 12; at + 8 <= d.size();) {
        const QByteArray id = d.mid(at, 4);
        const auto size = qFromLittleEndian<quint32>(d.constData() + at + 4);
        const char *body = d.constData() + at + 8;
        if (id == "fmt ") {
            w.pcm = qFromLittleEndian<quint16>(body) == 1;
            w.channels = qFromLittleEndian<quint16>(body + 2);
            w.rate = int(qFromLittleEndian<quint32>(body + 4));
            byteRate = int(qFromLittleEndian<quint32>(body + 8));
            w.bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data" && byteRate > 0) {
            // The length is data bytes over bytes per second: 88200 bytes at 44100 a second give
            // 2.0. The fmt chunk has to come first, since without it byteRate is 0 and the length
            // stays 0.
            w.seconds = double(size) / byteRate;
        }
        // RIFF pads a chunk of odd size with one byte that the size leaves out: a size of 5 moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return w;
}

// Neighbouring channels may differ by up to 7, so (100, 107, 114) still counts as grey.
bool isGrey(QRgb p) { return qAbs(qRed(p) - qGreen(p)) < 8 && qAbs(qGreen(p) - qBlue(p)) < 8; }

} // namespace

// Qt Test calls the _data slot first and then the slot of the same name once for each row made
// there.
class TestResources : public QObject {
    Q_OBJECT
private slots:
    void sounds_data();
    void sounds();
    void icon();
    void glyphs_data();
    void glyphs();
    void builtInPixelsAreThePictures_data();
    void builtInPixelsAreThePictures();
};

void TestResources::sounds_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("bits");
    QTest::newRow("start") << ":/sounds/ID_start.wav" << 16;
    QTest::newRow("finish") << ":/sounds/ID_Finish.wav" << 8;
}

void TestResources::sounds()
{
    QFETCH(QString, resource);
    QFETCH(int, bits);
    const WavFormat w = readWav(resource);
    QVERIFY(w.pcm);
    QCOMPARE(w.channels, 1);
    QCOMPARE(w.rate, 22050);
    QCOMPARE(w.bits, bits);
    QVERIFY2(w.seconds > 1.5 && w.seconds < 2.5, qPrintable(QString::number(w.seconds)));
}

void TestResources::icon()
{
    const QImage icon(QStringLiteral(":/images/qorv.png"));
    QCOMPARE(icon.size(), QSize(32, 32));
    QVERIFY(icon.hasAlphaChannel());
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0); // round, on a clear ground
    QCOMPARE(qAlpha(icon.pixel(16, 16)), 255);
}

void TestResources::glyphs_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<bool>("green");
    QTest::newRow("enter: green") << ":/images/enter.png" << true;
    QTest::newRow("exit: red") << ":/images/exit.png" << false;
}

void TestResources::glyphs()
{
    QFETCH(QString, resource);
    QFETCH(bool, green);
    const QImage both = QImage(resource).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(both.size(), QSize(36, 18)); // normal and disabled, 18 x 18 each

    QSet<QRgb> colours;
    int normalOpaque = 0, disabledOpaque = 0, tinted = 0;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 36; ++x) {
            const QRgb p = both.pixel(x, y);
            // Inserted before the alpha check, so fully transparent pixels count towards the 16
            // colours too.
            colours.insert(p);
            if (qAlpha(p) == 0)
                continue;
            if (x < 18) {
                ++normalOpaque;
                // The wanted channel must lead the other by more than 40, which keeps greys and
                // faintly tinted pixels out of the count.
                if (green ? qGreen(p) > qRed(p) + 40 : qRed(p) > qGreen(p) + 40)
                    ++tinted;
            } else {
                ++disabledOpaque;
                QVERIFY2(isGrey(p), qPrintable(QStringLiteral("colour in the disabled image at %1,%2").arg(x).arg(y)));
            }
        }
    }
    QVERIFY(colours.size() <= 16);
    QVERIFY(normalOpaque > 40 && disabledOpaque > 40);
    QVERIFY(tinted > normalOpaque / 2);
    QCOMPARE(qAlpha(both.pixel(0, 0)), 0);  // a clear ground round both pictures
    QCOMPARE(qAlpha(both.pixel(18, 0)), 0);
}

namespace {

struct BuiltIn {
    const char *resource;
    const unsigned char *pixels;
    int width, height;
};

const BuiltIn BuiltIns[] = {
    {":/images/qorv.png", Pixels::Icon, Pixels::IconSize, Pixels::IconSize},
    {":/images/enter.png", Pixels::EnterGlyph, Pixels::GlyphWidth, Pixels::GlyphHeight},
    {":/images/exit.png", Pixels::ExitGlyph, Pixels::GlyphWidth, Pixels::GlyphHeight},
    // The window icon's other sizes, from the icon theme's pictures in the sources.
    {"resources/icons/qorv-16.png", Pixels::Icon16, 16, 16},
    {"resources/icons/qorv-24.png", Pixels::Icon24, 24, 24},
    {"resources/icons/qorv-48.png", Pixels::Icon48, 48, 48},
    {"resources/icons/qorv-64.png", Pixels::Icon64, 64, 64},
};

QString pictureFile(const char *name)
{
    const QString path = QString::fromLatin1(name);
    // With QORV_SOURCE_DIR unset the path begins at the root directory, the picture does not load
    // there, and the size check reports it.
    return path.startsWith(QLatin1Char(':')) ? path : qEnvironmentVariable("QORV_SOURCE_DIR") + QLatin1Char('/') + path;
}

} // namespace

void TestResources::builtInPixelsAreThePictures_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(BuiltIns)); ++i)
        QTest::newRow(BuiltIns[i].resource) << i;
}

void TestResources::builtInPixelsAreThePictures()
{
    // The program shows the pixels built into it; make-resources.sh makes them from the PNGs.
    QFETCH(int, index);
    const BuiltIn &b = BuiltIns[index];
    const QImage picture = QImage(pictureFile(b.resource)).convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(picture.size(), QSize(b.width, b.height));
    // QImage wraps the array without copying it. The stride is given as 4 bytes a pixel, and
    // RGBA8888 fixes the byte order in memory on any machine. Both images need the same format, or
    // the comparison below would fail on that alone.
    const QImage builtIn(b.pixels, b.width, b.height, qsizetype(b.width) * 4, QImage::Format_RGBA8888);
    QCOMPARE(builtIn, picture);
}

QTEST_APPLESS_MAIN(TestResources)
#include "tst_resources.moc"
