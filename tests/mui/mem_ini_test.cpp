// The language file reader: files as bytes on disk, lookups as the dictionary makes them.
#include "mui/mem_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// Checks how a language file becomes a list of normalized lines and how ReadString then searches
// that list. The lookup cases form a table: each one writes its bytes to a file in a temporary
// folder, loads it and asks for one key. The tests after it look at the list itself, filled from
// memory, to see the stored lines, the calls of OnChange and the line ends. The last ones make
// reading fail or read a file without write permission.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A literal with the zero bytes inside it.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    // N counts the literal's closing zero, so it is left off. Passing the length keeps zeros
    // inside the text, where a plain const char* would end.
    return std::string(text, N - 1);
}

// One lookup in one file. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores and must be unique.
struct LookupCase {
    const char* name;
    std::string file;     // the file's bytes
    const char* section;  // looked up as given
    const char* key;
    const char* expected;  // "<default>" for the default
};

class MemIniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(MemIniLookup, FindsWhatTheFileSays) {
    const LookupCase& c = GetParam();
    testing::TempDir dir;
    WriteFile(dir.File("t.lng"), c.file);
    TMemIni ini;
    ini.LoadFromFile(dir.File("t.lng"));
    // The marker is a value in none of the files, which separates a missing key from one with an
    // empty value.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
}

// The two empty headers are dropped and open no section, so both Dup lines still belong to
// English.
const std::string kNormal =
    "; a comment\r\n"
    "  [ English  ]  \r\n"
    "  tstReady   =   Ready to go   \r\n"
    "Empty=\r\n"
    "Quoted=\"  blanks kept  \"\r\n"
    "TwoQuotes=\"\"\r\n"
    "Inner=say \"hi\" ; not a comment\r\n"
    "Formula=a=b=c\r\n"
    "=no key\r\n"
    "no equals sign\r\n"
    "[]\r\n"
    "[   ]\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "[x=y]\r\n"
    "k=in x=y\r\n";

// Only the first section of a name is searched: with [A] k=1, [B] j=2, [a] j=3 the lookup of j in
// A ends at [B] and gives the default. A zero byte ends the text, so m=3 after one is not seen,
// while k=1 before it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemIniLookup,
    ::testing::Values(
        LookupCase{"Trimmed", kNormal, "English", "tstReady", "Ready to go"},
        LookupCase{"AnyCaseAndBlanks", kNormal, "  eNGLISH ", " TSTready  ", "Ready to go"},
        LookupCase{"EmptyValueIsAValue", kNormal, "English", "Empty", ""},
        LookupCase{"MissingKey", kNormal, "English", "tstNone", "<default>"},
        LookupCase{"MissingSection", kNormal, "German", "tstReady", "<default>"},
        LookupCase{"QuotesKeepBlanks", kNormal, "English", "Quoted", "  blanks kept  "},
        LookupCase{"TwoQuotesAreEmpty", kNormal, "English", "TwoQuotes", ""},
        LookupCase{"QuotesInsideStay", kNormal, "English", "Inner", "say \"hi\" ; not a comment"},
        LookupCase{"FirstEqualsSplits", kNormal, "English", "Formula", "a=b=c"},
        LookupCase{"FirstKeyWins", kNormal, "English", "Dup", "first"},
        LookupCase{"EmptyHeadersDropped", kNormal, "English", "Dup", "first"},
        LookupCase{"HeaderWithEquals", kNormal, "x=y", "k", "in x=y"},
        LookupCase{"SecondSectionOfANameUnseen", "[A]\rk=1\r[B]\rj=2\r[a]\rj=3\rk=4\r", "A", "j",
                   "<default>"},
        LookupCase{"FirstSectionOfANameWins", "[A]\rk=1\r[a]\rk=4\r", "a", "k", "1"},
        LookupCase{"EntriesBeforeAnySection", "k=0\r[A]\rj=1\r", "A", "k", "<default>"},
        LookupCase{"LfLineEnds", "[A]\nk=1\nj=2\n", "A", "k", "1"},
        LookupCase{"MixedLineEnds", "[A]\r\nk=1\nj=2\rm=3", "A", "m", "3"},
        LookupCase{"CrOnlyLineEnds", "[A]\rk=1\rj=2", "A", "j", "2"},
        LookupCase{"ZeroByteEndsTheText", Bytes("[A]\rk=1\rj=2\0\rm=3\r"), "A", "m", "<default>"},
        LookupCase{"TextBeforeZeroByteStays", Bytes("[A]\rk=1\0j=2\r"), "A", "k", "1"},
        LookupCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "1"},
        LookupCase{"Utf8KeptAsItIs",
                   "[Russian]\rtstReady=\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE\r",
                   "russian", "TSTREADY", "\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemIni, NormalFormOfEveryLine) {
    TMemIni ini;
    ini.SetText(kNormal);
    // Of the 16 lines in kNormal 11 remain: the comment, the line without a key, the one without
    // an equals sign and the two empty headers go. Names are in capitals, and quotes stay in the
    // stored line, since it is the lookup that takes them off. The second Dup is stored too,
    // although lookups stop at the first.
    const std::vector<std::string> expected = {"[ENGLISH]",      "TSTREADY=Ready to go",
                                               "EMPTY=",         "QUOTED=\"  blanks kept  \"",
                                               "TWOQUOTES=\"\"", "INNER=say \"hi\" ; not a comment",
                                               "FORMULA=a=b=c",  "DUP=first",
                                               "DUP=second",     "[X=Y]",
                                               "K=in x=y"};
    std::vector<std::string> lines;
    for (int i = 0; i < ini.Count(); ++i)
        lines.push_back(ini.Strings(i));
    EXPECT_EQ(lines, expected);
}

