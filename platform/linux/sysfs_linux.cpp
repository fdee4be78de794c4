/*
 * Builds the sysfs path of a block device and reads attribute files as a first line, a trimmed
 * first line or the exact text. A file that cannot be opened gives an empty string.
 */
#include "platform/linux/sysfs.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>

#include "platform/text_trim.h"

namespace drovask {

std::string SysBlockFolder(dev_t device, const std::string& sysRoot) {
    return sysRoot + "/dev/block/" + std::to_string(major(device)) + ":" +
           std::to_string(minor(device));
}

std::string ReadSysfsLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string ReadSysfsName(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Just one line end goes: a name that ends in one itself keeps it.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string ReadSysfsAttribute(const std::string& file) {
    return TrimBlanks(ReadSysfsLine(file));
}

}  // namespace drovask
