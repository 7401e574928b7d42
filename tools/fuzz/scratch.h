// The folder the fuzz drive extracts members into by path. The host may
// write anywhere below root; the module is handed root/out. So a member that
// escapes the module's confinement lands beside out, where clear() finds it,
// and a path the module asks for is checked before anything is written.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace ulmfuzz {

class Scratch {
public:
    // Makes a fresh folder under parent; ok() false when it cannot.
    explicit Scratch(const std::string& parent) {
        std::string tmpl = parent + "/ulm-fuzz.XXXXXX";
        if (::mkdtemp(tmpl.data())) root_ = tmpl;
        out_ = root_ + "/out";
    }
    ~Scratch() {
        if (!ok()) return;
        clear();
        ::rmdir(root_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    const std::string& out() const { return out_; }

    // True when the module's join put path below out: a plain path, no empty,
    // "." or ".." part after out's own.
    bool confined(std::string_view path) const {
        if (path.size() <= out_.size() + 1 || path.compare(0, out_.size(), out_) != 0 || path[out_.size()] != '/')
            return false;
        path.remove_prefix(out_.size() + 1);
        for (;;) {
            const size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            if (part.empty() || part == "." || part == "..") return false;
            if (slash == std::string_view::npos) return true;
            path.remove_prefix(slash + 1);
        }
    }

    // Empties root; false when anything but out stood in it.
    bool clear() {
        bool clean = true;
        if (DIR* d = ::opendir(root_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (name != "out") clean = false;
                remove_tree(::dirfd(d), name.c_str());
            }
            ::closedir(d);
        }
        return clean;
    }

private:
    // Removes name in the folder dir, and everything below it (links are
    // removed, never followed).
    static void remove_tree(int dir, const char* name) {
        if (::unlinkat(dir, name, 0) == 0) return;
        const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        if (DIR* d = ::fdopendir(fd)) {
            while (dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                remove_tree(::dirfd(d), e->d_name);
            }
            ::closedir(d);
        } else {
            ::close(fd);
        }
        ::unlinkat(dir, name, AT_REMOVEDIR);
    }

    std::string root_, out_;
};

}  // namespace ulmfuzz
