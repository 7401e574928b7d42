#include "sweep/sweep_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/drive_common.h"
#include "installers/autoit/au3_writer.h"
#include "installers/smartinstall/sim_writer.h"
#include "mail/squid/squid_writer.h"
#include "mail/tnef/tnef_writer.h"
#include "packages/sapcar/sapcar_writer.h"
#include "support/inno_builder.h"
#include "support/module_env.h"

namespace sweep {

namespace {

// The cache's folders of real files made by the formats' own programs, and
// of the other projects' test data.
constexpr const char* kSamples = "samples";
constexpr const char* kPeerSets[] = {"libarchive-tests", "libcdio-images", "libmspack-tests"};

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// What lies beside the inputs and is none: the scripts that made them,
// notes and licences.
bool no_input(const std::string& name) {
    return name[0] == '.' || ends_with(name, ".sh") || ends_with(name, ".py") || ends_with(name, ".md") ||
           name == "LICENSE" || name == "COPYING" || name == "SOURCE_VERSION";
}

// Every file below dir (links followed: set-up links the samples in), in
// name order; depth bounds a folder that links to itself.
void walk(const std::string& dir, int depth, std::vector<std::string>* out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (!no_input(name)) names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 8) walk(path, depth + 1, out);
        } else if (S_ISREG(st.st_mode)) {
            out->push_back(path);
        }
    }
}

std::string fixtures_root() {
    std::string root = ulmtest::fixture("");
    root.pop_back();  // the '/' fixture() puts before a name
    return root;
}

struct Typed {
    int type;
    bool committed;
    Input input;
};

// The files below root, each with the type a clean detection gives it.
void add_typed(const std::string& root, const std::string& prefix, bool committed, std::vector<Typed>* out) {
    static Runner probe(ulmtest::temp_dir());
    if (!probe.ok() || root.empty()) return;
    std::vector<std::string> paths;
    walk(root, 0, &paths);
    for (const std::string& p : paths) {
        Input in;
        in.path = p;
        in.label = prefix + p.substr(root.size() + 1);
        out->push_back({probe.detect(p), committed, std::move(in)});
    }
}

std::string cache_label(const char* set) { return std::string(".cache/") + set + "/"; }

// Every fixture and sample; made once per process.
const std::vector<Typed>& own_index() {
    static const std::vector<Typed> all = [] {
        std::vector<Typed> out;
        add_typed(fixtures_root(), "", true, &out);
        add_typed(ulmtest::cached(kSamples), cache_label(kSamples), false, &out);
        return out;
    }();
    return all;
}

// The other projects' test data; made on first use.
const std::vector<Typed>& peer_index() {
    static const std::vector<Typed> all = [] {
        std::vector<Typed> out;
        for (const char* set : kPeerSets) add_typed(ulmtest::cached(set), cache_label(set), false, &out);
        return out;
    }();
    return all;
}

void write_input(const std::string& dir, const std::string& name, uint32_t type, const std::vector<uint8_t>& bytes,
                 std::vector<Input>* out) {
    Input in;
    in.path = dir + "/" + name;
    in.label = "(written here) " + name;
    in.type = type;
    ulmtest::write_file(in.path, bytes);
    out->push_back(std::move(in));
}

std::string text(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(seed + (i * 7 + i / 13) % 23));
    return s;
}

