#include "report/TextCache.h"

#include <cmath>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QTextLayout>
#include "report/ProfileChart.h"

namespace ProfileChart {

namespace {

// Enough for every text the reports share, bounded whatever the run: a full cache starts again.
constexpr qsizetype MaxEntries = 6000;

// The flags laid out here: alignment and word wrap, as the reports use them.
constexpr int Handled = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom
        | Qt::AlignVCenter | Qt::TextWordWrap;

struct Key {
    QString text;
    qreal width;
    qreal height;
    int flags;
    FontSpec font;
    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.width, k.height, k.flags, k.font.points, k.font.bold, k.font.italic);
}

// One line: its advance (for centring and right alignment) and its glyphs, placed as in the
// layout (the line's own position included).
struct Line {
    qreal advance = 0;
    QList<QGlyphRun> runs;
};

// A text laid out in a box of one size, as QPainter::drawText lays it out (qt_format_text):
// lines at whole device units, the width and height of the whole, no more lines than the box
// shows.
struct Layout {
    qreal width = 0;
    qreal height = 0;
    bool print = true;
    QList<Line> lines;
};

// Text that reads left to right whatever the painter's direction, with no tab and no length
// variants: what drawText does with the rest (right-to-left runs, tab stops) is left to it.
bool laysOut(const QPainter &p, int flags, const QString &text)
{
    if ((flags & ~Handled) || p.layoutDirection() == Qt::RightToLeft)
        return false;
    for (const QChar c : text) {
        if (c == u'\t' || c == u'\x9c' || c.isSurrogate())
            return false;
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDF:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

// drawText's own change of the text: CR is a space, LF starts a line.
QString prepared(const QString &s)
{
    QString text = s;
    for (QChar &c : text) {
        if (c == u'\r')
            c = u' ';
        else if (c == u'\n')
            c = QChar::LineSeparator;
    }
    return text;
}

Layout layOut(const QFont &font, Qt::LayoutDirection direction, const QRectF &box, int flags, const QString &s)
{
    Layout l;
    const QFontMetricsF fm(font);
    const QString text = prepared(s);
    if (text.isEmpty()) {
        l.height = fm.height();
        l.print = false;
        return l;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const qreal lineWidth = (flags & Qt::TextWordWrap) ? qMax<qreal>(0, box.width()) : 0x01000000;
    const qreal leading = fm.leading();
    qreal height = -leading;
    qreal width = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        height += leading;
        height = std::ceil(height); // lines on whole device units
        line.setPosition(QPointF(0., height));
        height += line.ascent() + line.descent();
        width = qMax(width, line.naturalTextWidth());
        if (height >= box.height())
            break; // the box shows no more
    }
    layout.endLayout();
    l.width = width;
    l.height = height;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        l.lines.append({line.horizontalAdvance(), line.glyphRuns()});
    }
    return l;
}

// drawText places a line's glyphs from its origin cut to the toolkit's 1/64 units first
// (QFixed::fromReal truncates), then adds their offsets: the same here, to the last unit.
qreal inFixedUnits(qreal v)
{
    return qreal(int(v * 64.0)) / 64.0;
}

// The glyphs where drawText puts them, clipped to the box where the text goes beyond it.
void drawLayout(QPainter &p, const Layout &l, const QRectF &box, int flags)
{
    if (!l.print)
        return;
    qreal yoff = 0;
    qreal xoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = box.height() - l.height;
    else if (flags & Qt::AlignVCenter)
        yoff = (box.height() - l.height) / 2;
    if (flags & Qt::AlignRight)
        xoff = box.width() - l.width;
    else if (flags & Qt::AlignHCenter)
        xoff = (box.width() - l.width) / 2;
    const QRectF bounds(box.x() + xoff, box.y() + yoff, l.width, l.height);
    const bool clip = !box.contains(bounds);
    if (clip) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
    }
    for (const Line &line : l.lines) {
        qreal lineX = 0;
        if (flags & Qt::AlignRight)
            lineX = box.width() - line.advance;
        else if (flags & Qt::AlignHCenter)
            lineX = (box.width() - line.advance) / 2;
        const QPointF origin(inFixedUnits(box.x() + lineX), inFixedUnits(box.y() + yoff));
        for (const QGlyphRun &run : line.runs)
            p.drawGlyphRun(origin, run);
    }
    if (clip)
        p.restore();
}

template<typename Value>
void makeRoom(QHash<Key, Value> &hash)
{
    if (hash.size() >= MaxEntries)
        hash.clear();
}

} // namespace

struct TextCache::Store {
    QString family;
    QHash<Key, Layout> layouts;
    QHash<Key, QString> elided;
    QHash<Key, qreal> heights;
};

TextCache::TextCache() : d(std::make_unique<Store>()) {}

TextCache::~TextCache() = default;

const QString &TextCache::family()
{
    if (d->family.isEmpty())
        d->family = FontFamily();
    return d->family;
}

bool TextCache::draw(QPainter &p, const FontSpec &font, const SetFont &setFont, const QRectF &box, int flags,
                     const QString &text)
{
    if (!laysOut(p, flags, text))
        return false;
    const Key key{text, box.width(), box.height(), flags, font};
    auto it = d->layouts.constFind(key);
    if (it == d->layouts.cend()) {
        setFont();
        makeRoom(d->layouts);
        it = d->layouts.insert(key, layOut(p.font(), p.layoutDirection(), box, flags, text));
    }
    drawLayout(p, *it, box, flags);
    return true;
}

QString TextCache::elided(QPainter &p, const FontSpec &font, const SetFont &setFont, const QString &text, int width)
{
    const Key key{text, qreal(width), 0, 0, font};
    auto it = d->elided.constFind(key);
    if (it == d->elided.cend()) {
        setFont();
        makeRoom(d->elided);
        it = d->elided.insert(key, p.fontMetrics().elidedText(text, Qt::ElideRight, width));
    }
    return *it;
}

qreal TextCache::height(QPainter &p, const FontSpec &font, const SetFont &setFont, const QRectF &box, int flags,
                        const QString &text)
{
    const Key key{text, box.width(), box.height(), flags, font};
    auto it = d->heights.constFind(key);
    if (it == d->heights.cend()) {
        setFont();
        makeRoom(d->heights);
        it = d->heights.insert(key, p.boundingRect(box, flags, text).height());
    }
    return *it;
}

} // namespace ProfileChart
