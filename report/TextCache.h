#pragma once
// Texts laid out once and drawn again from their glyphs. Most texts of a report recur in every
// report (headings, labels, item names, notes, common figures), and laying text out costs more
// than drawing it: shaping, glyph metrics, and the toolkit's font lock, which every thread that
// lays out text waits for. One cache per thread: it holds that thread's fonts.
#include <functional>
#include <memory>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace ProfileChart {

// A font of the drawing: its size in the device's points, bold, italic; the family is the
// canvas's.
struct FontSpec {
    double points = 0;
    bool bold = false;
    bool italic = false;
    bool operator==(const FontSpec &) const = default;
};

class TextCache {
public:
    TextCache();
    ~TextCache();
    TextCache(const TextCache &) = delete;
    TextCache &operator=(const TextCache &) = delete;

    // The family the reports are drawn in (FontFamily()), looked up once.
    const QString &family();

    // `setFont` gives the painter `font`; it is called only when a text has to be laid out.
    using SetFont = std::function<void()>;
    // Draws what p.drawText(box, flags, text) draws with the font set. False, with nothing
    // drawn, for flags or text it does not lay out itself: the caller draws it.
    bool draw(QPainter &p, const FontSpec &font, const SetFont &setFont, const QRectF &box, int flags,
              const QString &text);
    // p.fontMetrics().elidedText(text, Qt::ElideRight, width) with the font set.
    QString elided(QPainter &p, const FontSpec &font, const SetFont &setFont, const QString &text, int width);
    // p.boundingRect(box, flags, text).height() with the font set.
    qreal height(QPainter &p, const FontSpec &font, const SetFont &setFont, const QRectF &box, int flags,
                 const QString &text);

private:
    struct Store;
    std::unique_ptr<Store> d;
};

} // namespace ProfileChart
