// A .zim file comes from anywhere: the header check and the inflating reader must
// survive any bytes, damaged streams included.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "images/compressed_reader.h"
#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/zim_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    drovask::TZimHeader header;
    drovask::ParseZimHeader(data, size, header);

    const int fd = memfd_create("zim", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    try {
        drovask::ImageFile file =
            drovask::ImageFile::OpenForReading("/proc/self/fd/" + std::to_string(fd));
        const int64_t imageSize = drovask::ReadZimHeader(file);
        drovask::CompressedReader reader(file);
        std::vector<uint8_t> buffer(65536);
        // Stop well before a huge claimed size: the reader's job ends at the data.
        for (int64_t done = 0; done < imageSize && done < (16 << 20);) {
            const int64_t n = reader.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
            done += n;
            if (n < static_cast<int64_t>(buffer.size()))
                break;
        }
        reader.CheckEnd();
    } catch (const std::exception&) {
    }
    close(fd);
    return 0;
}
