/*
 * Writes buffers to a descriptor through short and interrupted calls, finds where output starts in
 * a regular file and cuts that file back to a length. writeParts reports the bytes taken rather
 * than success, so its caller has to compare the count with what it asked for, as writeAll does.
 * The other functions check names given for output and that the version text got out.
 */
#include "output_file.h"
#include "interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Advances the array in place as bytes are taken, so the caller can't use its parts again
// afterwards.
int64_t writePartsAwake(int fd, iovec* parts, int partCount)
{
    int64_t done = 0;
    for (;;) {
        // Empty parts go first, so that a writev returning 0 means nothing was taken, not that
        // nothing was asked.
        while (partCount > 0 && parts->iov_len == 0) {
            ++parts;
            --partCount;
        }
        if (partCount == 0)
            return done;
        // One call takes at most IOV_MAX parts; the rest follow.
        const ssize_t put = writev(fd, parts, partCount < IOV_MAX ? partCount : IOV_MAX);
        if (put < 0) {
            // A periodic wake-up also ends the call with EINTR; only a noted interrupt stops the
            // writing.
            if (errno == EINTR && interruptSignal() == 0)
                continue;
            return done;
        }
        if (put == 0) {
            errno = 0;   // nothing taken, and no error to tell
            return done;
        }
        done += put;
        // Skip what was written, also in the middle of a part.
        size_t left = size_t(put);
        // With parts of 10 and 20 bytes and 15 written, the first is dropped and the second moves
        // on by 5, leaving 15.
        while (partCount > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --partCount;
        }
        if (partCount > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
        if (interruptSignal() != 0)
            return done;
    }
}

}   // namespace

int64_t writeParts(int fd, iovec* parts, int partCount)
{
    // Woken now and then, so that an interrupt that comes just before the
    // write sleeps on a full pipe still ends it: writePartsAwake looks at
    // interruptSignal() after every call that returns.
    startWakeUps();
    const int64_t done = writePartsAwake(fd, parts, partCount);
    // Stopping the timer makes system calls that may change errno, which the caller needs to tell
    // why a write fell short.
    const int error = errno;
    stopWakeUps();
    errno = error;
    return done;
}

bool writeAll(int fd, const void* data, size_t bytes)
{
    iovec part = {const_cast<void*>(data), bytes};
    return writeParts(fd, &part, 1) == int64_t(bytes);
}

int64_t outputStart(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // In append mode each write goes to the end of the file, whatever the offset says, so the size
    // is the start.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_APPEND) != 0)
        return int64_t(st.st_size);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at > 0 ? int64_t(at) : 0;
}

bool cutBack(int fd, int64_t bytes)
{
    struct stat st;
    // ftruncate would also lengthen a shorter file with zeros, so only a longer one reaches it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || int64_t(st.st_size) <= bytes)
        return true;
    while (ftruncate(fd, off_t(bytes)) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool versionWasWritten()
{
    // Buffered text may fail only when flushed; ferror adds a failure from an earlier write.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const int why = errno;
    std::fprintf(stderr, "can't write the version: %s\n", std::strerror(why));
    return false;
}

bool framesGoToStandardOutput(const char* outputName)
{
    if (std::strcmp(outputName, "-") == 0)
        return true;
    struct stat named;
    struct stat standard;
    // Device and inode together identify a file, so another path or a link to the file standard
    // output is redirected to also counts.
    return *outputName != '\0' && stat(outputName, &named) == 0 &&
           fstat(STDOUT_FILENO, &standard) == 0 && named.st_dev == standard.st_dev &&
           named.st_ino == standard.st_ino;
}

std::string refusalOfOptionAsName(const char* what, const char* name,
                                  const char* const* optionWords)
{
    for (const char* const* word = optionWords; *word != nullptr; ++word)
        if (std::strcmp(name, *word) == 0)
            return std::string("no ") + what + ": \"" + name + "\" is an option (write ./" + name +
                   " for one of that name)";
    return std::string();
}

bool namesY4mFile(const char* name)
{
    // In any case: .y4m, .Y4M, .Y4m.
    const size_t length = std::strlen(name);
    // A shorter name would put end before its first character; ".y4m" alone passes.
    if (length < 4)
        return false;
    const char* end = name + length - 4;
    return end[0] == '.' && (end[1] == 'y' || end[1] == 'Y') && end[2] == '4' &&
           (end[3] == 'm' || end[3] == 'M');
}
