#pragma once

namespace drovask {

// What a path is, as the system tells it; None where nothing was asked or found.
enum class TFileType {
    None,
    Regular,
    Directory,
    Fifo,
    BlockDevice,
    CharacterDevice,
    Socket,
    Link,
    Other
};

}  // namespace drovask
