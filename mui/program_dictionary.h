#pragma once
// The one dictionary of the program, shared by the window and the console: loaded once
// at start from "drovask.lng" (beside the program, else in ../share/drovask/), and the
// lookup behind every Translate from then on, on every thread.
#include <memory>
#include <string>

#include "mui/dict.h"

namespace drovask {

inline constexpr char kLanguageFileName[] = "drovask.lng";
inline constexpr char kLanguageFileVariable[] = "DROVASK_LANGUAGE_FILE";

// The language file to read: the one DROVASK_LANGUAGE_FILE names (an empty file such as
// /dev/null keeps the built-in English texts), else kLanguageFileName.
std::string LanguageFileName();

// Loads fileName (errors ignored: the built-in texts stay) and installs it. A non-empty
// languageName (the /LANG switch) replaces the language the user's settings name.
std::shared_ptr<const TDict> InstallProgramDictionary(
    const std::string& languageName, const std::string& fileName = LanguageFileName());

// The installed dictionary; empty before InstallProgramDictionary.
std::shared_ptr<const TDict> ProgramDictionary();

// Back to the built-in texts.
void RemoveProgramDictionary();

}  // namespace drovask
