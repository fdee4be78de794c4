// The shipped drovask.lng against the key list that the code itself gives: every
// language has every key, and every translation keeps the placeholders of its default.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/lang_keys.h"
#include "mui/dict.h"
#include "mui/mem_ini.h"

namespace drovask {
namespace {

// Loads the shipped file once for each language and holds it against the keys and default texts
// that the program lists itself. ListedKeys turns the printed list back into pairs of key and
// text, and Placeholders reduces a text to its format directives, so that a translation fits when
// both texts give the same sequence. The first two tests check these helpers, on which the
// comparison rests. The build has to define DROVASK_SOURCE_DIR as a string literal, because it is
// joined to the file name at compile time.
const std::string kShippedFile = DROVASK_SOURCE_DIR "/drovask.lng";

// Returns the first position from at on that holds no digit, which is at itself when no digit
// stands there; the caller uses that to see whether there were digits. The cast is needed because
// isdigit is undefined for negative values, which bytes of UTF-8 letters can give as char.
std::size_t SkipDigits(const std::string& text, std::size_t at) {
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// The format directives of a text, in order, as the safe formatting reads them: "%",
// an optional index "n:", an optional "-", a width, an optional ".precision" and the
// type letter; "%%" is none.
std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t start = text.find('%'); start != std::string::npos;
         start = text.find('%', start)) {
        std::size_t end = start + 1;
        if (end < text.size() && text[end] == '%') {
            // Steps over both signs, or the second would start a directive of its own.
            start = end + 1;
            continue;
        }
        // Digits are an index only if a colon follows. Otherwise end stays behind the percent sign
        // and the same digits are read again as the width: %1:8d has index 1 and width 8, %8d only
        // a width.
        const std::size_t index = SkipDigits(text, end);
        if (index > end && index < text.size() && text[index] == ':')
            end = index + 1;
        if (end < text.size() && text[end] == '-')
            ++end;
        end = SkipDigits(text, end);
        if (end + 1 < text.size() && text[end] == '.' &&
            std::isdigit(static_cast<unsigned char>(text[end + 1])))
            end = SkipDigits(text, end + 1);
        // Takes one letter at most, so %.8xh gives %.8x and leaves the h. A percent sign with
        // nothing usable after it is recorded as a plain %, so the translation must have it as
        // well.
        if (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])))
            ++end;
        found.push_back(text.substr(start, end - start));
        start = end;
    }
    return found;
}

struct TKeyText {
    std::string key;
    std::string text;
};

// The "[English]" section that drovask-cli --lang-keys prints, read back.
std::vector<TKeyText> ListedKeys() {
    TMemIni listed;
    std::string text = LanguageKeysText();
    for (char& c : text)
        if (c == '\n')
            c = '\r';
    listed.SetText(text);
    std::vector<TKeyText> keys;
    for (const std::string& line : listed.SectionLines("English")) {
        const std::string key = line.substr(0, line.find('='));
        // Read through ReadString and not cut from the line, because the lookup takes off the
        // quotes that protect outer blanks, as a text like " Access type " needs.
        std::string value = listed.ReadString("English", key, "");
        // Each #13 shrinks to one CR, three characters to one, so the text gets shorter every
        // round and the loop ends.
        for (std::size_t at; (at = value.find("#13")) != std::string::npos;)
            value.replace(at, 3, 1, '\r');
        keys.push_back({key, value});
    }
    return keys;
}

TEST(Placeholders, ChangesInKindNumberOrOrderShow) {
    const std::string original = "Error at range [%.8xh..%.8xh]: %d of %s, 100%%";
    EXPECT_EQ(Placeholders(original), (std::vector<std::string>{"%.8x", "%.8x", "%d", "%s"}));
    // In turn: order swapped, precision lost, one directive too few, one too many, and a different
    // type letter.
    for (const char* broken : {"Fehler [%.8xh..%.8xh]: %s von %d", "Fehler [%xh..%.8xh]: %d von %s",
                               "Fehler [%.8xh]: %d von %s", "Fehler [%.8xh..%.8xh]: %d von %s %s",
                               "Fehler [%.8xh..%.8xh]: %n von %s"})
        EXPECT_NE(Placeholders(broken), Placeholders(original)) << broken;
}