// Inputs of the formats no free tool writes, from the tests' own writers:
// a few members each, over the formats' methods. Only those no committed
// fixture holds already: the fuzz seeds (tests/fixtures/fuzz-seeds) are
// fixtures too, and reach the sweep through own_index().
void written_inputs(const Family& family, const std::string& dir, std::vector<Input>* out) {
    const std::string name = family.name;
    const std::string a = text(3000, 'a'), b = text(40000, 'A');
    if (name == "SapCar") {
        namespace car = sapcar_writer;
        const std::string blocks = car::block("UD", "stored") + car::blocks_201({"+tail"});
        write_input(dir, "two-versions-201.sar", 0,
                    car::archive("CAR 2.01",
                                 {car::entry("RG", "a.txt", a.size(), true, car::blocks_201({a}, 0)),
                                  car::entry("DR", "dir", 0, true, ""),
                                  car::entry("RG", "dir/b.txt", b.size(), true,
                                             car::blocks_201({b.substr(0, 9000), b.substr(9000)}, 3)),
                                  car::entry("RG", "stored", 6, true, blocks)}),
                    out);
        write_input(dir, "one-stream-200.sar", 0,
                    car::archive("CAR 2.00", {car::entry("RG", "one", b.size(), false, car::blocks_200(b, 1000)),
                                              car::entry("RG", "two", a.size(), false, car::blocks_200(a, 64))}),
                    out);
    } else if (name == "AutoIt") {
        namespace au3 = ulmtest::au3;
        const au3::Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
        const au3::Bytes x(a.begin(), a.end()), y(b.begin(), b.end());
        const std::vector<au3::Entry> entries = {
            {.record = au3::Record::kScript, .name = "hello.au3", .data = x, .packing = au3::Packing::kLzss},
            {.record = au3::Record::kFile, .name = "C:\\dist\\b.bin", .data = y, .packing = au3::Packing::kJb01},
            {.record = au3::Record::kFile, .name = "readme.txt", .data = au3::Bytes(x.begin(), x.begin() + 500)},
        };
        write_input(dir, "script-v5.a3x", 0, au3::Writer(5, key).script(entries), out);
        write_input(dir, "script-v6.a3x", 0, au3::Writer(6, key).script(entries), out);
    } else if (name == "Tnef") {
        namespace tnef = ulmtest::tnef;
        const ulmtest::Bytes one = tnef::attachment("one.txt", ulmtest::bytes_of(a));
        const ulmtest::Bytes two = tnef::attachment("two.bin", ulmtest::bytes_of(b));
        write_input(dir, "winmail.dat", 0, ulmtest::concat(ulmtest::concat(tnef::head(), one), two), out);
    } else if (name == "Inno") {
        namespace inno = ulmtest::inno;
        // A solid LZMA2 run of call-converted code, and bzip2 chunks of an
        // older layout, each member in a chunk of its own; forced, as the
        // loaders the writer makes are no program images.
        inno::Installer solid;
        solid.index = 111;
        solid.method = inno::kLzma2;
        inno::Entry tool{"bin\\tool.exe", inno::sample(20000, 33)};
        tool.filter = true;
        solid.entries = {{"readme.txt", inno::text(a)}, tool, {"empty.dat", {}}};
        write_input(dir, "solid-lzma2.exe", ARCTYPE_INNO, solid.build(), out);
        inno::Installer chunks;
        chunks.index = 8;
        chunks.method = inno::kBzip2;
        chunks.solid = false;
        chunks.entries = {{"a.txt", inno::text(a)}, {"b.txt", inno::text(b)}};
        write_input(dir, "chunks-bzip2.exe", ARCTYPE_INNO, chunks.build(), out);
    } else if (name == "SetupFactory") {
        // The dependency overlay of the fixtures behind a program image (the
        // full, no-script and PIN overlays are committed so, as fuzz seeds).
        ulmtest::Bytes file = ulmtest::sim::program();
        const ulmtest::Bytes o = ulmtest::fixture_bytes("setupfactory/dependency.bin");
        file.insert(file.end(), o.begin(), o.end());
        write_input(dir, "setup-dependency.bin.exe", 0, file, out);
    } else if (name == "SmartInstall") {
        // (The installer around the fixtures' cabinet is a fuzz seed.)
        namespace sim = ulmtest::sim;
        sim::Installer files;
        files.files = {{"dir\\a.txt", ulmtest::bytes_of(a)}, {"b.bin", ulmtest::bytes_of(b)}};
        files.blocks = {ulmtest::bytes_of("block data")};
        write_input(dir, "files.exe", 0, sim::build(files), out);
    } else if (name == "Embedded") {
        // An archive behind bytes of no format, in a file named as an
        // archive: what the embedded scan looks for.
        for (const char* inner : {"sevenz/lzma.7z", "arj/m1.arj"}) {
            ulmtest::Bytes file = ulmtest::bytes_of(a);
            const ulmtest::Bytes x = ulmtest::fixture_bytes(inner);
            file.insert(file.end(), x.begin(), x.end());
            const std::string base = std::strrchr(inner, '/') + 1;
            write_input(dir, "behind-text-" + base, 0, file, out);
        }
    } else if (name == "Squid") {
        write_input(dir, "00000A1B", ARCTYPE_SQUID, ulmtest::squid::object("http://example.invalid/b.txt", b), out);
    }
}

}  // namespace

std::vector<Input> inputs_of(const Family& family, const std::string& work_dir, bool peers) {
    std::vector<Input> out;
    if (std::strcmp(family.name, "Stream") == 0) {
        std::vector<std::string> paths;
        walk(fixtures_root() + "/stream", 0, &paths);
        for (const std::string& p : paths) {
            Input in;
            in.path = p;
            in.label = p.substr(fixtures_root().size() + 1);
            in.method = ulmhost::stream_method_of(p);
            if (in.method) out.push_back(std::move(in));
        }
        return out;
    }
    const bool detection = family.types.size() == 0;
    auto take = [&](const std::vector<Typed>& index) {
        for (const Typed& t : index) {
            const bool typed = std::find(family.types.begin(), family.types.end(), static_cast<uint32_t>(t.type)) !=
                               family.types.end();
            if (detection ? t.type == 0 && t.committed : typed) out.push_back(t.input);
        }
    };
    take(own_index());
    if (peers) take(peer_index());
    written_inputs(family, work_dir, &out);
    return out;
}

}  // namespace sweep
