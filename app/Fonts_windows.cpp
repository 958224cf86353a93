#include "app/Fonts.h"

namespace Fonts {

// Message boxes and menus keep the system's own face, as every program's do.
void UseDesignFaceForToolkitTexts() {}

} // namespace Fonts
