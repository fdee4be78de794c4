/*
 * Asks isatty about the descriptor under the stream; closed streams are not expected.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace drovask {

bool IsTerminal(std::FILE* stream) {
    return ::isatty(fileno(stream)) == 1;
}

}  // namespace drovask
