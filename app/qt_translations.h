#pragma once
#include <string>

class QApplication;

namespace drovask {

// Loads Qt's own translations (standard buttons, file dialogs) of the language named
// in English ("German"), when they are installed; nothing happens otherwise.
void LoadQtTranslations(QApplication& application, const std::string& languageName);

}  // namespace drovask
