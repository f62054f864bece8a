// Writing frames so that a failure or an interrupt leaves whole frames:
// writes that go on after partial writes, and the cut back to the frames
// that were completed.
#ifndef COMMON_OUTPUT_FILE_H
#define COMMON_OUTPUT_FILE_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Writes the parts one after the other at the file's position (or, with
// offset >= 0, at that offset), again after partial writes and after writes
// interrupted by a signal that did not ask the program to stop. Returns
// the bytes written: all of them, or fewer when a write failed (a full
// disk, a file-size limit, a reader gone) or an interrupt asked the program
// to stop. parts are consumed as written.
int64_t writeParts(int fd, iovec* parts, int partCount, int64_t offset = -1);

// The same for one block; true when all of it was written.
bool writeAll(int fd, const void* data, size_t bytes);

// Cuts a regular file back to its first bytes. True when it was cut, or
// when the file is no regular file (a pipe, a FIFO, a device), which
// cannot be cut and keeps what was written.
bool cutBack(int fd, int64_t bytes);

// True when fd is a regular file.
bool isRegularFd(int fd);

// True when the frames named by outputName go to standard output: "-", or
// a name for the same file (/dev/stdout, or the file standard output was
// sent to), compared by device and inode.
bool framesGoToStandardOutput(const char* outputName);

// True when the name ends in .y4m, in any case: such an output is YUV4MPEG2 unless
// -format says otherwise.
bool namesY4mFile(const char* name);

#endif
