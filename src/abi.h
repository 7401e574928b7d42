// The module's binary interface: every record and constant that crosses the
// C boundary between the host engine and the module. Layouts are packed and
// their sizes are fixed; the static_asserts below guard them. It sits on the
// ground floor of src/: it includes nothing of the module, and every layer
// (host, util, core, the readers, module) may include it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Type ids -------------------------------------------------------------
enum : uint32_t {
    ARCTYPE_UNKNOWN = 0,
    ARCTYPE_ARJ = 1,
    ARCTYPE_ZIP = 2,
    ARCTYPE_GZ = 3,
    ARCTYPE_TAR = 5,
    ARCTYPE_ZIP_SFX = 6,
    ARCTYPE_ARJ_SFX = 7,
    ARCTYPE_UUE = 8,
    ARCTYPE_LZH = 9,
    ARCTYPE_LZH_SFX = 10,
    ARCTYPE_ZOO = 13,
    ARCTYPE_MIME = 15,
    ARCTYPE_TNEF = 16,
    ARCTYPE_MSCOMPRESS = 17,
    ARCTYPE_CAB = 18,
    ARCTYPE_CAB_SFX = 19,
    ARCTYPE_RAR = 20,
    ARCTYPE_RAR_SFX = 21,
    ARCTYPE_JAR = 22,
    ARCTYPE_BINHEX = 23,
    ARCTYPE_BZ2 = 24,
    ARCTYPE_ACE = 25,
    ARCTYPE_ACE_SFX = 26,
    ARCTYPE_BASE64 = 27,
    ARCTYPE_PGP = 28,
    ARCTYPE_MACBINARY = 29,
    ARCTYPE_CHM = 30,
    ARCTYPE_CPIO = 31,
    ARCTYPE_RPM = 32,
    ARCTYPE_NSIS = 33,
    ARCTYPE_7Z = 34,
    ARCTYPE_7Z_SFX = 35,
    ARCTYPE_AUTOIT = 37,
    ARCTYPE_SAPCAR = 38,
    ARCTYPE_INNO = 39,
    ARCTYPE_XAR = 40,
    ARCTYPE_XZ = 41,
    ARCTYPE_AUTOHOTKEY = 42,
    ARCTYPE_SMART_INSTALL = 43,
    ARCTYPE_CRX = 44,
    ARCTYPE_OFFICE_XML = 45,
    ARCTYPE_SETUP_FACTORY = 46,
    ARCTYPE_MSI = 47,
    ARCTYPE_DEB = 48,
    ARCTYPE_PYTHON_INSTALLER = 49,
    ARCTYPE_MBOX = 1000,
    ARCTYPE_MBOX_NETSCAPE = 1001,
    ARCTYPE_MBOX_EUDORA = 1002,
    ARCTYPE_SQUID = 1003,
    ARCTYPE_PEGASUS = 1004,
    ARCTYPE_PST = 1005,
    ARCTYPE_OST = 1006,
    ARCTYPE_MBOX_IMAP = 1007,
    ARCTYPE_ISO9660 = 2000,
    ARCTYPE_DMG = 2002,
    ARCTYPE_HFS = 2003,
    ARCTYPE_WIM = 2005,
    ARCTYPE_EMBEDDED = 2200,
    ARCTYPE_PE_RESOURCE = 2201,
    ARCTYPE_PDF = 2202,
    ARCTYPE_XDP = 2203,
    ARCTYPE_PE_SECTION = 2204,
};

// ---- Error codes ------------------------------------------------------------
enum : int {
    ARCERR_OK = 0,
    ARCERR_NO_MEMORY = 1,
    ARCERR_OPEN = 2,
    ARCERR_READ = 3,
    ARCERR_WRITE = 4,
    ARCERR_CREATE = 5,
    ARCERR_ALL_ENCRYPTED = 6,
    ARCERR_INCOMPLETE_BLOCK = 7,
    ARCERR_BAD_HEADER = 8,
    ARCERR_ENCRYPTED = 9,
    ARCERR_UNSUPPORTED_METHOD = 10,
    ARCERR_BAD_DATA = 11,
    ARCERR_OBSOLETE = 12,
    ARCERR_BAD_FORMAT = 13,
    ARCERR_HEADER_CRC = 14,
    ARCERR_DATA_CRC = 15,
    ARCERR_FILE_CRC = 16,
    ARCERR_BAD_TABLE = 17,
    ARCERR_UNSUPPORTED_VERSION = 18,
    ARCERR_UNEXPECTED_EOF = 19,
    ARCERR_BAD_HANDLE = 22,
    ARCERR_UNSUPPORTED_SPECIAL = 23,
    ARCERR_UNSUPPORTED_TYPE = 24,
    ARCERR_NOT_FOUND = 25,
    ARCERR_UNKNOWN_FORMAT = 26,
    ARCERR_NO_FILES = 27,
    ARCERR_MULTI_VOLUME = 28,
    ARCERR_SIZE_LIMIT = 29,
    ARCERR_CALLBACK = 30,
    ARCERR_TOTAL_LOSS = 31,
    ARCERR_MEMORY_LIMIT = 32,
    ARCERR_MALFORMED_HEADER = 100,
    ARCERR_ABORTED = 101,
};

