// ulm extract
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/archive_open.h"
#include "cli/cli.h"
#include "cli/interrupts.h"
#include "cli/member_values.h"
#include "cli/name_text.h"
#include "cli/output_names.h"

namespace ulmcli {

namespace {

std::string byte_count(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char b[32];
    std::snprintf(b, sizeof b, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return b;
}

// The tail of a name, cut to fit a line, at a character boundary.
std::string fit(const std::string& s, size_t width) {
    if (s.size() <= width) return s;
    size_t from = s.size() - (width - 3);
    while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
    return "..." + s.substr(from);
}

// A progress line on stderr for long extractions, when stderr is a terminal:
// the member's name, then the share done where the member's size is known
// and holds what arrives, else the bytes so far and the speed (XZ and bzip2
// members list size 0, gzip's stored size is modulo 4 GiB).
struct ProgressView {
    std::string name;  // already escaped for the terminal
    std::chrono::steady_clock::time_point start, last_draw;
    bool drawn = false;
};

int progress_bar(int, progress_info_t* info, uint64_t user) {
    auto* v = reinterpret_cast<ProgressView*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (info->state & PROGRESS_BEGIN) {
        v->start = now;
        return 0;  // small members come and go without a line
    }
    if (info->state & PROGRESS_END) {
        if (v->drawn) std::fputs("\r\033[K", stderr);
        v->drawn = false;
        return 0;
    }
    if (v->drawn && now - v->last_draw < std::chrono::milliseconds(100)) return 0;
    std::string state;
    if (info->total && info->position <= info->total) {
        char b[16];
        std::snprintf(b, sizeof b, "%3u%%", static_cast<unsigned>(info->position * 100 / info->total));
        state = std::string(b) + "  " + byte_count(static_cast<double>(info->position)) + " of " +
                byte_count(static_cast<double>(info->total));
    } else {
        double seconds = std::chrono::duration<double>(now - v->start).count();
        state = byte_count(static_cast<double>(info->position));
        if (seconds > 0) state += "  " + byte_count(static_cast<double>(info->position) / seconds) + "/s";
    }
    std::fprintf(stderr, "\r\033[K%s  %s", fit(v->name, 50).c_str(), state.c_str());
    v->drawn = true;
    v->last_draw = now;
    return 0;
}

// The folders an extraction made, so that those left empty can go again: an
// extraction that writes nothing leaves no folder behind.
class MadeFolders {
public:
    // Makes the output folder and every missing folder above it.
    bool make_output_folder(const std::string& dir) {
        std::string path = dir + "/";
        for (size_t i = 1; i < path.size(); ++i) {
            if (path[i] != '/') continue;
            std::string prefix = path.substr(0, i);
            // Made and noted at once: a second interrupt between the two
            // would leave the folder behind.
            interrupts::Hold hold;
            if (::mkdir(prefix.c_str(), 0755) == 0) {
                made_.push_back(prefix);
                interrupts::note_folder(prefix);
            } else if (errno != EEXIST) {
                say("%s: cannot make the folder: %s", terminal_text(prefix).c_str(),
                    ulmhost::failure_text(errno).c_str());
                remove_empty();
                return false;
            }
        }
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            say("%s: not a folder", terminal_text(dir).c_str());
            return false;
        }
        return true;
    }
    // The folders of `rel` below `dir` that are not there yet: the host
    // makes them when it opens the member's file. Each folder is looked at
    // once.
    void note_member(const std::string& dir, const std::string& rel) {
        // Members of one folder mostly come one after another: the folders
        // of the last one need no second look.
        const size_t last = rel.rfind('/');
        if (last == std::string::npos) return;
        if (rel.compare(0, last, last_folder_) == 0 && last == last_folder_.size()) return;
        last_folder_.assign(rel, 0, last);
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
            std::string folder = dir + "/" + rel.substr(0, slash);
            if (!seen_.insert(folder).second) continue;
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0) {
                made_.push_back(folder);
                interrupts::note_folder(folder);
            }
        }
    }
    // Removes every folder made here that is empty, the deepest first. True
    // when the output folder itself went.
    bool remove_empty(const std::string& dir = "") {
        std::vector<std::string> order = made_;
        std::sort(order.begin(), order.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        bool dir_gone = false;
        for (const std::string& f : order)
            if (::rmdir(f.c_str()) == 0 && f == dir) dir_gone = true;
        return dir_gone;
    }

    // A folder an extraction made as a member: output, kept when empty.
    void keep(const std::string& folder) { made_.erase(std::remove(made_.begin(), made_.end(), folder), made_.end()); }

private:
    std::vector<std::string> made_;
    std::set<std::string> seen_;
    std::string last_folder_;
};

// An interrupt (see interrupts.h) stops the extraction in order: the
// host's reads and writes fail from then on, so the module returns at its
// next call, the member's file is removed and the summary printed. A second
// one ends the process at once, removing the file the host published and
// the folders made.
void stop_on_interrupts(ulmhost::TestHost& host) {
    host.publish_output_paths(interrupts::output_path(), interrupts::kPathCapacity, interrupts::hold);
    host.stop_io_when(interrupts::flag());
}

// The host writes below dir only. A member is settled when it ends: where
// a file stood at its path, the bytes went to a temporary name, so that
// file is replaced whole or not at all, a hard link's other names never see
// them, and the archive itself is never written over. An interrupt stops
// its reads and writes.
void guard_outputs(ulmhost::TestHost& host, const std::string& dir, const struct stat& input, uint64_t limit) {
    host.set_extract_root(dir);
    host.replace_outputs(true);
    host.protect_file(input);
    host.keep_at_most(limit);
    stop_on_interrupts(host);
}

// What the host learned of the member's file while it was written; its sum
// read back when the module wrote out of order.
WrittenBytes written_bytes(Session& s) {
    const ulmhost::TestHost::WrittenFile& f = s.host.last_closed_output();
    WrittenBytes w;
    w.size = f.bytes;
    w.sum = f.digest;
    w.sum_known = f.digest_known || s.host.read_back_digest(&w.sum);
    return w;
}

std::string hex_value(uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*x", digits, v);
    return b;
}

// "its bytes have the CRC-32 fa677027, the archive stores dee52111".
std::string mismatch_text(const Mismatch& m, const arc_member_info_t& listed, const WrittenBytes& w) {
    if (m.what == Mismatch::kSize)
        return std::to_string(w.size) + " bytes written, the archive lists " + std::to_string(listed.size);
    const int digits = checksum_digits(m.form);
    return std::string("its bytes have the ") + checksum_name(m.form) + " " + hex_value(m.found, digits) +
           ", the archive stores " + hex_value(listed.crc, digits);
}

constexpr const char* kLeftAsItWas = "the file at its path is left as it was";

// The module's path is a buffer of kPathRoom bytes and its NUL: a folder
// and a name that do not fit together are refused (5, "Error file create.").
constexpr size_t kPathRoom = 1023;

size_t joined_length(const std::string& dir, const std::string& rel) {
    return dir.size() + (dir.empty() || dir.back() == '/' ? 0 : 1) + rel.size();
}

const char* rename_reason(Renamed why) {
    switch (why) {
        case Renamed::kConfined: return "confined below the folder";
        case Renamed::kNoName: return "the name comes to nothing";
        case Renamed::kTaken: return "an earlier member took the path";
        case Renamed::kFolderTaken: return "an earlier member's file stands where a folder is needed";
        case Renamed::kNo: break;
    }
    return "";
}

// What more a failed member's line says: the host's reason, a path too
// long for the module, the bytes kept and a file left as it was.
std::string failure_details(int rc, const std::string& host_reason, const std::string& dir, const std::string& rel,
                            const arc_member_info_t& listed, uint64_t kept, bool taken) {
    std::string why;
    if (!host_reason.empty()) why = " (" + terminal_text(host_reason) + ")";
    if (rc == ARCERR_CREATE && joined_length(dir, rel) > kPathRoom) {
        // A name the module cut where its name buffer ends is longer
        // than what it lists: only the least its length can be is known.
        const bool name_cut = listed.name_len >= kPathRoom;
        why += std::string(" (the folder and the name together are ") + (name_cut ? "at least " : "") +
               std::to_string(joined_length(dir, rel)) + " bytes" +
               (name_cut ? " (the module lists no more than " + std::to_string(kPathRoom) + " bytes of a name)" : "") +
               ", too long: the module's path holds " + std::to_string(kPathRoom) + ")";
    }
    if (kept) why += " (the first " + std::to_string(kept) + " bytes kept)";
    if (taken) why += std::string(" (") + kLeftAsItWas + ")";
    return why;
}

// What one extraction call came to, and the counts of the summary.
struct ExtractTally {
    uint64_t extracted = 0, warned = 0, failed = 0, cut = 0, ended_early = 0, damaged = 0, renamed = 0;
    uint64_t skipped_dirs = 0, skipped_links = 0, skipped_warned = 0, files_kept = 0;
    uint64_t folders_made = 0, folders_warned = 0;
    int first_failure = 0, first_warning = 0;
};

std::string extract_summary(const module_api_t* api, const Options& o, const ExtractTally& t) {
    std::string summary = std::to_string(t.extracted) + " extracted";
    if (t.warned)
        summary += " (" + std::to_string(t.warned) + " with a warning, the first: " +
                   code_text(api, t.first_warning) + ")";
    summary += ", " + std::to_string(t.failed) + " failed";
    if (t.failed) summary += " (first failure: " + code_text(api, t.first_failure) + ")";
    if (t.cut)
        summary += ", " + std::to_string(t.cut) + " of them cut at --limit " + std::to_string(o.limit) +
                   " (the first bytes kept)";
    if (t.ended_early) summary += ", " + std::to_string(t.ended_early) + " of them ended early (the first bytes kept)";
    if (t.damaged)
        summary += ", " + std::to_string(t.damaged) +
                   " damaged (written whole, but not of the size or checksum the archive lists)";
    if (t.skipped_dirs || t.skipped_links) {
        summary += ", " + std::to_string(t.skipped_dirs + t.skipped_links) + " not written (";
        if (t.skipped_dirs) summary += count_of(t.skipped_dirs, "folder", "folders");
        if (t.skipped_dirs && t.skipped_links) summary += ", ";
        if (t.skipped_links) summary += count_of(t.skipped_links, "link", "links");
        if (t.skipped_warned) summary += "; " + std::to_string(t.skipped_warned) + " of them with a warning";
        summary += ")";
    }
    if (t.renamed) summary += ", " + std::to_string(t.renamed) + " written under another name";
    if (t.folders_warned)
        summary += ", " + count_of(t.folders_warned, "folder", "folders") + " listed with a warning";
    return summary;
}

// Makes the folder that a folder member names, with the folders above it,
// as the member's own output. Empty when made (or when the name comes to
// the output folder itself), else why not.
std::string make_folder_member(Session& s, OutputNames& names, MadeFolders& folders, const std::string& dir,
                               const std::string& raw_name, const arc_member_info_t& mi, ExtractTally& t) {
    const Claim c = names.claim_folder(file_name_is_raw(mi.charset) ? raw_name
                                                                     : file_name_bytes(mi.name, mi.name_len, mi.charset));
    if (c.path.empty()) return "";
    if (c.why == Renamed::kFolderTaken) return "an earlier member's file stands in its place";
    folders.note_member(dir, c.path + "/");
    if (!s.host.make_folder_below_root(c.path)) return terminal_text(s.host.last_reason());
    folders.keep(dir + "/" + c.path);
    ++t.folders_made;
    if (c.why == Renamed::kConfined)
        std::printf("%s: made as %s (%s)\n", terminal_text(raw_name.data(), raw_name.size(), mi.charset).c_str(),
                    terminal_text(c.path).c_str(), rename_reason(c.why));
    return "";
}

// The summary's end: where the output is, or that nothing was written (and
// the output folder, when this run made it, is gone again).
std::string output_part(const ExtractTally& t, MadeFolders& folders, const std::string& given_dir,
                        const std::string& dir) {
    const bool dir_gone = folders.remove_empty(given_dir);
    if (!t.files_kept && !t.folders_made) return "; nothing written" + (dir_gone ? ", " + terminal_text(given_dir) + " not kept" : "");
    return "; output in " + terminal_text(dir);
}

// The end of an extraction: the listing's outcome, the summary line, and
// the exit status.
int finish_extraction(Session& s, const Options& o, uint32_t type, int err, bool none_listed, const ExtractTally& t,
                      const std::string& interrupted_in, MadeFolders& folders, const std::string& given_dir,
                      const std::string& dir) {
    const module_api_t* api = s.api();
    const int stopped_by = interrupts::caught();
    bool listing_failed = !stopped_by && err != 0 && err != ARCERR_MALFORMED_HEADER;
    // A listing that ends with a warning (100: a header that fails its
    // check) is told and counted as one.
    const bool listing_warned = !stopped_by && err == ARCERR_MALFORMED_HEADER;
    const bool wrong_type = !stopped_by && none_listed && not_of_forced_type(s, o, o.args[0]);
    if (wrong_type) {
        listing_failed = true;
        err = ARCERR_UNKNOWN_FORMAT;
        say("%s: %s: %s", terminal_text(o.args[0]).c_str(), not_of_type_text(s, type).c_str(),
            code_text(api, err).c_str());
    } else if (listing_failed) {
        say("%s: %s", terminal_text(o.args[0]).c_str(), code_text(api, err).c_str());
    } else if (listing_warned) {
        say("%s: the listing ended with a warning: %s", terminal_text(o.args[0]).c_str(), code_text(api, err).c_str());
    }
    if (stopped_by && !interrupted_in.empty())
        say("%s: interrupted; its bytes are not kept", interrupted_in.c_str());
    std::string summary = extract_summary(api, o, t);
    if (listing_failed) summary += "; the listing stopped (" + code_text(api, err) + ")";
    if (listing_warned) summary += "; the listing ended with a warning (" + code_text(api, err) + ")";
    if (stopped_by) summary += "; interrupted";
    summary += output_part(t, folders, given_dir, dir);
    std::printf("%s\n", summary.c_str());
    if (const int sig = interrupts::caught()) {
        flush_stdout();
        return interrupts::exit_status(sig);
    }
    // Whole means whole: a warning, of a member or of the listing, fails the
    // command as unzip and 7-Zip do, though the bytes are kept.
    const bool warned = t.warned || t.skipped_warned || t.folders_warned || listing_warned;
    return t.failed || t.damaged || listing_failed || warned ? kModuleError : kOk;
}


// What an extraction carries from member to member. The run is split by
// job: opening (open_extraction), each member by its kind (folder_member,
// link_member, file_member, whose bytes are then settled by settle_whole or
// settle_failed), and the end (finish_extraction).
struct ExtractRun {
    ExtractRun(Session& session, const Options& options, uint32_t type, const std::string& output)
        : s(session), api(session.api()), o(options), dir(output), names(backslash_separates(type)), type(type) {}
    Session& s;
    const module_api_t* api;
    const Options& o;
    const std::string dir;  // the output folder, as its real path
    MadeFolders* folders = nullptr;
    OutputNames names;
    ExtractTally t;
    ProgressView* view = nullptr;  // null: no progress line
    uint32_t type;
    std::string raw_name;  // the member's name as listed, a buffer kept from member to member
};

// A member as listed: the values kept past its extraction, the status it
// was listed with, and its name for a person, made only when a line shows it.
class ListedMember {
public:
    ListedMember(arc_member_t* member, const arc_member_info_t& mi, uint64_t index, int status, std::string& raw)
        : m(member), values(mi), index(index), status(status), raw(raw) {
        named_ = mi.name != nullptr;
        raw.assign(named_ ? mi.name : "", named_ ? mi.name_len : 0);
    }
    const std::string& shown() {
        // A member without a name is told by its index.
        if (!shown_made_)
            shown_ = raw.empty() ? "member " + std::to_string(index) + " (no name)"
                                 : terminal_text(named_ ? raw.data() : nullptr, raw.size(), values.charset);
        shown_made_ = true;
        return shown_;
    }
    // The end of a line that tells more than the listing did: the listing's
    // warning, when it had one other than the one told.
    std::string listed_warning(const module_api_t* api, int told = 0) const {
        return status && status != told ? "; listed with a warning: " + code_text(api, status) : "";
    }
    // The bytes of the name for a file or folder of it.
    std::string file_name() const {
        return file_name_is_raw(values.charset) ? raw : file_name_bytes(values.name, values.name_len, values.charset);
    }

