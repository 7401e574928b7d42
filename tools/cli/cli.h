// Shared pieces of the ulm command line: options, the loaded module with its
// host and instance, and the printing helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"

namespace ulmcli {

enum Exit { kOk = 0, kModuleError = 1, kUsage = 2 };

struct Options {
    std::vector<std::string> args;  // positional arguments after the command
    bool json = false;
    uint32_t forced_type = 0;
    std::string filter = "all";     // all | default | id,id,...
    uint64_t limit = 0;
    int embedded = 2;               // 2 not given, else -1, 0, 1
    uint64_t scan_limit = 65536;
    uint64_t chunk = 0;             // decompress: bytes fed per call, 0 = all
};

// A module loaded in a fresh host, with an instance made from it.
struct Session {
    ulmhost::TestHost host;
    std::unique_ptr<ulmhost::Module> module;
    arc_instance_t* inst = nullptr;
    arc_type_desc_t* filter_list = nullptr;  // built from --filter, or null
    bool ok = false;

    explicit Session(const Options& o);
    ~Session();
    const module_api_t* api() const { return module->api(); }
    arc_open_opts_t open_opts(const Options& o) const;
};

std::string error_text(const module_api_t* api, int code);
// A member name for people: UTF-8 kept, other bytes as \xNN.
std::string printable_name(const char* name, uint32_t len, const char* charset);
uint32_t parse_type(const std::string& s);  // id or display name; 0 unknown

int cmd_info(const Options& o);
int cmd_types(const Options& o);
int cmd_errors(const Options& o);
int cmd_detect(const Options& o);
int cmd_list(const Options& o);
int cmd_extract(const Options& o);
int cmd_decompress(const Options& o);

}  // namespace ulmcli