// ---- Member kinds and flags -------------------------------------------------
enum : uint32_t {
    ARCKIND_FILE = 1,
    ARCKIND_DIR = 2,
    ARCKIND_LINK = 4,
    ARCKIND_SPECIAL = 8,
    ARCKIND_SCRIPT = 16,
    ARCKIND_COMMENT = 32,
    ARCKIND_PE_RESOURCE = 64,
    ARCKIND_PE_SECTION = 128,
};
enum : uint32_t {
    ARCFLAG_ENCRYPTED = 1,
    ARCFLAG_CACHE = 2,
    ARCFLAG_STORED = 4,  // bytes stored as they are in the container
};

// ---- Progress ---------------------------------------------------------------
enum : uint8_t {
    PROGRESS_BEGIN = 1,
    PROGRESS_RUNNING = 2,
    PROGRESS_END = 4,
    PROGRESS_LAST_CHUNK = 8,
    PROGRESS_ABORTED = 16,
    PROGRESS_SKIP = 32,
};

#pragma pack(push, 1)
struct progress_info_t {
    uint64_t position;
    uint64_t total;
    uint8_t state;
};
#pragma pack(pop)
typedef int (*progress_fn)(int zero, progress_info_t* info, uint64_t user);

// ---- Host interfaces --------------------------------------------------------
struct host_core_t;
typedef void* (*host_get_interface_fn)(host_core_t* core, uint64_t handle, uint32_t id);
typedef uint64_t (*host_query_fn)(host_core_t* core, uint64_t handle, uint32_t id, uint32_t arg);
struct host_core_t {
    void* reserved;  // never read by the module
    host_get_interface_fn get_interface;
    host_query_fn query;
};

enum : uint32_t { HOST_IFACE_SVC = 0, HOST_IFACE_IO = 1, HOST_IFACE_GATE = 12 };

typedef void host_file_t;  // opaque to the module
typedef int (*host_open_fn)(host_core_t*, uint64_t, host_file_t** out, const char* path, int zero, uint64_t file_scope);
typedef int (*host_close_fn)(host_core_t*, uint64_t, host_file_t* f);
// Reads up to n bytes at the file's position into buf and tells in *got how
// many. The module relies on one rule: a read hands over all n bytes, unless
// the file ends before them or the read fails, and never more. A host that
// gets its bytes in pieces (a pipe, a network file) gathers them before it
// answers: the module asks no second time for the rest. A short count is
// taken as the end of the file; where the file is longer than that (its
// size, as a seek to its end told it when the module opened it), the read
// failed, and the operation answers ARCERR_READ.
typedef int (*host_read_fn)(host_core_t*, uint64_t, host_file_t* f, void* buf, uint64_t n, uint64_t* got);
typedef int (*host_write_fn)(host_core_t*, uint64_t, host_file_t* f, const void* buf, uint64_t n, uint64_t* put);
// Tells the file's position in *pos; 0 when it did. A tell of the input that
// fails is a failed read.
typedef int (*host_tell_fn)(host_core_t*, uint64_t, host_file_t* f, int64_t* pos);
// Places the file at off from its start (whence 0) or its end (whence 2);
// 0 when it did. The module asks only for positions from 0 up, past the
// end too (where a read then gets nothing, as after lseek), and asks the
// input's size once, at the open, by a seek to its end and a tell. A seek of
// the input that fails is a failed read, as a short read before the end is:
// the operation answers ARCERR_READ, never takes it for the end of the
// file. A size the host cannot tell fails the open with ARCERR_READ.
typedef int (*host_seek_fn)(host_core_t*, uint64_t, host_file_t* f, int64_t off, int whence);
typedef void* (*host_alloc_fn)(host_core_t*, uint64_t, uint64_t n);
typedef void (*host_free_fn)(host_core_t*, uint64_t, void* p);
typedef int (*host_gets_fn)(host_core_t*, uint64_t, host_file_t* f, char* buf, int size);
typedef int (*host_getc_fn)(host_core_t*, uint64_t, host_file_t* f);
typedef int (*host_putc_fn)(host_core_t*, uint64_t, host_file_t* f, int byte);
typedef void (*host_unused_fn)(void);