    arc_member_t* const m;
    const arc_member_info_t values;
    const uint64_t index;
    const int status;  // 100: a header that fails its check, yet the member was listed
    const std::string& raw;

private:
    bool named_ = false;
    bool shown_made_ = false;
    std::string shown_;
};

// A folder is made, as bsdtar, unzip and 7-Zip make it, empty or not,
// without a word.
void folder_member(ExtractRun& r, ListedMember& lm) {
    const std::string why_not = make_folder_member(r.s, r.names, *r.folders, r.dir, lm.raw, lm.values, r.t);
    if (!why_not.empty()) {
        ++r.t.skipped_dirs;
        std::printf("%s: not written: a folder (%s)\n", lm.shown().c_str(), why_not.c_str());
    }
    if (lm.status) {
        ++r.t.folders_warned;
        say("%s: listed with a warning: %s", lm.shown().c_str(), code_text(r.api, lm.status).c_str());
    }
}

// A link is never written: its target is a name (given as such, or as the
// member's bytes), and a file holding it would pass for the member itself.
void link_member(ExtractRun& r, ListedMember& lm) {
    ++r.t.skipped_links;
    std::printf("%s: not written: %s\n", lm.shown().c_str(),
                lm.values.size == 0 ? "a link (the format gives its target as a name)"
                                    : "a link (its bytes name its target)");
    if (lm.status) {
        ++r.t.skipped_warned;
        say("%s: listed with a warning: %s", lm.shown().c_str(), code_text(r.api, lm.status).c_str());
    }
}

// A member's file kept under a path other than its name says where.
void tell_renamed(ExtractRun& r, ListedMember& lm, const Claim& claim) {
    if (claim.why == Renamed::kNo) return;
    ++r.t.renamed;
    std::printf("%s: written as %s (%s)\n", lm.shown().c_str(), terminal_text(claim.path).c_str(),
                rename_reason(claim.why));
}

// A member the module calls whole: put in place, unless its bytes are not
// of the size or checksum the archive lists (the module hands those on;
// comparing them is the host's part). False when the file could not be put
// in place (the host's reason is its last error).
bool settle_whole(ExtractRun& r, ListedMember& lm, const Claim& claim, int rc, const WrittenBytes& written,
                  bool made) {
    const Mismatch mismatch = made ? damage_seen(r.type, lm.values, written) : Mismatch{};
    if (mismatch.what != Mismatch::kNone) {
        ++r.t.damaged;
        // Bytes that are not the member's replace no file.
        std::string fate = "the bytes are kept";
        if (r.s.host.output_path_taken()) {
            r.s.host.drop_output();
            fate = std::string("the bytes are not kept: ") + kLeftAsItWas;
        } else if (r.s.host.place_output()) {
            ++r.t.files_kept;
            tell_renamed(r, lm, claim);
        } else {
            fate = "the bytes are not kept: " + terminal_text(r.s.host.last_error());
        }
        say("%s: damaged: %s; %s%s", lm.shown().c_str(), mismatch_text(mismatch, lm.values, written).c_str(),
            fate.c_str(), lm.listed_warning(r.api).c_str());
        return true;
    }
    if (made && !r.s.host.place_output()) return false;
    ++r.t.files_kept;
    tell_renamed(r, lm, claim);
    ++r.t.extracted;
    // The extraction's own warning, else the listing's.
    const int warning = rc != ARCERR_OK ? rc : lm.status;
    if (warning != ARCERR_OK) {
        if (!r.t.warned++) r.t.first_warning = warning;
        say("%s: extracted with a warning%s: %s (the bytes are kept)", lm.shown().c_str(),
            rc != ARCERR_OK ? "" : " (told by the listing)", code_text(r.api, warning).c_str());
    }
    return true;
}

// A failed member keeps the bytes it wrote where no file stood, and leaves
// a file that stands there as it was; a file the host created but nothing
// reached would look like an empty member that extracted fine.
void settle_failed(ExtractRun& r, ListedMember& lm, const Claim& claim, int rc, const WrittenBytes& written,
                   uint64_t errors_before) {
    bool taken = false;
    uint64_t kept = 0;
    if (r.s.host.pending_output().pending) {
        taken = r.s.host.output_path_taken();
        if (!taken && written.size && r.s.host.place_output())
            kept = written.size;
        else
            r.s.host.drop_output();
    }
    if (kept) {
        ++r.t.files_kept;
        tell_renamed(r, lm, claim);
    }
    // The host's reason, when it failed at something for this member.
    const std::string host_reason = r.s.host.error_count() > errors_before ? r.s.host.last_error() : "";
    // A member listed with a warning that then fails: both are told.
    const std::string why = failure_details(rc, host_reason, r.dir, claim.path, lm.values, kept, taken) +
                            lm.listed_warning(r.api, rc);
    say("%s: %s%s", lm.shown().c_str(), code_text(r.api, rc).c_str(), why.c_str());
    if (rc == ARCERR_SIZE_LIMIT)
        ++r.t.cut;
    else if (kept)
        ++r.t.ended_early;
    if (!r.t.failed++) r.t.first_failure = rc;
}

// A file member: written below the folder under the path its name claims,
// then settled. False when an interrupt stopped it (its bytes are gone;
// `interrupted_in` names it).
bool file_member(ExtractRun& r, ListedMember& lm, arc_handle_t* h, std::string* interrupted_in) {
    const Claim claim = r.names.claim(lm.file_name(), lm.index);
    r.folders->note_member(r.dir, claim.path);
    if (r.view) r.view->name = lm.shown();
    const uint64_t errors_before = r.s.host.error_count();
    r.s.host.expect_outputs(true);
    int rc = r.api->extract_to_path(h, lm.m, r.dir.c_str(), claim.path.c_str());
    r.s.host.expect_outputs(false);
    if (interrupts::caught()) {
        r.s.host.drop_output();
        *interrupted_in = lm.shown();
        return false;
    }
    // The file the host made for this member, not yet settled.
    const bool made = r.s.host.pending_output().pending;
    const WrittenBytes written = made ? written_bytes(r.s) : WrittenBytes{};
    if ((rc == ARCERR_OK || rc == ARCERR_MALFORMED_HEADER) && settle_whole(r, lm, claim, rc, written, made))
        return true;
    // Whole but not put in place: the bytes are gone with their file.
    if (rc == ARCERR_OK || rc == ARCERR_MALFORMED_HEADER) rc = ARCERR_CREATE;
    settle_failed(r, lm, claim, rc, written, errors_before);
    return true;
}

// Opens the archive for extraction into dir, the host guarding what it
// writes: the handle, or null with the exit status in *status (an
// interrupt while opening prints the summary of nothing).
arc_handle_t* open_extraction(Session& s, const Options& o, const Options& asked, const struct stat& input_st,
                              const std::string& dir, const std::string& given_dir, MadeFolders& folders,
                              ProgressView& view, uint32_t* type, int* status) {
    guard_outputs(s.host, dir, input_st, o.limit);
    arc_open_opts_t opts = s.open_opts(asked);
    if (isatty(2)) {
        opts.callback = reinterpret_cast<uint64_t>(&progress_bar);
        opts.user = reinterpret_cast<uint64_t>(&view);
    }
    int open_err = 0;
    arc_handle_t* h = open_archive(s, o, o.args[0], &opts, type, &open_err);
    if (h) return h;
    if (const int sig = interrupts::caught()) {
        const ExtractTally none;
        std::printf("%s; interrupted%s\n", extract_summary(s.api(), o, none).c_str(),
                    output_part(none, folders, given_dir, dir).c_str());
        flush_stdout();
        *status = interrupts::exit_status(sig);
        return nullptr;
    }
    folders.remove_empty();
    *status = kModuleError;
    return nullptr;
}

}  // namespace

