/*
 * Returns the DROVASK_VERSION macro, a text fixed at compile time.
 */
#include "report/program_version.h"

namespace drovask {

const char* ProgramVersion() {
    return DROVASK_VERSION;
}

}  // namespace drovask