TEST(MemIni, NonAsciiNamesAreNotFolded) {
    TMemIni ini;
    ini.SetText("[\xC3\xA4rger]\r\xC3\xA4=1\r");  // "ärger", "ä"
    EXPECT_EQ(ini.Strings(0), "[\xC3\xA4RGER]");
    EXPECT_EQ(ini.ReadString("\xC3\xA4rger", "\xC3\xA4", "-"), "1");
    EXPECT_EQ(ini.ReadString("\xC3\x84RGER", "\xC3\x84", "-"), "-");  // "Ä" is another byte
}

TEST(MemIni, EveryChangeIsNormalized) {
    TMemIni ini;
    int changes = 0;
    ini.OnChange = [&](TStrList&) { ++changes; };
    ini.Add("  [ a ] ");
    ini.Add("key =  value ");
    // Leaves no line, yet it is one of the five edits for which five calls of OnChange are
    // expected below.
    ini.Add("   ");
    EXPECT_EQ(ini.Count(), 2);
    EXPECT_EQ(ini.Strings(1), "KEY=value");
    ini.SetStrings(1, "other= x");
    EXPECT_EQ(ini.ReadString("A", "OTHER", "-"), "x");
    // Without its header the entry stands before any section, where no lookup reaches it.
    ini.Delete(0);
    EXPECT_EQ(ini.ReadString("A", "OTHER", "-"), "-");
    EXPECT_EQ(changes, 5);
}

TEST(StrList, LinesEndAtCrLfAtCrOrAtLf) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},                                  // Windows
        {"a\rb\r", {"a", "b"}},                                      // old Mac
        {"a\nb\n", {"a", "b"}},                                      // Linux editors
        {"a\nb", {"a", "b"}},                                        // no end after the last line
        {"a\r\n\r\nb\n\nc\r\rd", {"a", "", "b", "", "c", "", "d"}},  // blank lines of each kind
        {"a\n\rb", {"a", "", "b"}},                                  // LF CR is two ends, not one
        {"a\r\n", {"a"}},
        {"\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        TStrList list;
        int changes = 0;
        list.OnChange = [&](TStrList&) { ++changes; };
        list.SetText(c.text);
        std::vector<std::string> lines;
        for (int i = 0; i < list.Count(); ++i)
            lines.push_back(list.Strings(i));
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(std::string(c.text));
        // With two lines that is 1 + 2 + 1 = 4 calls, and with an empty text 2.
        EXPECT_EQ(changes, 1 + static_cast<int>(c.lines.size()) + 1);  // Clear, every Add, the end
    }
}

TEST(StrList, ReadErrorsLeaveTheLines) {
    testing::TempDir dir;
    TStrList list;
    list.SetText("kept");
    EXPECT_THROW(list.LoadFromFile(dir.File("missing.lng")), EFileReadError);
    EXPECT_THROW(list.LoadFromFile(dir.Path()), EFileReadError);   // a folder
    // This device never reports an end of file; a reader that waited for one would not return.
    EXPECT_THROW(list.LoadFromFile("/dev/zero"), EFileReadError);  // no end
    try {
        list.LoadFromFile(dir.File("missing.lng"));
    } catch (const EFileReadError& error) {
        EXPECT_STREQ(error.what(), "File read error");
    }
    // A failed read must leave the old lines in place, so they may be replaced only once the new
    // text has been read. ASSERT keeps the next line from indexing an empty list.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Strings(0), "kept");
}

TEST(StrList, ReadOnlyFileCanBeRead) {
    testing::TempDir dir;
    WriteFile(dir.File("ro.lng"), "[A]\rk=1\r");
    ASSERT_EQ(::chmod(dir.File("ro.lng").c_str(), 0444), 0);
    TMemIni ini;
    ini.LoadFromFile(dir.File("ro.lng"));
    EXPECT_EQ(ini.ReadString("A", "k", "-"), "1");
}

}  // namespace
}  // namespace drovask
