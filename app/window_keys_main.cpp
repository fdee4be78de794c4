// A build step, not a program for users: builds the program's windows as they are at
// start and writes every key their translation looks up, with the built-in text, as
// rows of a C++ table for `drovask-cli --lang-keys`. Font keys and keys without a
// built-in text (value labels that the program fills, widgets without a hint) are left
// out: a translator has nothing to start from there. So is the main window's title, the
// program's name and version, which a language file must not hold fast.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_form.h"
#include "mui/form_translator.h"
#include "partition_dialogs/part_edit.h"
#include "partition_dialogs/part_form.h"

namespace {

std::string CppLiteral(const std::string& text) {
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < ' ') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

bool IsFontKey(const std::string& key) {
    return key.ends_with(".font") || key.ends_with(".font.size") || key.ends_with(".font.charset");
}

drovask::TDeviceSources NoDevices() {
    drovask::TDeviceSources sources;
    sources.volumes = [] { return std::vector<drovask::TVolumeRecord>(); };
    sources.serviceDisks = [] { return std::optional<std::vector<drovask::TDiskRecord>>(); };
    sources.probedDisks = [] { return std::vector<drovask::TProbedDisk>(); };
    return sources;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 64;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    std::ostringstream rows;
    rows << "// Written by drovask-window-keys from the program's windows.\n";
    drovask::TMUI::SetLookupListener([&rows](const std::string& key, const std::string& text) {
        if (!text.empty() && !IsFontKey(key) && key != "fMain")
            rows << "{" << CppLiteral(key) << ", " << CppLiteral(text) << "},\n";
    });
    { drovask::TfMain window(drovask::TSwitches(), NoDevices()); }
    {
        // The partition editor's dialogs, translated as the window has them translated.
        drovask::TMUI mui;
        const drovask::TFormTranslation translate = [&mui](QWidget* form) {
            mui.TranslateForm(form);
        };
        drovask::TfPartitions partitions(nullptr, translate);
        drovask::TfPartEdit newPartition(nullptr, translate);
    }
    drovask::TMUI::SetLookupListener(nullptr);

    const std::string content = rows.str();
    {
        std::ifstream existing(argv[1], std::ios::binary);
        std::ostringstream old;
        old << existing.rdbuf();
        if (existing && old.str() == content)
            return 0;  // unchanged: nothing to rebuild
    }
    std::ofstream output(argv[1], std::ios::binary);
    output << content;
    return output ? 0 : 1;
}
