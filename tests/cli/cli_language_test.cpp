// The console in the user's language: the shipped drovask.lng beside a copy of the
// program, or in share/drovask/ as in an installation, chosen by the locale or by /LANG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::ProcessResult;

// The program as installed: bin/drovask-cli with share/drovask/drovask.lng, or with the
// language file beside the program.
class InstalledCopy {
  public:
    explicit InstalledCopy(bool besideTheProgram) {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir.File("bin"));
        fs::copy_file(DROVASK_CLI_PATH, Program());
        const std::string data = besideTheProgram ? m_dir.File("bin") : m_dir.File("share/drovask");
        fs::create_directories(data);
        fs::copy_file(DROVASK_SOURCE_DIR "/drovask.lng", data + "/drovask.lng");
        testing::CreateFile(m_dir.File("disk.img"), 1048576, 0, true);
    }
    std::string Program() const { return m_dir.File("bin/drovask-cli"); }

    // One pass of the read stability test on a small disk image file.
    ProcessResult ReadTest(std::vector<std::string> arguments,
                           const std::vector<std::string>& environment) const {
        arguments.insert(arguments.begin(),
                         {Program(), "/ACCESS=2", "/ACTION=0", "/START=" + m_dir.File("disk.img")});
        // The suite names an empty language file; these tests read the one installed.
        std::vector<std::string> withFile = {"DROVASK_LANGUAGE_FILE="};
        withFile.insert(withFile.end(), environment.begin(), environment.end());
        return testing::RunProgram(arguments, {}, withFile);
    }

  private:
    testing::TempDir m_dir;
};

TEST(CliLanguage, LogLinesFollowTheLocaleAndTheSwitch) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        const char* expected;
    };
    const Case cases[] = {
        {{},
         {"LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.UTF-8"},
         "Test abgeschlossen, insgesamt 0 Fehler gefunden."},
        {{},
         {"LC_ALL=", "LC_MESSAGES=fr_FR.UTF-8", "LANG=de_DE.UTF-8"},
         "Test terminé, 0 erreurs trouvées au total."},
        {{"/LANG=Russian"}, {"LC_ALL=fr_FR.UTF-8"}, "Тест завершён, всего найдено ошибок: 0."},
        {{"/LANG=Klingon"}, {"LC_ALL=de_DE.UTF-8"}, "Test completed, 0 errors found in total."},
        {{}, {"LC_ALL=C.UTF-8"}, "Test completed, 0 errors found in total."},
    };
    const InstalledCopy installed(false);
    for (const Case& c : cases) {
        const ProcessResult result = installed.ReadTest(c.arguments, c.environment);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.expected << "\n"
                                                                     << result.output;
    }
}

TEST(CliLanguage, FileBesideTheProgramIsFoundToo) {
    const ProcessResult result = InstalledCopy(true).ReadTest({"/LANG=Polish"}, {});
    EXPECT_NE(result.output.find("Test zakończony, łącznie znalezione błędy: 0."),
              std::string::npos)
        << result.output;
}

// The console as built, with the drovask.lng that the build puts beside it, and the
// variable that names another file: the shipped file with LF line ends as a Linux editor
// saves it, or an empty one for the built-in texts.
TEST(CliLanguage, TheConsoleInTheBuildTreeReadsTheFileBesideItOrTheOneNamed) {
    testing::TempDir dir;
    testing::CreateFile(dir.File("disk.img"), 1048576, 0, true);
    std::ifstream shipped(DROVASK_SOURCE_DIR "/drovask.lng", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()};
    std::erase(text, '\r');
    std::ofstream(dir.File("lf.lng"), std::ios::binary) << text;
    struct Case {
        std::vector<std::string> environment;
        const char* expected;
    };
    const Case cases[] = {
        {{"DROVASK_LANGUAGE_FILE="}, "Test abgeschlossen, insgesamt 0 Fehler gefunden."},
        {{"DROVASK_LANGUAGE_FILE=" + dir.File("lf.lng")},
         "Test abgeschlossen, insgesamt 0 Fehler gefunden."},
        {{"DROVASK_LANGUAGE_FILE=/dev/null"}, "Test completed, total 0 errors found."},
    };
    for (const Case& c : cases) {
        const ProcessResult result =
            testing::RunProgram({DROVASK_CLI_PATH, "/LANG=German", "/ACCESS=2", "/ACTION=0",
                                 "/START=" + dir.File("disk.img")},
                                {}, c.environment);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.expected << "\n"
                                                                     << result.output;
    }
}

}  // namespace
}  // namespace drovask
