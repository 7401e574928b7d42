// The folder the fuzz drive extracts members into by path. The host may
// write anywhere below root; the module is handed root/out. So a member that
// escapes the module's confinement lands beside out, where clear() finds it,
// and a path the module asks for is checked before anything is written.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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
        std::error_code ec;
        if (ok()) std::filesystem::remove_all(root_, ec);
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

    // Empties root (links in it are removed, never followed); false when
    // anything but out stood in it.
    bool clear() {
        namespace fs = std::filesystem;
        bool clean = true;
        std::error_code ec;
        for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() != "out") clean = false;
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
        return clean;
    }

private:
    std::string root_, out_;
};

}  // namespace ulmfuzz
