// The SVG of -cost, written whole or not at all: into a temporary file in
// the folder it goes to, created before the work starts (so that a name
// that cannot be written is refused at once), then synced and renamed over
// the name given. An error or an interrupt removes the temporary file and
// leaves whatever the name held before as it was.
#include "sitingprobe.h"
#include "../common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file an interrupt removes; empty when there is none.
char gPendingTemp[4096];

extern "C" void removePendingAndStop(int signal)
{
    if (gPendingTemp[0] != '\0')
        unlink(gPendingTemp);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

std::string svgName(const std::string& path)
{
    return "the SVG \"" + path + "\"";
}

}   // namespace

bool startPendingFile(const std::string& path, const ProbeFile& reference, PendingFile* file,
                      std::string* error)
{
    file->path = path;
    struct stat named;
    mode_t mode = 0;
    if (lstat(path.c_str(), &named) == 0) {
        struct stat target;
        struct stat ref;
        if (stat(path.c_str(), &target) == 0 && fstat(reference.fd, &ref) == 0 &&
            target.st_dev == ref.st_dev && target.st_ino == ref.st_ino) {
            *error = svgName(path) + " is the reference: name another file";
            return false;
        }
        if (!S_ISREG(named.st_mode)) {
            *error = svgName(path) +
                     " is not a regular file: the SVG replaces a file, so name a new one or a "
                     "regular file";
            return false;
        }
        mode = named.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
    if (temp.size() >= sizeof gPendingTemp) {
        *error = "can't create " + svgName(path) + ": " + std::strerror(ENAMETOOLONG);
        return false;
    }
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    // An interrupt removes the file: the signals wait while it is created
    // and its name noted.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removePendingAndStop;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&blocked, signal);
    }
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    file->fd = mkstemp(name.data());
    const int failure = errno;
    if (file->fd >= 0)
        std::memcpy(gPendingTemp, name.data(), name.size());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (file->fd < 0) {
        *error = "can't create " + svgName(path) + ": " + std::strerror(failure);
        return false;
    }
    file->tempPath = name.data();
    if (fchmod(file->fd, mode) != 0) {
        *error = "can't create " + svgName(path) + ": " + std::strerror(errno);
        abandonPendingFile(file);
        return false;
    }
    return true;
}

bool finishPendingFile(PendingFile* file, const std::string& text, std::string* error)
{
    if (!writeAll(file->fd, text.data(), text.size()) || fsync(file->fd) != 0) {
        const int failure = errno;
        *error = "can't write " + svgName(file->path) + ": " +
                 (failure != 0 ? std::strerror(failure) : "the disk took no more");
        abandonPendingFile(file);
        return false;
    }
    if (close(file->fd) != 0) {
        file->fd = -1;
        *error = "can't write " + svgName(file->path) + ": " + std::strerror(errno);
        abandonPendingFile(file);
        return false;
    }
    file->fd = -1;
    if (rename(file->tempPath.c_str(), file->path.c_str()) != 0) {
        *error = "can't write " + svgName(file->path) + ": " + std::strerror(errno);
        abandonPendingFile(file);
        return false;
    }
    gPendingTemp[0] = '\0';
    file->tempPath.clear();
    return true;
}

void abandonPendingFile(PendingFile* file)
{
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
    if (!file->tempPath.empty())
        unlink(file->tempPath.c_str());
    file->tempPath.clear();
    gPendingTemp[0] = '\0';
}
