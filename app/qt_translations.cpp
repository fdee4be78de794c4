/*
 * Finds the Qt locale for an English language name and installs the matching qtbase translator on
 * the application, leaving Qt's texts alone for English or an unknown name.
 */
#include "app/qt_translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace drovask {

namespace {

// The language whose English name QLocale gives as languageName (in any letter case,
// as the language file's names are matched).
QLocale LocaleOfLanguage(const std::string& languageName) {
    const QString name = QString::fromStdString(languageName);
    for (int language = QLocale::AnyLanguage + 1; language <= QLocale::LastLanguage; ++language) {
        const auto value = static_cast<QLocale::Language>(language);
        if (QLocale::languageToString(value).compare(name, Qt::CaseInsensitive) == 0)
            return QLocale(value);
    }
    // An unknown name ends as the C locale, for which LoadQtTranslations returns early.
    return QLocale::c();
}

}  // namespace

void LoadQtTranslations(QApplication& application, const std::string& languageName) {
    const QLocale locale = LocaleOfLanguage(languageName);
    if (locale.language() == QLocale::C || locale.language() == QLocale::English)
        return;
    // The application owns the translator as its parent, so an installed one lives as long as it
    // does; one that fails to load is deleted at once.
    auto* translator = new QTranslator(&application);
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(translator);
    else
        delete translator;
}

}  // namespace drovask
