#pragma once
// The layout's Windows font families, mapped onto installed families with Cyrillic.
#include <QColor>
#include <QFont>
#include <QString>

namespace Fonts {

// Map "MS Sans Serif", "Arial", "Courier New", "Times New Roman" and "System" onto
// metric-compatible installed families. Call once, before any window is made.
void InstallSubstitutes();

// The toolkit's own texts (message boxes, menus, an edit field's first layout) in the design's
// face where the system has no face of its own for them (Linux), at the desktop's size; on
// Windows they stay in the system's. Call once, after InstallSubstitutes.
void UseDesignFaceForToolkitTexts();

// A font of `family` whose character height is `pixelHeight` pixels (a Windows height of -N).
QFont Make(const QString &family, int pixelHeight, bool bold = false);

inline const QColor Maroon{0x80, 0x00, 0x00};

} // namespace Fonts
