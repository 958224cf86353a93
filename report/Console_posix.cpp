#include "report/Console.h"

namespace Console {
void PrepareForUtf8() {} // terminals here take UTF-8 as it comes
}
