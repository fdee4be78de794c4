#pragma once
// A text of a table that is looked up in the language when it is shown: its key and its
// English text, both literals. The key list takes them from each TKeyedText{"key",
// "text"} as it takes them from each Translate("key", "text") (scripts/text_keys.py),
// and Translate(const TKeyedText&) looks them up. Data only: a table that holds one
// needs no engine library.

namespace drovask {

struct TKeyedText {
    const char* key;
    const char* text;
};

}  // namespace drovask
