#pragma once
// The language of a locale by its English name, the name that the "Prefs" section of
// a language file lists ("German", "French", "Russian").
#include <string>

namespace drovask {

// "de_DE.UTF-8" -> "German"; "C" and "POSIX" -> "English"; empty when unknown.
std::string EnglishLanguageName(const std::string& locale);

// The locale that messages follow for this user: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty; empty when none is.
std::string UserMessagesLocale();

// The system's locale from its settings file (the same variables, in the same order);
// "C", the C library's default, when the file names none.
std::string SystemMessagesLocale(const std::string& settingsFile = "/etc/default/locale");

}  // namespace drovask
