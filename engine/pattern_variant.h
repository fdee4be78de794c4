#pragma once
// The variants of the write and read test, numbered as /PATTERN and the window's list
// number them.

namespace drovask {

enum class TPatternVariant {
    SmallSet = 0,       // 55h and AAh
    FullSet = 1,        // the walking one and walking zero bytes, 55h and AAh
    DelayedWrite = 2,   // only write one pattern
    DelayedVerify = 3,  // only verify what a delayed write left
};

}  // namespace drovask
