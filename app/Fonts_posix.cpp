#include "app/Fonts.h"

#include <QApplication>

namespace Fonts {

// The desktop's default face is one the windows never show: an edit field laid it out (a face
// loaded before the entry fields were ready, and kept), and message boxes and the system menu
// stood apart from the windows' face. The size stays the desktop's.
void UseDesignFaceForToolkitTexts()
{
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

} // namespace Fonts
