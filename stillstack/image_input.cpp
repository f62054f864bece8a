#include "image_input.h"

#include <sys/types.h>

#include <cstdlib>

FILE* openImageOrExit(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fflush(stdout);   // keep the console text in order
        std::fprintf(stderr, "Can't open %s for read\n", path);
        std::exit(1);
    }
    return file;
}

int64_t fileLength(FILE* file)
{
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return int64_t(end);
}

void readerFailure(const char* message)
{
    std::fputs(message, stdout);
    std::exit(1);
}
