// An output file that replaces what stands at its path only when it is
// whole: the bytes go to a temporary file beside it, which is renamed into
// place at the end. A failure, a refusal or an interrupt leaves the path as
// it was, so a command can never truncate or remove a file it was pointed at
// by mistake (its own input above all).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace ulmcli {

class ReplacingFile {
public:
    enum class Refusal { kNone, kIsInput, kDirectory, kCannotWrite };

    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    // Opens the output for `path`. Refused when the path names the same file
    // as `input` (device and inode, so hard and symbolic links count too),
    // or a folder; `errno_text` then says why the temporary file could not
    // be made. A device or FIFO (/dev/null) is written as it is: there is
    // nothing there to lose, and renaming over it would replace the node.
    Refusal open(const std::string& path, const struct stat& input, std::string* errno_text);
    // False when the bytes could not be written (errno set).
    bool write(const void* data, size_t size);
    // Puts the output in place (the temporary file renamed over the path);
    // false with errno set when it could not be.
    bool commit();
    // Removes the temporary file, if one is still there.
    void discard();

private:
    int fd_ = -1;
    std::string final_;  // where the output goes
    std::string temp_;   // empty when writing to the final path itself
};

}  // namespace ulmcli
