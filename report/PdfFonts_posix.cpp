#include "report/PdfFonts.h"

namespace PdfFonts {

// fontconfig knows the system's fonts.
void PrepareDatabase() {}
void AddOwn() {}

} // namespace PdfFonts
