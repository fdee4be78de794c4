#pragma once
// Where a memory card sits and what its registers say, as far as the kernel shows them:
// a card in an SD host controller has its SD Status in sysfs; behind a USB card reader
// the reader answers for it, and the card's registers cannot be read.
#include <string>

namespace drovask {

enum class TCardBus { Other, SdHost, Usb };

struct TCardRegisters {
    TCardBus bus = TCardBus::Other;
    std::string sdStatus;  // the "ssr" file's hexadecimal text; empty where there is none
};

// The registers of the card behind a block device node (a partition reads its disk's);
// bus Other for a file, a loop device or anything but a card.
TCardRegisters ReadCardRegisters(const std::string& devicePath,
                                 const std::string& sysRoot = "/sys");

}  // namespace drovask
