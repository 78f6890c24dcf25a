#pragma once

class QCoreApplication;

namespace Translations {

// Loads Qt's own Chinese translations (qtbase_zh_CN.qm from Qt's translations
// folder), so the buttons and labels Qt draws itself (file choosers, alert
// buttons, context menus of text fields) speak the application's language.
// False when the file is not there (the package with Qt's translations is not
// installed); Qt's texts then stay English.
bool installQtChinese(QCoreApplication& application);

} // namespace Translations
