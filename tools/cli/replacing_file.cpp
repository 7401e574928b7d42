#include "cli/replacing_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/interrupts.h"
#include "host/test_host.h"

namespace ulmcli {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mode a new file gets from open(..., 0666) under the process's umask.
mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ReplacingFile::Refusal ReplacingFile::open(const std::string& path, const struct stat& input,
                                           std::string* errno_text) {
    final_ = path;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && same_file(st, input)) return Refusal::kIsInput;
    if (exists && S_ISDIR(st.st_mode)) return Refusal::kDirectory;
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ >= 0) return Refusal::kNone;
        *errno_text = ulmhost::failure_text(errno);
        return Refusal::kCannotWrite;
    }
    // A symbolic link keeps pointing where it did: the file it names is the
    // one replaced.
    struct stat lst {};
    if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            final_ = real;
            std::free(real);
        }
    }
    const size_t slash = final_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : final_.substr(0, slash);
    const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    std::string templ = folder + "/." + base + ".ulm-XXXXXX";
    if (templ.size() >= interrupts::kPathCapacity) {
        // Too long for a signal handler to remove it: not made at all.
        *errno_text = ulmhost::failure_text(ENAMETOOLONG);
        return Refusal::kCannotWrite;
    }
    {
        // Made and published at once (see interrupts.h).
        interrupts::Hold hold;
        fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd_ < 0) {
            *errno_text = ulmhost::failure_text(errno);
            return Refusal::kCannotWrite;
        }
        std::memcpy(interrupts::output_path(), templ.c_str(), templ.size() + 1);
    }
    temp_ = templ;
    // mkstemp makes the file private; the output gets the mode the file it
    // replaces had, or a new file's.
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : new_file_mode());
    return Refusal::kNone;
}

bool ReplacingFile::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplacingFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (temp_.empty()) return true;
    interrupts::Hold hold;
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return false;
    temp_.clear();
    interrupts::output_path()[0] = 0;
    return true;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        interrupts::Hold hold;
        ::unlink(temp_.c_str());
        temp_.clear();
        interrupts::output_path()[0] = 0;
    }
}

}  // namespace ulmcli
