#pragma once
// Qt's own texts in Russian: the edit fields' and memos' context menus, the standard buttons.
class QCoreApplication;

namespace Translations {

// Loads qtbase_ru.qm from Qt's translations folder (or a "translations" folder beside the
// program) into the application; false, with a warning on stderr, where it is not found.
bool InstallQtRussian(QCoreApplication &app);

} // namespace Translations
