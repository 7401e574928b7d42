// The module's binary interface: every record and constant that crosses the
// C boundary between the host engine and the module. It is C: a C11 or a C++
// host includes it (installed as <ulmeck/abi.h>), and so does the module.
// Layouts are packed and their sizes are fixed; the static assertions below
// guard them in either language. It sits on the ground floor of src/: it
// includes nothing of the module, and every layer (host, util, core, the
// readers, module) may include it.
//
// docs/host.md walks a host through it; the head of each declaration says
// what a host may rely on and what it must do. In short:
//   - the handle a host hands in with its core record is its own value, and
//     it must not be 0 (ARCERR_BAD_HANDLE, "Error archive handle.");
//   - its open gets no mode: the input and the outputs arrive alike;
//   - a member's kind is a set of ARCKIND_ bits, not one value;
//   - a size a format does not store comes as 0;
//   - get_member_count counts files, scripts and comments, not every
//     member listed;
//   - the stream decompressor has codes of its own (STRMERR_), not ARCERR_.
#pragma once

#include <stddef.h>
#include <stdint.h>

// An enumeration of constants of a fixed type in C++; C takes the same
// values as int constants (every value fits).
#ifdef __cplusplus
#define ULM_ABI_ENUM(type) enum : type
#define ULM_ABI_ASSERT(what) static_assert(what, #what)
#else
#define ULM_ABI_ENUM(type) enum
#define ULM_ABI_ASSERT(what) _Static_assert(what, #what)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Type ids -------------------------------------------------------------
// What detection and open answer, and what a filter list holds; the names a
// host shows come from the instance's type list (get_types).
ULM_ABI_ENUM(uint32_t) {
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
// What every operation of the archive side answers; get_error_text gives
// each its text. ARCERR_BAD_HANDLE means a missing or unusable argument of
// any kind: a null pointer, a core record without interface 1, a host handle
// of 0. ARCERR_MALFORMED_HEADER is a warning: it comes with a member that is
// still given. The stream decompressor answers codes of its own (STRMERR_,
// below).
ULM_ABI_ENUM(int) {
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
// A member's kind is a set of these bits, not one value: test a bit with &,
// never compare the whole kind with ==. A ZIP entry that is a symbolic link
// comes as ARCKIND_FILE | ARCKIND_LINK (5): its bytes are the link's target.
// A member found in a program's resources or sections carries
// ARCKIND_PE_RESOURCE or ARCKIND_PE_SECTION beside its own bits. Only a kind
// of exactly ARCKIND_DIR has no bytes (extracting it answers ARCERR_OK and
// writes nothing).
ULM_ABI_ENUM(uint32_t) {
    ARCKIND_FILE = 1,
    ARCKIND_DIR = 2,
    ARCKIND_LINK = 4,
    ARCKIND_SPECIAL = 8,
    ARCKIND_SCRIPT = 16,  // content the module made (an installer's script)
    ARCKIND_COMMENT = 32,
    ARCKIND_PE_RESOURCE = 64,
    ARCKIND_PE_SECTION = 128,
};
ULM_ABI_ENUM(uint32_t) {
    ARCFLAG_ENCRYPTED = 1,
    ARCFLAG_CACHE = 2,
    ARCFLAG_STORED = 4,  // bytes stored as they are in the container
};

// ---- Progress ---------------------------------------------------------------
// The host's progress callback (arc_open_opts_t), called during an
// extraction on the calling thread; an answer other than 0 stops the
// extraction with ARCERR_ABORTED.
ULM_ABI_ENUM(uint8_t) {
    PROGRESS_BEGIN = 1,
    PROGRESS_RUNNING = 2,
    PROGRESS_END = 4,
    PROGRESS_LAST_CHUNK = 8,
    PROGRESS_ABORTED = 16,
    PROGRESS_SKIP = 32,
};

#pragma pack(push, 1)
typedef struct progress_info_t {
    uint64_t position;
    uint64_t total;
    uint8_t state;
} progress_info_t;
#pragma pack(pop)
typedef int (*progress_fn)(int zero, progress_info_t* info, uint64_t user);

// ---- Host interfaces --------------------------------------------------------
// The module has no access of its own to files or memory: every host
// function below gets first the core record and the handle given to the
// call that made the object (an instance, a handle, a stream), and runs on
// the thread that called the module. The handle is the host's own value,
// which the module only passes back; it must not be 0: every operation that
// takes a core record refuses a handle of 0 as it refuses a null core record
// (ARCERR_BAD_HANDLE, "Error archive handle."; stream_open answers null).
// The address of the host's own context, cast, is a handle:
// (uint64_t)(uintptr_t)&my_host.
typedef struct host_core_t host_core_t;
typedef void* (*host_get_interface_fn)(host_core_t* core, uint64_t handle, uint32_t id);
typedef uint64_t (*host_query_fn)(host_core_t* core, uint64_t handle, uint32_t id, uint32_t arg);
struct host_core_t {
    void* reserved;  // never read by the module
    host_get_interface_fn get_interface;  // HOST_IFACE_IO is required; null for the others is fine
    host_query_fn query;  // asked only (HOST_IFACE_GATE, HOST_GATE_QUERY)
};

ULM_ABI_ENUM(uint32_t) { HOST_IFACE_SVC = 0, HOST_IFACE_IO = 1, HOST_IFACE_GATE = 12 };

typedef void host_file_t;  // opaque to the module
// Opens path and answers 0 with the file in *out. No mode comes with it:
// the input of detect_path and open_path and the outputs of extract_to_path
// arrive alike (zero is always 0). A host tells them apart itself: an
// output is a path below the folder it gave extract_to_path (the path is
// that folder, a '/' and the member's confined name), which it opens for
// writing, made or truncated, creating the folders between; anything else
// it opens for reading. file_scope is the value of interface 0's getter at
// HOST_SVC_FILE_SCOPE_OFFSET (0 without interface 0), passed as it is.
typedef int (*host_open_fn)(host_core_t*, uint64_t, host_file_t** out, const char* path, int zero, uint64_t file_scope);
// Closes a file the open made: 0 when it did. A close of an output that
// fails (a file system that reports a failed write only at the close) makes
// extract_to_path answer ARCERR_WRITE, as a failed write does; a close of
// the input of open_path that fails makes close answer ARCERR_BAD_HANDLE.
typedef int (*host_close_fn)(host_core_t*, uint64_t, host_file_t* f);
// Reads up to n bytes at the file's position into buf and tells in *got how
// many. The module relies on one rule: a read hands over all n bytes, unless
// the file ends before them or the read fails, and never more. A host that
// gets its bytes in pieces (a pipe, a network file) gathers them before it
// answers: the module asks no second time for the rest. A short count is
// taken as the end of the file; where the file is longer than that (its
// size, as a seek to its end told it when the module opened it), the read
// failed, and the operation answers ARCERR_READ. The answer itself is not
// read: only *got counts.
typedef int (*host_read_fn)(host_core_t*, uint64_t, host_file_t* f, void* buf, uint64_t n, uint64_t* got);
// Writes n bytes of buf to an output and tells in *put how many; fewer than
// n is a failed write (ARCERR_WRITE). The answer itself is not read.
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
// file. A size the host cannot tell fails the open with ARCERR_READ. An
// output is seeked too (a member written out of order): a refused seek of
// it is a failed write.
typedef int (*host_seek_fn)(host_core_t*, uint64_t, host_file_t* f, int64_t off, int whence);
// n bytes, or null when refused; never asked for 0 bytes. alloc_zero's
// memory must be zeroed. free is given only what alloc or alloc_zero
// answered (null too, as free(3) takes it).
typedef void* (*host_alloc_fn)(host_core_t*, uint64_t, uint64_t n);
typedef void (*host_free_fn)(host_core_t*, uint64_t, void* p);
// read_line, read_byte and write_byte fill slots of the table the module
// never calls: a host may leave them null. One that fills them follows
// fgets, fgetc and fputc: read_line answers nonzero when it read a line
// into buf (NUL-terminated, at most size - 1 bytes), 0 at the end or on
// failure; read_byte the byte (0 to 255), or -1 at the end or on failure;
// write_byte the byte it wrote, or -1 on failure.
typedef int (*host_gets_fn)(host_core_t*, uint64_t, host_file_t* f, char* buf, int size);
typedef int (*host_getc_fn)(host_core_t*, uint64_t, host_file_t* f);
typedef int (*host_putc_fn)(host_core_t*, uint64_t, host_file_t* f, int byte);
typedef void (*host_unused_fn)(void);

// Interface 1, required: one function per 8-byte slot. A read is whole but
// at the end of the file (host_read_fn); an allocation the host refuses
// (alloc answers null) makes the operation answer ARCERR_NO_MEMORY, or
// ARCERR_MEMORY_LIMIT where a cap was met, as a failed read or seek makes it
// answer ARCERR_READ (or ARCERR_UNEXPECTED_EOF) and a failed write or close
// of an output ARCERR_WRITE, never a damage code or an unknown format. Nor
// ARCERR_OK: an operation (an open or a
// detection, a listing step, an extraction) during which the host refused
// any of these answers what was refused, since what it would hand over (a
// type, a member, its bytes) may not be what the file holds.
typedef struct host_io_t {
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
    host_gets_fn read_line;     // 19: never called
    host_unused_fn slot20;      // 20: never called
    host_getc_fn read_byte;     // 21: never called
    host_putc_fn write_byte;    // 22: never called
} host_io_t;

// Interface 0, optional, is a packed table: a 4-byte word, then function
// pointers at byte offsets 4 + 8k. The module reads only the slots below,
// always with memcpy. The two getters are asked once for each object the
// module makes. The property slots serve one thing only: the verdict a PDF
// document's listing leaves on its active content (JavaScript and links),
// which reaches the host nowhere else. When a PDF listing ends (at its end
// or on an error), the module asks the gate of interface 12 with the host's
// answer to query (HOST_IFACE_GATE, HOST_GATE_QUERY) and HOST_GATE_VERDICT;
// if the gate answers 0, it reads HOST_PROP_VERDICT_PRESENT and, when that
// is nonzero, the level and score already held, and writes its own score,
// level and then the present flag only when its level is higher (or equal
// with a higher score). Levels and scores: JavaScript alone 5 and 90,
// JavaScript and links 4 and 80, 1 to 3 or 100 to 145 links 3 and 50, any
// other count 2 and 30. Without interface 0, interface 12, a nonzero query
// answer or any of these slots, nothing is reported, and nothing else
// changes.
ULM_ABI_ENUM(size_t) {
    HOST_SVC_VALUE_OFFSET = 4 + 8 * 25,        // 204: u64 (core, handle)
    HOST_SVC_FILE_SCOPE_OFFSET = 4 + 8 * 46,   // 372: u64 (core, handle)
    HOST_SVC_PROPERTY_SET_OFFSET = 4 + 8 * 60, // 484: int (core, handle, u32 id, u32 value)
    HOST_SVC_PROPERTY_GET_OFFSET = 4 + 8 * 61, // 492: int (core, handle, u32 id, u32* value)
    HOST_SVC_SIZE = 4 + 8 * 62,
};
typedef uint64_t (*host_svc_getter_fn)(host_core_t*, uint64_t);
typedef int (*host_svc_property_set_fn)(host_core_t*, uint64_t, uint32_t id, uint32_t value);
typedef int (*host_svc_property_get_fn)(host_core_t*, uint64_t, uint32_t id, uint32_t* value);
// The verdict's properties; a get or set answers 0 when done.
ULM_ABI_ENUM(uint32_t) {
    HOST_PROP_VERDICT_PRESENT = 20,
    HOST_PROP_VERDICT_SCORE = 21,
    HOST_PROP_VERDICT_LEVEL = 22,
};
// Interface 12: a gate with one entry in its first slot, asked with the
// host's answer to query (HOST_IFACE_GATE, HOST_GATE_QUERY) and the two
// values below; 0 lets the verdict be written. It gets no core record and
// no handle.
ULM_ABI_ENUM(uint32_t) { HOST_GATE_QUERY = 3, HOST_GATE_VERDICT = 9, HOST_GATE_VERDICT_MASK = 0xFFFFFF };
typedef int (*host_gate_fn)(uint64_t value, uint32_t a, uint32_t b);

// ---- Static records ---------------------------------------------------------
#pragma pack(push, 1)
typedef struct module_dep_t {
    char name[32];
    uint32_t version[3];
    uint32_t version4;
    uint32_t last;
} module_dep_t;

typedef struct module_info_t {
    char short_name[32];
    uint32_t version[4];
    uint16_t build_year;
    uint8_t build_month, build_day, build_hour, build_minute, build_second, build_zero;
    uint64_t reserved;
    const module_dep_t* deps;
    const char* description;
    uint8_t rest[72];
} module_info_t;

// One node of a type list: the instance's own (get_types) or one a host
// builds with add_type to filter detection and open.
typedef struct arc_type_desc_t {
    struct arc_type_desc_t* next;
    uint32_t type;
    char name[50];
    char extensions[50];  // separated by ';'
} arc_type_desc_t;

// Read only when version is 1.
typedef struct arc_instance_opts_t {
    uint8_t version;
    uint8_t scan_present;
    uint64_t size_limit;
    int32_t scan_mode;
    uint64_t scan_limit;
} arc_instance_opts_t;

// Read only when version is 1.
typedef struct arc_open_opts_t {
    uint8_t version;
    uint8_t scan_present;
    uint64_t size_limit;
    uint64_t callback;  // progress_fn, as a 64-bit value
    uint64_t user;
    uint32_t step;
    uint8_t unused[8];
    int32_t scan_mode;
    uint64_t scan_limit;
} arc_open_opts_t;

// What get_member_info answers for the member just listed; it stays valid
// until the next listing step or the close of its handle. kind is a set of
// ARCKIND_ bits. size, packed and crc are what the format stores: a format
// that does not store one (a stream that tells its size only at its end, a
// mail part, a member without a checksum) gives 0, which means "not known",
// not "empty"; the bytes extract_to_file writes are the member.
typedef struct arc_member_info_t {
    const char* name;     // name_len bytes: read by the length, never to a NUL
                          // (a UTF-16LE name holds NULs)
    uint32_t name_len;
    const char* charset;  // of the name: "UTF-8", "UTF-16LE", "IBM437", ...;
                          // "US-ASCII" where the format names none
    uint64_t size;
    uint64_t packed;
    uint32_t kind;
    uint32_t crc;
    uint32_t flags;
} arc_member_info_t;

typedef struct strm_bufs_t {
    const uint8_t* in;
    uint64_t in_len;
    uint8_t* out;
    uint64_t out_cap;
} strm_bufs_t;
#pragma pack(pop)

ULM_ABI_ASSERT(sizeof(progress_info_t) == 17);
ULM_ABI_ASSERT(sizeof(module_dep_t) == 52);
ULM_ABI_ASSERT(sizeof(module_info_t) == 152);
ULM_ABI_ASSERT(sizeof(arc_type_desc_t) == 112);
ULM_ABI_ASSERT(sizeof(arc_instance_opts_t) == 22);
ULM_ABI_ASSERT(sizeof(arc_open_opts_t) == 50);
ULM_ABI_ASSERT(offsetof(arc_open_opts_t, scan_mode) == 38);
ULM_ABI_ASSERT(sizeof(arc_member_info_t) == 48);
ULM_ABI_ASSERT(offsetof(arc_member_info_t, size) == 20);
ULM_ABI_ASSERT(sizeof(host_io_t) == 23 * 8);
ULM_ABI_ASSERT(offsetof(host_io_t, alloc) == 16 * 8);
ULM_ABI_ASSERT(offsetof(host_io_t, read_byte) == 21 * 8);
ULM_ABI_ASSERT(offsetof(progress_info_t, state) == 16);
ULM_ABI_ASSERT(sizeof(host_core_t) == 3 * 8);
ULM_ABI_ASSERT(offsetof(host_io_t, read_line) == 19 * 8);
ULM_ABI_ASSERT(offsetof(module_info_t, build_year) == 48);
ULM_ABI_ASSERT(offsetof(module_info_t, deps) == 64);
ULM_ABI_ASSERT(offsetof(module_info_t, rest) == 80);
ULM_ABI_ASSERT(offsetof(arc_type_desc_t, name) == 12);
ULM_ABI_ASSERT(offsetof(arc_type_desc_t, extensions) == 62);
ULM_ABI_ASSERT(offsetof(arc_instance_opts_t, scan_mode) == 10);
ULM_ABI_ASSERT(offsetof(arc_instance_opts_t, scan_limit) == 14);
ULM_ABI_ASSERT(offsetof(arc_open_opts_t, callback) == 10);
ULM_ABI_ASSERT(offsetof(arc_open_opts_t, step) == 26);
ULM_ABI_ASSERT(offsetof(arc_open_opts_t, scan_limit) == 42);
ULM_ABI_ASSERT(offsetof(arc_member_info_t, charset) == 12);
ULM_ABI_ASSERT(offsetof(arc_member_info_t, kind) == 36);
ULM_ABI_ASSERT(offsetof(arc_member_info_t, flags) == 44);
ULM_ABI_ASSERT(sizeof(strm_bufs_t) == 32);

// ---- The stream decompressor ------------------------------------------------
// The method stream_open is given, and the codes its calls write through
// err. These codes are the stream's own, not ARCERR_ codes: 11 means what
// ARCERR_BAD_DATA means, but get_error_text gives the archive side's text
// for 10, 12 and 14 ("Unknown or unsupported compression method.", "Data is
// obsolete.", "Checksum of header is invalid."), which is not what they
// mean here. A host keeps its own texts for them (as `ulm decompress` does):
//   STRMERR_NO_MEMORY  10  the host refused memory ("Out of memory.")
//   STRMERR_BAD_DATA   11  the input is not valid for the method
//   STRMERR_BAD_ARG    12  a null or bad argument, an unknown method
//   STRMERR_FAILED     14  the decoder failed (Brotli or LZMA input it
//                          cannot decode, a reset it could not make)
ULM_ABI_ENUM(uint32_t) {
    STRM_METHOD_BROTLI = 1,
    STRM_METHOD_ZLIB = 2,
    STRM_METHOD_DEFLATE = 3,  // raw deflate
    STRM_METHOD_GZIP = 4,
    STRM_METHOD_BASE64 = 5,
    STRM_METHOD_COPY = 6,
    STRM_METHOD_LZMA = 7,     // the 13-byte .lzma header, then the data
};
ULM_ABI_ENUM(int) {
    STRMERR_NO_MEMORY = 10,
    STRMERR_BAD_DATA = 11,
    STRMERR_BAD_ARG = 12,
    STRMERR_FAILED = 14,
};

// ---- Opaque objects and the operation table -----------------------------------
typedef struct arc_instance_t arc_instance_t;
typedef struct arc_handle_t arc_handle_t;
typedef struct arc_member_t arc_member_t;
typedef struct strm_t strm_t;

// The 24 operations, in their slots. Where a call takes a core record and a
// handle, a null core record, a handle of 0 or a core record without
// interface 1 is refused with ARCERR_BAD_HANDLE (through err where there is
// one).
typedef struct module_api_t {
    arc_instance_t* (*create)(host_core_t* core, uint64_t handle, int* err, const arc_instance_opts_t* opts);
    int (*destroy)(arc_instance_t* inst);
    // The instance's own list of the 61 types, which the instance keeps and
    // frees: read it, never free it or add to it.
    int (*get_types)(arc_instance_t* inst, arc_type_desc_t** out);
    // Appends a copy of desc to the host's list at *head (null: a new list),
    // allocated through the instance's host. The instance's own list is
    // refused (ARCERR_BAD_HANDLE).
    int (*add_type)(arc_instance_t* inst, const arc_type_desc_t* desc, arc_type_desc_t** head);
    // Frees a list add_type built and sets *head to null. The instance's own
    // list (get_types) is left as it is: it is not the host's to free.
    void (*free_types)(arc_instance_t* inst, arc_type_desc_t** head);
    // The type id, 0 when none is recognised, or -1 with *err.
    int (*detect_path)(arc_instance_t* inst, host_core_t* core, uint64_t handle, const char* path,
                       const arc_type_desc_t* filter, int* err, const arc_open_opts_t* opts);
    int (*detect_file)(arc_instance_t* inst, host_core_t* core, uint64_t handle, host_file_t* file,
                       const char* name, const arc_type_desc_t* filter, int* err, const arc_open_opts_t* opts);
    // *type 0: detect it and write it back; another value is taken as the
    // type, unchecked.
    arc_handle_t* (*open_path)(arc_instance_t* inst, host_core_t* core, uint64_t handle, const char* path,
                               const arc_type_desc_t* filter, int* err, uint32_t* type,
                               const arc_open_opts_t* opts);
    arc_handle_t* (*open_file)(arc_instance_t* inst, host_core_t* core, uint64_t handle, host_file_t* file,
                               const char* name, const arc_type_desc_t* filter, int* err, uint32_t* type,
                               const arc_open_opts_t* opts);
    int (*close)(arc_handle_t* h);
    // The member, with *err 0 or ARCERR_MALFORMED_HEADER (a warning); or null
    // with *err 0 at the end of the listing, or the error that ended it.
    arc_member_t* (*first_member)(arc_handle_t* h, int* err);
    arc_member_t* (*next_member)(arc_handle_t* h, int* err);
    // Writes the member just listed to the file at dir, '/' and name (the
    // name confined below dir), which it asks the host's open for, and
    // closes it.
    int (*extract_to_path)(arc_handle_t* h, arc_member_t* m, const char* dir, const char* name);
    int (*extract_to_file)(arc_handle_t* h, arc_member_t* m, host_file_t* out);
    uint64_t (*get_archive_size)(arc_handle_t* h);
    // get_total_size sums the sizes of every member, and get_member_count
    // counts the members whose kind has ARCKIND_FILE, ARCKIND_SCRIPT or
    // ARCKIND_COMMENT: folders, links without ARCKIND_FILE and special
    // entries are listed but not counted. Both list the whole handle (a
    // listing under way starts over) and answer only a number: one that
    // stopped short on something the host refused answers what it found,
    // and the next call on that handle that answers a code (first_member,
    // next_member, an extraction or close, which still closes) answers the
    // refusal once instead of doing its work.
    uint64_t (*get_total_size)(arc_handle_t* h);
    uint64_t (*get_member_count)(arc_handle_t* h);
    int (*get_version)(uint32_t* out);
    arc_member_info_t* (*get_member_info)(arc_member_t* m);
    // Copies the text of an ARCERR_ code into buf (43 bytes at least) and
    // answers the code.
    int (*get_error_text)(uint32_t code, char* buf);
    // A decoder of one method over the host's buffers; null with *err.
    strm_t* (*stream_open)(arc_instance_t* inst, host_core_t* core, uint64_t handle, uint32_t method, int* err);
    void (*stream_close)(strm_t* s);
    // 0, or -1 with *err; a stream that failed keeps failing.
    int (*stream_reset)(strm_t* s, int* err);
    // Decodes from bufs->in into bufs->out and tells in *consumed and
    // *produced how much of each it used; the host advances its buffers and
    // calls again. Answers 0 after progress, 1 when nothing could be done
    // (the stream has ended, or a buffer is empty), 2 when it needs more
    // input, -1 with a STRMERR_ code in *err; an error stays: every later
    // call answers -1 with it, and stream_reset does not lift it
    // (docs/host.md has a loop).
    int (*stream_process)(strm_t* s, strm_bufs_t* bufs, uint64_t* consumed, uint64_t* produced, int* err);
} module_api_t;
ULM_ABI_ASSERT(sizeof(module_api_t) == 24 * 8);

// The three exports.
__attribute__((visibility("default"))) int module_get_abi_version(void);
__attribute__((visibility("default"))) const module_info_t* module_get_info(void);
__attribute__((visibility("default"))) const module_api_t* module_get_api(void);

#ifdef __cplusplus
}  // extern "C"
#endif
