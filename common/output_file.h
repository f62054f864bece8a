// Writing frames so that a failure or an interrupt leaves whole frames:
// writes that go on after partial writes, and the cut back to the frames
// that were completed.
#ifndef COMMON_OUTPUT_FILE_H
#define COMMON_OUTPUT_FILE_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the parts one after the other at the file's position, as many
// calls as it takes (one takes at most IOV_MAX parts), again after partial
// writes and after writes interrupted by a signal that did not ask the
// program to stop. Returns the bytes written: all of them, or fewer when a
// write failed (a full disk, a file-size limit, a reader gone; errno then
// tells why, or is 0 when a write took nothing without an error) or an
// interrupt asked the program to stop. parts are consumed as written.
int64_t writeParts(int fd, iovec* parts, int partCount);

// The same for one block; true when all of it was written.
bool writeAll(int fd, const void* data, size_t bytes);

// Where a run's bytes begin in an output it writes from where the output
// stands (standard output as the shell left it, or a file the run created
// empty): every byte before belongs to someone else, and no cut back goes
// below it. For a regular file that is its offset, or, for one opened to
// append (O_APPEND: every write goes to the end, whatever the offset says,
// which may still read 0), its size. Taken before the run writes anything.
// 0 for a pipe, a FIFO or a device, which are never cut back.
int64_t outputStart(int fd);

// Cuts a regular file back to its first bytes (start + the whole frames of
// a run, start from outputStart); a file that is not longer is left as it
// is. True when it was cut or needed no cut, or when the file is no
// regular file (a pipe, a FIFO, a device), which cannot be cut and keeps
// what was written; false, with errno, when the cut failed.
bool cutBack(int fd, int64_t bytes);

// True when the frames named by outputName go to standard output: "-", or
// a name for the same file (/dev/stdout, or the file standard output was
// sent to), compared by device and inode.
bool framesGoToStandardOutput(const char* outputName);

// After --version's text: true when it reached standard output; else
// false, with "can't write the version: <reason>" on standard error (a
// full disk, a closed pipe).
bool versionWasWritten();

// The refusal of a file name that is one of a program's option words
// (optionWords, ending with nullptr): the name is missing, as "no <what>:
// "<name>" is an option (write ./<name> for one of that name)"; "" for
// any other name ("-" included).
std::string refusalOfOptionAsName(const char* what, const char* name,
                                  const char* const* optionWords);

// True when the name ends in .y4m, in any case: such an output is YUV4MPEG2 unless
// -format says otherwise.
bool namesY4mFile(const char* name);

#endif
