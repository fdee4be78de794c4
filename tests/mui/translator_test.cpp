// The dictionary: choosing the language, loading its section and looking texts up,
// on language files written to disk as a translator would write them.
#include "mui/translator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mui/dict.h"
#include "mui/program_dictionary.h"
#include "tests/support/temp_dir.h"
#include "text/translate.h"

namespace drovask {
namespace {

// Follows the dictionary from the choice of a language through the loading of its section to
// single lookups. The fixture writes one file with several languages, and Load sets fake locales
// and an error handler before it reads that file, so the machine's locale plays no part there.
// Loads within a test go into the same dictionary and errors pile up in m_errors, which lets a
// test see what a second load leaves of the first. The last test uses the program-wide dictionary
// instead, and has to remove it again for tests that follow.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Prefs maps a language to its section; French has an empty value and Klingon names a section that
// does not exist. English holds tstReady alone, so a lookup of tstTwoLines tells whether the
// German section was loaded. The entries from tstRef to tstPong refer to other keys, some of them
// in a circle.
const char kFile[] =
    "[Prefs]\r\n"
    "Default=English\r\n"
    "German=Deutsch\r\n"
    "French=\r\n"
    "Klingon=NoSuchSection\r\n"
    "[English]\r\n"
    "tstReady=Ready\r\n"
    "[Deutsch]\r\n"
    "tstReady=Bereit\r\n"
    "tstTwoLines=erste#13zweite\r\n"
    "tstRef=%tstReady%\r\n"
    "tstRefRef=%tstRef%\r\n"
    "tstMissingRef=%tstNowhere%\r\n"
    "tstSelf=%tstSelf%\r\n"
    "tstPing=%tstPong%\r\n"
    "tstPong=%tstPing%\r\n"
    "tstPercents=%%\r\n"
    "tstHalf=%50\r\n"
    "tstEmpty=\r\n"
    "Zeile#13Zwei=key with a break\r\n";

class Dictionary : public ::testing::Test {
  protected:
    Dictionary() { WriteFile(m_dir.File("drovask.lng"), kFile); }

    // A dictionary whose user speaks the language of locale.
    TDict& Load(const std::string& locale, TLangSelect select = lsUser) {
        TTranslator& translator = m_dict.Translator();
        // Takes a copy of locale, because the translator keeps the function after Load returns.
        translator.UserLocale = [locale] { return locale; };
        translator.SystemLocale = [] { return std::string("C"); };
        translator.SetLangSelectType(select);
        translator.OnLangError = [this](TTranslator&, TLangError error) {
            m_errors.push_back(error);
        };
        m_dict.LoadLanguage(m_dir.File("drovask.lng"), false);
        return m_dict;
    }