// Interface 1: one function per 8-byte slot. A read is whole but at the end
// of the file (host_read_fn); an allocation the host refuses (alloc answers
// null) makes the operation answer ARCERR_NO_MEMORY, or ARCERR_MEMORY_LIMIT
// where a cap was met, as a failed read or seek makes it answer ARCERR_READ
// (or ARCERR_UNEXPECTED_EOF) and a failed write ARCERR_WRITE, never a damage
// code or an unknown format. Nor ARCERR_OK: an operation (an open or a
// detection, a listing step, an extraction) during which the host refused
// any of these answers what was refused, since what it would hand over (a
// type, a member, its bytes) may not be what the file holds.
struct host_io_t {
    host_open_fn open;          // 0
    host_close_fn close;        // 1
    host_read_fn read;          // 2: whole but at the end of the file
    host_write_fn write;        // 3
    host_tell_fn tell;          // 4
    host_seek_fn seek;          // 5
    host_unused_fn slot6_15[10];  // 6..15: never called (9, 10, 11 exist)
    host_alloc_fn alloc;        // 16
    host_free_fn free;          // 17
    host_alloc_fn alloc_zero;   // 18
    host_gets_fn read_line;     // 19
    host_unused_fn slot20;      // 20: never called
    host_getc_fn read_byte;     // 21
    host_putc_fn write_byte;    // 22
};

// Interface 0 is a packed table: a 4-byte word, then function pointers at byte
// offsets 4 + 8k. The module reads only the slots below, always with memcpy.
enum : size_t {
    HOST_SVC_VALUE_OFFSET = 4 + 8 * 25,        // 204: u64 (core, handle)
    HOST_SVC_FILE_SCOPE_OFFSET = 4 + 8 * 46,   // 372: u64 (core, handle)
    HOST_SVC_PROPERTY_SET_OFFSET = 4 + 8 * 60, // 484: int (core, handle, u32 id, u32 value)
    HOST_SVC_PROPERTY_GET_OFFSET = 4 + 8 * 61, // 492: int (core, handle, u32 id, u32* value)
    HOST_SVC_SIZE = 4 + 8 * 62,
};
typedef uint64_t (*host_svc_getter_fn)(host_core_t*, uint64_t);
typedef int (*host_svc_property_set_fn)(host_core_t*, uint64_t, uint32_t id, uint32_t value);
typedef int (*host_svc_property_get_fn)(host_core_t*, uint64_t, uint32_t id, uint32_t* value);
// Interface 12: a gate with one entry in its first slot, asked with the
// host's answer to query (HOST_IFACE_GATE, HOST_GATE_QUERY).
enum : uint32_t { HOST_GATE_QUERY = 3 };
typedef int (*host_gate_fn)(uint64_t value, uint32_t a, uint32_t b);

// ---- Static records ---------------------------------------------------------
#pragma pack(push, 1)
struct module_dep_t {
    char name[32];
    uint32_t version[3];
    uint32_t version4;
    uint32_t last;
};

struct module_info_t {
    char short_name[32];
    uint32_t version[4];
    uint16_t build_year;
    uint8_t build_month, build_day, build_hour, build_minute, build_second, build_zero;
    uint64_t reserved;
    const module_dep_t* deps;
    const char* description;
    uint8_t rest[72];
};

struct arc_type_desc_t {
    arc_type_desc_t* next;
    uint32_t type;
    char name[50];
    char extensions[50];
};

struct arc_instance_opts_t {
    uint8_t version;
    uint8_t scan_present;
    uint64_t size_limit;
    int32_t scan_mode;
    uint64_t scan_limit;
};

