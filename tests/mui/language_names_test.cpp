/*
 * Checks the steps that find the user's language: turning a locale into an English language name,
 * choosing the locale from the environment, and reading it from a settings file. The environment
 * is shared by the whole process, so the test that changes it runs in a fixture that saves and
 * restores the three variables. The settings files are temporary ones, so the machine's own
 * settings play no part.
 */
#include "mui/language_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

TEST(LanguageNames, LocalesByEnglishName) {
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "German"},  {"fr_CA", "French"},    {"pt_BR.UTF-8", "Portuguese"},
        {"zh_CN.UTF-8", "Chinese"}, {"uk_UA", "Ukrainian"}, {"sr_RS@latin", "Serbian"},
        {"ru", "Russian"},          {"C", "English"},       {"POSIX", "English"},
        {"C.UTF-8", "English"},     {"xx_YY.UTF-8", ""},    {"", ""},
    };
    for (const auto& [locale, name] : cases)
        EXPECT_EQ(EnglishLanguageName(locale), name) << locale;
}

class LocaleVariables : public ::testing::Test {
  protected:
    void SetUp() override {
        // Variables that are not set get no entry, so TearDown leaves them unset instead of
        // setting them to an empty string.
        for (const char* name : kNames)
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
    }
    void TearDown() override {
        for (const char* name : kNames)
            unsetenv(name);
        for (const auto& [name, value] : m_saved)
            setenv(name.c_str(), value.c_str(), 1);
    }
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(LocaleVariables, FirstSetOfLcAllLcMessagesLang) {
    setenv("LANG", "de_DE.UTF-8", 1);
    // Set but empty counts as unset, so LANG decides.
    setenv("LC_MESSAGES", "", 1);
    unsetenv("LC_ALL");
    EXPECT_EQ(UserMessagesLocale(), "de_DE.UTF-8");
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    EXPECT_EQ(UserMessagesLocale(), "fr_FR.UTF-8");
    setenv("LC_ALL", "pl_PL.UTF-8", 1);
    EXPECT_EQ(UserMessagesLocale(), "pl_PL.UTF-8");
    for (const char* name : kNames)
        unsetenv(name);
    EXPECT_EQ(UserMessagesLocale(), "");
}

TEST(SystemLocale, FromTheSettingsFile) {
    testing::TempDir dir;
    std::ofstream(dir.File("locale")) << "# set by the installer\nLANG=\"es_ES.UTF-8\"\n"
                                      << "LC_MESSAGES='it_IT.UTF-8'\nLC_TIME=en_GB.UTF-8\n";
    // LC_MESSAGES wins although LANG comes first in the file, and either kind of quote is removed.
    EXPECT_EQ(SystemMessagesLocale(dir.File("locale")), "it_IT.UTF-8");
    std::ofstream(dir.File("plain")) << "LANG=es_ES.UTF-8\n";
    EXPECT_EQ(SystemMessagesLocale(dir.File("plain")), "es_ES.UTF-8");
    EXPECT_EQ(SystemMessagesLocale(dir.File("missing")), "C");
}

}  // namespace
}  // namespace drovask