int cmd_extract(const Options& o) {
    // Before anything is made: from here on an interrupt removes it.
    interrupts::install();
    if (!input_ok(o.args[0])) return kModuleError;
    struct stat input_st {};
    if (::stat(o.args[0].c_str(), &input_st) != 0) {
        say("%s: %s", terminal_text(o.args[0]).c_str(), ulmhost::failure_text(errno).c_str());
        return kModuleError;
    }
    std::string dir = o.args[1];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    MadeFolders folders;
    if (!folders.make_output_folder(dir)) return kModuleError;
    const std::string given_dir = dir;
    // --limit keeps the first BYTES bytes of a member, and calls it cut only
    // when it goes on past them: the module, which calls a member cut once
    // it reaches its limit, is given one byte more than the host keeps.
    Options asked = o;
    if (o.limit && o.limit < UINT64_MAX) asked.limit = o.limit + 1;
    Session s(asked);
    if (!s.ok) {
        folders.remove_empty();
        return kModuleError;
    }
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real)) dir = real;
    ProgressView view;
    uint32_t type = 0;
    int status = kOk;
    arc_handle_t* h = open_extraction(s, o, asked, input_st, dir, given_dir, folders, view, &type, &status);
    if (!h) return status;
    // Summing what is written costs a little on every byte: only where
    // there are checksums to compare it with.
    s.host.digest_writes(written_digest(type));
    ExtractRun r(s, o, type, dir);
    r.folders = &folders;
    if (isatty(2)) r.view = &view;
    int err = 0;
    uint64_t index = 0;
    std::string interrupted_in;
    for (arc_member_t* m = r.api->first_member(h, &err); m && !interrupts::caught();
         m = r.api->next_member(h, &err), ++index) {
        const arc_member_info_t* mi = r.api->get_member_info(m);
        if (!mi) break;
        ListedMember lm(m, *mi, index, err, r.raw_name);
        if (mi->kind == ARCKIND_DIR)
            folder_member(r, lm);
        else if (mi->kind & ARCKIND_LINK)
            link_member(r, lm);
        else if (!file_member(r, lm, h, &interrupted_in))
            break;
    }
    r.api->close(h);
    return finish_extraction(s, o, type, err, index == 0, r.t, interrupted_in, folders, given_dir, dir);
}

}  // namespace ulmcli