struct arc_open_opts_t {
    uint8_t version;
    uint8_t scan_present;
    uint64_t size_limit;
    uint64_t callback;  // progress_fn, as a 64-bit value
    uint64_t user;
    uint32_t step;
    uint8_t unused[8];
    int32_t scan_mode;
    uint64_t scan_limit;
};

struct arc_member_info_t {
    const char* name;
    uint32_t name_len;
    const char* charset;
    uint64_t size;
    uint64_t packed;
    uint32_t kind;
    uint32_t crc;
    uint32_t flags;
};

struct strm_bufs_t {
    const uint8_t* in;
    uint64_t in_len;
    uint8_t* out;
    uint64_t out_cap;
};
#pragma pack(pop)

static_assert(sizeof(progress_info_t) == 17);
static_assert(sizeof(module_dep_t) == 52);
static_assert(sizeof(module_info_t) == 152);
static_assert(sizeof(arc_type_desc_t) == 112);
static_assert(sizeof(arc_instance_opts_t) == 22);
static_assert(sizeof(arc_open_opts_t) == 50);
static_assert(offsetof(arc_open_opts_t, scan_mode) == 38);
static_assert(sizeof(arc_member_info_t) == 48);
static_assert(offsetof(arc_member_info_t, size) == 20);
static_assert(sizeof(host_io_t) == 23 * 8);
static_assert(offsetof(host_io_t, alloc) == 16 * 8);
static_assert(offsetof(host_io_t, read_byte) == 21 * 8);

// ---- Opaque objects and the operation table -----------------------------------
struct arc_instance_t;
struct arc_handle_t;
struct arc_member_t;
struct strm_t;

struct module_api_t {
    arc_instance_t* (*create)(host_core_t* core, uint64_t handle, int* err, const arc_instance_opts_t* opts);
    int (*destroy)(arc_instance_t* inst);
    int (*get_types)(arc_instance_t* inst, arc_type_desc_t** out);
    int (*add_type)(arc_instance_t* inst, const arc_type_desc_t* desc, arc_type_desc_t** head);
    void (*free_types)(arc_instance_t* inst, arc_type_desc_t** head);
    int (*detect_path)(arc_instance_t* inst, host_core_t* core, uint64_t handle, const char* path,
                       const arc_type_desc_t* filter, int* err, const arc_open_opts_t* opts);
    int (*detect_file)(arc_instance_t* inst, host_core_t* core, uint64_t handle, host_file_t* file,
                       const char* name, const arc_type_desc_t* filter, int* err, const arc_open_opts_t* opts);
    arc_handle_t* (*open_path)(arc_instance_t* inst, host_core_t* core, uint64_t handle, const char* path,
                               const arc_type_desc_t* filter, int* err, uint32_t* type,
                               const arc_open_opts_t* opts);
    arc_handle_t* (*open_file)(arc_instance_t* inst, host_core_t* core, uint64_t handle, host_file_t* file,
                               const char* name, const arc_type_desc_t* filter, int* err, uint32_t* type,
                               const arc_open_opts_t* opts);
    int (*close)(arc_handle_t* h);
    arc_member_t* (*first_member)(arc_handle_t* h, int* err);
    arc_member_t* (*next_member)(arc_handle_t* h, int* err);
    int (*extract_to_path)(arc_handle_t* h, arc_member_t* m, const char* dir, const char* name);
    int (*extract_to_file)(arc_handle_t* h, arc_member_t* m, host_file_t* out);
    uint64_t (*get_archive_size)(arc_handle_t* h);
    uint64_t (*get_total_size)(arc_handle_t* h);
    uint64_t (*get_member_count)(arc_handle_t* h);
    int (*get_version)(uint32_t* out);
    arc_member_info_t* (*get_member_info)(arc_member_t* m);
    int (*get_error_text)(uint32_t code, char* buf);
    strm_t* (*stream_open)(arc_instance_t* inst, host_core_t* core, uint64_t handle, uint32_t method, int* err);
    void (*stream_close)(strm_t* s);
    int (*stream_reset)(strm_t* s, int* err);
    int (*stream_process)(strm_t* s, strm_bufs_t* bufs, uint64_t* consumed, uint64_t* produced, int* err);
};
static_assert(sizeof(module_api_t) == 24 * 8);

// The three exports.
__attribute__((visibility("default"))) int module_get_abi_version(void);
__attribute__((visibility("default"))) const module_info_t* module_get_info(void);
__attribute__((visibility("default"))) const module_api_t* module_get_api(void);

}  // extern "C"