    testing::TempDir m_dir;
    TDict m_dict;
    std::vector<TLangError> m_errors;
};

TEST_F(Dictionary, WithoutAFileEveryTextIsItsDefault) {
    m_dict.Translator().OnLangError = [this](TTranslator&, TLangError error) {
        m_errors.push_back(error);
    };
    m_dict.LoadLanguage(m_dir.File("none.lng"), false);
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Ready");
    EXPECT_EQ(m_dict.TranslateText("lblStage", ""), "lblStage");
    EXPECT_EQ(m_dict.Language(), "");
    EXPECT_EQ(m_errors, std::vector<TLangError>{leFileError});
}

TEST_F(Dictionary, TheUsersLanguageSection) {
    Load("de_DE.UTF-8");
    EXPECT_EQ(m_dict.Language(), "German");
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Bereit");
    EXPECT_EQ(m_dict.TranslateText("  TSTREADY ", "Ready"), "Bereit");
    EXPECT_EQ(m_dict.TranslateText("tstNA", "n/a"), "n/a");
    EXPECT_EQ(m_dict.TranslateText("tstNA", ""), "tstNA");
    // An entry with an empty value is a translation, so the default is not used.
    EXPECT_EQ(m_dict.TranslateText("tstEmpty", "x"), "");
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(Dictionary, LanguagesWithoutTheirOwnSectionGetTheDefault) {
    for (const char* locale : {"it_IT.UTF-8", "fr_FR.UTF-8"}) {  // none, and an empty value
        Load(locale);
        // Of the sections in the file only the German one has this key, so getting the default
        // back shows that it was not loaded.
        EXPECT_EQ(m_dict.TranslateText("tstTwoLines", "-"), "-") << locale;
        EXPECT_EQ(m_dict.TranslateText("tstReady", "x"), "Ready") << locale;
    }
    // The name of the language found stays, even though the texts come from the default section.
    EXPECT_EQ(m_dict.Language(), "French");
}

TEST_F(Dictionary, ManualChoiceAsksForTheDefault) {
    std::vector<std::string> asked;
    m_dict.Translator().OnLangSelect = [&](TTranslator&, std::string& language) {
        asked.push_back(language);
    };
    Load("de_DE.UTF-8", lsManual);
    // The handler is offered Default and may put another name in; left alone, it leads to the
    // Default entry, and the German user locale has no effect.
    EXPECT_EQ(asked, std::vector<std::string>{"Default"});
    EXPECT_EQ(m_dict.Language(), "Default");
    EXPECT_EQ(m_dict.TranslateText("tstReady", "x"), "Ready");
}

TEST_F(Dictionary, ValuesAndReferences) {
    Load("de_AT");
    struct Case {
        const char* key;
        const char* defaultText;
        std::string expected;
    };
    // A value of the form %key% is followed from key to key: tstRefRef leads to tstRef, then
    // tstReady, then Bereit. If the chain ends at a missing key or comes back to itself, as
    // tstPing and tstPong do, the default counts. %% and %50 are no references and stay as they
    // are. #13 is decoded in keys as well, hence the CR in the lookup.
    const Case cases[] = {
        {"tstTwoLines", "", "erste\rzweite"},
        {"tstRef", "", "Bereit"},
        {"tstRefRef", "", "Bereit"},
        {"tstMissingRef", "first default", "first default"},
        {"tstSelf", "loop default", "loop default"},
        {"tstPing", "cycle default", "cycle default"},
        {"tstPercents", "", "%%"},
        {"tstHalf", "", "%50"},
        {"Zeile\rZwei", "", "key with a break"},
        {"", "empty key", "empty key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_dict.TranslateText(c.key, c.defaultText), c.expected) << c.key;
    EXPECT_FALSE(m_dict.Translator().Find("tstSelf").has_value());
    EXPECT_FALSE(m_dict.Translator().Find("").has_value());
}

TEST_F(Dictionary, UnknownTextsCanBeReplaced) {
    Load("de_DE");
    std::vector<std::string> unknown;
    m_dict.Translator().OnUnknownText = [&](const TTranslator&, std::string& text) {
        unknown.push_back(text);
        text = "[" + text + "]";
    };
    EXPECT_EQ(m_dict.TranslateText("tstNA", "n/a"), "[n/a]");
    // An unresolved reference counts as unknown too; the handler gets the default, not the raw
    // value.
    EXPECT_EQ(m_dict.TranslateText("tstMissingRef", "d"), "[d]");
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Bereit");
    EXPECT_EQ(unknown, (std::vector<std::string>{"n/a", "d"}));
}

TEST_F(Dictionary, FailedLoadsKeepWhatWasLoaded) {
    Load("de_DE");
    // Prefs here has neither a Russian entry nor a Default, so the load below ends in
    // leDefaultError.
    WriteFile(m_dir.File("nodefault.lng"), "[Prefs]\rGerman=\r[Deutsch]\rtstReady=Anders\r");
    m_dict.Translator().UserLocale = [] { return std::string("ru_RU"); };
    m_dict.LoadLanguage(m_dir.File("nodefault.lng"), false);
    EXPECT_EQ(m_dict.Language(), "Russian");  // found, but no section for it
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Bereit");

    m_dict.LoadLanguage(m_dir.File("gone.lng"), false);
    EXPECT_EQ(m_dict.Language(), "Russian");
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Bereit");
    EXPECT_EQ(m_errors, (std::vector<TLangError>{leDefaultError, leFileError}));

    // A section that Prefs names but the file lacks: nothing is translated any more.
    m_dict.Translator().UserLocale = [] { return std::string("tlh"); };
    m_dict.Translator().OnLangSelect = [](TTranslator&, std::string& language) {
        language = "Klingon";
    };
    m_dict.LoadLanguage(m_dir.File("drovask.lng"), false);
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Ready");
}

TEST_F(Dictionary, RelativeNamesAreFoundBesideTheProgramFirst) {
    testing::TempDir program;
    const std::string share = program.File("share");
    std::filesystem::create_directories(share);
    WriteFile(share + "/drovask.lng", "[Prefs]\rDefault=A\r[A]\rtstReady=from share\r");
    // The order given here is the order of the search. At first only share holds the file; once
    // one lies beside the program, that one wins.
    m_dict.Translator().SearchFolders = {program.Path(), share};
    m_dict.Translator().SetLangSelectType(lsManual);
    m_dict.LoadLanguage("drovask.lng", false);
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "from share");

    WriteFile(program.File("drovask.lng"), "[Prefs]\rDefault=A\r[A]\rtstReady=beside\r");
    m_dict.LoadLanguage("drovask.lng", false);
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "beside");
}

// A language file that lies in the folder the program was started from is never read: it
// would change what the program says (and its questions) from wherever it is started.
TEST_F(Dictionary, ARelativeNameIsNeverLookedForInTheCurrentFolder) {
    testing::TempDir program;
    testing::TempDir current;
    WriteFile(current.File("drovask.lng"), "[Prefs]\rDefault=A\r[A]\rtstReady=planted\r");
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back at the end, before other
    // tests run.
    std::filesystem::current_path(current.Path());
    m_dict.Translator().SearchFolders = {program.Path()};
    m_dict.Translator().SetLangSelectType(lsManual);
    m_dict.LoadLanguage("drovask.lng", true);
    EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), "Ready");
    std::filesystem::current_path(before);
}

TEST(ProgramFolders, BesideTheProgramThenItsShareFolder) {
    const std::vector<std::string> folders = ProgramDataFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folders[0]) / "mui_dictionary_test"));
    // For /opt/x/bin this is /opt/x/share/drovask. It relies on folders[0] having no slash at its
    // end, since parent_path would then only drop the slash.
    EXPECT_EQ(std::filesystem::path(folders[1]),
              (std::filesystem::path(folders[0]).parent_path() / "share" / "drovask"));
}