TEST(KeyList, HoldsTheMessagesAndTheWindowAndReadsBackAsTheDefaults) {
    const std::vector<TKeyText> keys = ListedKeys();
    // Compares in capitals, because the reader stores key names that way.
    const auto text = [&](const std::string& key) {
        for (const TKeyText& entry : keys)
            if (UpperAscii(entry.key) == UpperAscii(key))
                return entry.text;
        return std::string("<missing>");
    };
    EXPECT_EQ(text("tstReady"), "Ready");
    const std::string question = text("tstDataWillDestroyed");
    EXPECT_EQ(question.substr(0, question.find('\r')),
              "All data on the target device will be DESTROYED during this test!");
    EXPECT_NE(question.find("\r\rAre you really want"), std::string::npos);
    EXPECT_EQ(text("tstFileOrDeviceError"), "File or device error: %s");  // run/
    EXPECT_EQ(text("tstImgSizeMismatch"), "Image size mismatch.");        // images/
    EXPECT_EQ(text("tstNoLabel"), "<NO LABEL>");                          // discovery/
#ifdef DROVASK_WITH_WINDOW
    EXPECT_EQ(text("btnStart"), "Start!");
    EXPECT_EQ(text("gbAccessType"), " Access type ");
    EXPECT_EQ(text("cbPattern[19]"), "7F");
    EXPECT_EQ(text("odImage.filter"), "Images (*.img)|Compressed images (*.zim)|All files (*)");
    EXPECT_EQ(text("rbTempFile.hint").substr(0, 10), "Write/read");
    EXPECT_EQ(text("lblCapUntouched"), "Untouched");
    EXPECT_EQ(text("fMain"), "<missing>");  // the program's name and version
#endif
}

TEST(ShippedLanguageFile, EveryLanguageHasEveryKeyWithItsPlaceholders) {
    TMemIni file;
    file.LoadFromFile(kShippedFile);
    const std::vector<TKeyText> keys = ListedKeys();
    // With an empty key list the loop below would pass without checking anything.
    ASSERT_GT(keys.size(), 40u);
    const std::vector<std::string> languages = {"English",   "German",     "French", "Spanish",
                                                "Italian",   "Portuguese", "Polish", "Russian",
                                                "Ukrainian", "Chinese"};
    EXPECT_EQ(file.SectionLines("Prefs").size(), languages.size() + 1);  // and Default
    for (const std::string& language : languages) {
        // A new dictionary for each language: a failed load keeps the earlier texts, which would
        // then be checked under the wrong name.
        TDict dict;
        dict.Translator().SetLangSelectType(lsManual);
        // Puts the language in place of the Default that manual choice proposes; it has to be set
        // before the load, which calls it.
        dict.Translator().OnLangSelect = [&](TTranslator&, std::string& name) { name = language; };
        dict.LoadLanguage(kShippedFile, false);
        const std::string section = file.ReadString("Prefs", language, "");
        ASSERT_FALSE(file.SectionLines(section).empty()) << language << ": no section";
#ifdef DROVASK_WITH_WINDOW
        // Without the window its keys are not listed, so only the other direction holds.
        EXPECT_EQ(file.SectionLines(section).size(), keys.size())
            << language << ": keys that the program does not look up";
#endif
        for (const TKeyText& entry : keys) {
            // Find and not TranslateText, which would hand back a default and hide the missing
            // key.
            const auto translated = dict.Translator().Find(entry.key);
            ASSERT_TRUE(translated.has_value()) << language << " lacks " << entry.key;
            EXPECT_FALSE(translated->empty() && !entry.text.empty())
                << language << " " << entry.key;
            EXPECT_EQ(Placeholders(*translated), Placeholders(entry.text))
                << language << " " << entry.key << ": " << *translated;
        }
    }
}

// The closing line puts the language's "n/a" before its own full stop: an "n/a" that ends
// in a full stop ("k. A.") must not make two of them. And the loop device's backing file is
// no backup file.
TEST(ShippedLanguageFile, TheClosingLineAndTheTargetLineReadRight) {
    const std::vector<std::string> languages = {"English",   "German",     "French", "Spanish",
                                                "Italian",   "Portuguese", "Polish", "Russian",
                                                "Ukrainian", "Chinese"};
    for (const std::string& language : languages) {
        TDict dict;
        dict.Translator().SetLangSelectType(lsManual);
        dict.Translator().OnLangSelect = [&](TTranslator&, std::string& name) { name = language; };
        dict.LoadLanguage(kShippedFile, false);
        const auto text = [&](const std::string& key) {
            return dict.Translator().Find(key).value_or("<missing>");
        };
        std::string summary = text("tstRunSummary");
        const std::string na = text("tstNA");
        // Puts the n/a text in place of every %s. That text must not hold %s itself, or the loop
        // would not end.
        for (std::size_t at; (at = summary.find("%s")) != std::string::npos;)
            summary.replace(at, 2, na);
        EXPECT_EQ(summary.find(".."), std::string::npos) << language << ": " << summary;
        const std::string backing = text("tstBackingFile");
        // Words for a backup copy in several languages; копи is a stem, so it matches Russian and
        // Ukrainian endings alike.
        for (const char* backup : {"Sicherung", "respaldo", "备份", "后备", "backup", "копи"})
            EXPECT_EQ(backing.find(backup), std::string::npos) << language << ": " << backing;
    }
}

}  // namespace
}  // namespace drovask
