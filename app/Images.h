#pragma once
// The program's pictures, made from pixels built into the program: no picture file is decoded
// and no image plugin loaded to show them.
#include <QIcon>
#include <QPixmap>

namespace Images {

QPixmap Emblem();    // the program icon, 32 x 32, as the About box shows it
QIcon ProgramIcon(); // the same, as the window's icon, at 16, 24, 32, 48 and 64 px
QIcon EnterGlyph();  // the entry buttons' glyphs: normal and disabled, 18 x 18 each, drawn at other sizes
QIcon ExitGlyph();

} // namespace Images
