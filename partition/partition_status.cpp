/*
 * Turns a boot flag into a translated word by exact match, so 81h already shows as an error.
 */
#include "partition/partition_status.h"

#include "text/translate.h"

namespace drovask {

std::string PartitionStatusText(uint8_t bootFlag) {
    if (bootFlag == 0x00)
        return Translate("tstPartExists", "exists");
    if (bootFlag == 0x80)
        return Translate("tstPartActive", "active");
    return Translate("tstPartError", "ERROR");
}

}  // namespace drovask
