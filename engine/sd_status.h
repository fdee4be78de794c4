#pragma once
// The classes an SD card claims in its own SD Status register (512 bits, which the
// kernel shows as 128 hexadecimal digits, bit 511 first, in the card's "ssr" file): the
// speed class, the UHS speed grade, the video speed class and the application class.
#include <optional>
#include <string>
#include <vector>

namespace drovask {

// The highest class of each family the card claims, in the order C, U, V, A ("C10",
// "U3", "V30", "A2"); a family it claims nothing of is left out. Nothing when the text is
// no SD Status.
std::optional<std::vector<std::string>> ClaimedClasses(const std::string& sdStatusHex);

}  // namespace drovask