// Older 8-bit files name their code page by the font's character set.
TEST_F(Dictionary, LegacyFilesAreDecodedByTheirCharset) {
    struct Case {
        const char* section;
        std::string bytes;  // the value in the section's code page
        std::string utf8;
    };
    // Each value is given in its old code page and again in UTF-8: the first Russian byte, C3,
    // becomes D0 93. The charset entry picks the page, and without one the French value is read as
    // Windows-1252.
    const Case cases[] = {
        // "Готово" in Windows-1251
        {"[Russian]\rfMain.font.charset=204\r", "\xC3\xEE\xF2\xEE\xE2\xEE",
         "\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE"},
        // "Gotów" in Windows-1250
        {"[Polish]\rfMain.font.charset=238\r", "Got\xF3w", "Got\xC3\xB3w"},
        // "Prêt" in Windows-1252 (no charset entry)
        {"[French]\r", "Pr\xEAt", "Pr\xC3\xAAt"},
    };
    for (const Case& c : cases) {
        // The section's name is cut out between the brackets, so the first round writes
        // Default=Russian. The section text ends with its own CR, which puts tstReady into the
        // same section.
        WriteFile(m_dir.File("old.lng"),
                  "[Prefs]\rDefault=" + std::string(c.section + 1, std::strchr(c.section, ']')) +
                      "\r" + c.section + "tstReady=" + c.bytes + "\r");
        m_dict.Translator().SetLangSelectType(lsManual);
        m_dict.LoadLanguage(m_dir.File("old.lng"), false);
        EXPECT_EQ(m_dict.TranslateText("tstReady", "Ready"), c.utf8) << c.section;
    }
}

TEST(ProgramDictionary, SwitchNamesTheLanguageAndEveryThreadSeesIt) {
    testing::TempDir dir;
    WriteFile(dir.File("drovask.lng"), kFile);
    // Fixes the locale, so that the empty name further down leads to English on every machine. It
    // stands before the threads start, because setenv must not run while another thread reads the
    // environment.
    setenv("LC_ALL", "C", 1);
    InstallProgramDictionary("German", dir.File("drovask.lng"));
    EXPECT_EQ(ProgramDictionary()->Language(), "German");
    // Sized before the threads start, so that it does not move while they run. Each thread writes
    // only its own slot, whose index it holds as a copy because the loop variable goes on
    // changing.
    std::vector<std::string> seen(4);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < seen.size(); ++i)
        workers.emplace_back([&seen, i] {
            for (int n = 0; n < 200; ++n)
                seen[i] = Translate("tstReady", "Ready") + Translate("tstNA", "n/a");
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(seen, std::vector<std::string>(4, "Bereitn/a"));

    InstallProgramDictionary("Swahili", dir.File("drovask.lng"));  // not in Prefs
    EXPECT_EQ(Translate("tstReady", "x"), "Ready");
    InstallProgramDictionary("", dir.File("drovask.lng"));  // the locale's: C is English
    EXPECT_EQ(ProgramDictionary()->Language(), "English");

    RemoveProgramDictionary();
    unsetenv("LC_ALL");
    EXPECT_EQ(ProgramDictionary(), nullptr);
    EXPECT_EQ(Translate("tstReady", "Ready"), "Ready");
}

}  // namespace
}  // namespace drovask
