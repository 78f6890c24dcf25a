#pragma once

class QCoreApplication;

namespace Translations {

// Makes Chinese (China) the default locale and loads Qt's own Chinese
// translations (qtbase_zh_CN.qm from Qt's translations folder), so what Qt
// draws itself (file choosers with their dates, alert buttons, context menus
// of text fields) speaks the application's language. False when the file is
// not there (the package with Qt's translations is not installed): Qt's texts
// then stay English, and nothing else fails.
bool installQtChinese(QCoreApplication& application);

} // namespace Translations
