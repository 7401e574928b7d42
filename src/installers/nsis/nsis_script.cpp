// The script writer's frame: the walk over the entries, the pending text and
// its flushing to the host file in chunks charged to the handle's progress.
#include "installers/nsis/nsis_script.h"

#include "core/output.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

// Turns an installer's entry table into script text, one line per entry. nsis_script_write decodes
// each entry, puts the opcode's name first, lets nsis_script_render add the rest and ends the
// line. Text gathers in the writer's buffer and goes to the host file whenever an append brings it
// to 64 KiB, and once more at the end. The first failed append or flush stays in the writer's
// status and stops later appends.
constexpr uint64_t kFlushAt = 0x10000;
// With one byte kept back, 65540 pending bytes leave as pieces of 32767, 32767 and 6.
constexpr uint64_t kChunk = 32768;  // one byte of it stays for the copy's terminator

int map_strbuf(int rc) { return rc == STRBUF_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_DATA; }

int after_append(nsis_script_writer_t* w, const nsis_extract_state_t* x) {
    // The limit is tested after the append, so the buffer can pass it by the length of one text.
    // Keeping the flush result in status makes a failed write final.
    if (w->text->length >= kFlushAt) w->status = nsis_script_flush(w, x);
    return w->status;
}

}  // namespace

// Indexed by opcode. An empty string holds the place of an opcode that gets no name here, so
// removing one would shift all names behind it.
const char* const nsis_op_names[68] = {
    "", "Return", "", "Abort", "Quit", "Call", "DetailPrint", "Sleep", "BringToFront", "SetDetailsView",
    "SetFileAttributes", "", "IfFileExists", "SetFlag", "IfFlag", "", "Rename", "GetFullPathName", "SearchPath",
    "GetTempFileName", "File", "Delete", "MessageBox", "RMDir", "StrLen", "AssignVar", "", "", "IntCmp", "IntOp",
    "IntFmt", "", "FindWindow", "SendMessage", "IsWindow", "GetDlgItem", "SetCtlColors", "SetBrandingImage",
    "CreateFont", "ShowWindow", "ExecShell", "Exec", "GetFileTime", "GetDLLVersion", "", "CreateShortCut",
    "CopyFiles", "Reboot", "WriteINIStr", "ReadINIStr", "DeleteReg", "WriteReg", "ReadReg", "EnumReg", "FileClose",
    "FileOpen", "", "", "FileSeek", "FindClose", "FindNext", "FindFirst", "WriteUninstaller", "", "", "",
    "GetFunctionAddress", "LockWindow"};

// The same list with LogText put in at 63, so later opcodes move up by one: GetFunctionAddress is
// 67 here and 66 above.
const char* const nsis_op_names_log[69] = {
    "", "Return", "", "Abort", "Quit", "Call", "DetailPrint", "Sleep", "BringToFront", "SetDetailsView",
    "SetFileAttributes", "", "IfFileExists", "SetFlag", "IfFlag", "", "Rename", "GetFullPathName", "SearchPath",
    "GetTempFileName", "File", "Delete", "MessageBox", "RMDir", "StrLen", "AssignVar", "", "", "IntCmp", "IntOp",
    "IntFmt", "", "FindWindow", "SendMessage", "IsWindow", "GetDlgItem", "SetCtlColors", "SetBrandingImage",
    "CreateFont", "ShowWindow", "ExecShell", "Exec", "GetFileTime", "GetDLLVersion", "", "CreateShortCut",
    "CopyFiles", "Reboot", "WriteINIStr", "ReadINIStr", "DeleteReg", "WriteReg", "ReadReg", "EnumReg", "FileClose",
    "FileOpen", "", "", "FileSeek", "FindClose", "FindNext", "FindFirst", "WriteUninstaller", "LogText", "", "",
    "", "GetFunctionAddress", "LockWindow"};

int nsis_script_append(nsis_script_writer_t* w, const nsis_extract_state_t* x, const char* text) {
    if (!w) return ARCERR_BAD_HANDLE;
    // After a failure each call returns the first error and adds nothing, so callers may make
    // several appends and check only the last result.
    if (w->status) return w->status;
    if (!x || !text || !w->text) return w->status = ARCERR_BAD_HANDLE;
    if (!*text) return ARCERR_OK;
    int rc = strbuf_append_str(w->text, text, x->ctx);
    if (rc != STRBUF_OK) return w->status = map_strbuf(rc);
    return after_append(w, x);
}

int nsis_script_flush(nsis_script_writer_t* w, const nsis_extract_state_t* x) {
    if (!w || !w->text || !x) return ARCERR_BAD_HANDLE;
    char chunk[kChunk];
    for (uint64_t pos = 0; pos < w->text->length;) {
        uint64_t n = 0;
        // A copy of zero bytes is treated as an error, because pos would not move and the loop
        // would never end.
        if (strbuf_copy_out_at(w->text, chunk, sizeof chunk, pos, &n) != STRBUF_OK || n == 0) return ARCERR_BAD_DATA;
        // A failed write, the size limit or the host's abort.
        if (int rc = arc_write_charged(w->out_file, chunk, n, &x->ctx->progress, 0, x->ctx)) return rc;
        pos += n;
    }
    // The text is dropped only after all of it was written. After a failure it is still there
    // although its first chunks may be in the file, so a second flush would write those again.
    strbuf_clear(w->text);
    return ARCERR_OK;
}

// Writes an entry as plain numbers, such as OP_70 "1" "0" and so on through all parameters, with
// no line end. The results of the appends can be ignored because the first error stays in
// w->status, which is returned.
int nsis_script_write_raw_op(nsis_script_writer_t* w, const nsis_entry_t* e, const nsis_extract_state_t* x) {
    if (!w) return ARCERR_BAD_HANDLE;
    if (!e || !x) return w->status = ARCERR_BAD_HANDLE;
    char d[16];
    u64_to_dec(d, sizeof d, e->opcode);
    (void)nsis_script_append(w, x, "OP_");
    (void)nsis_script_append(w, x, d);
    for (uint32_t p : e->params) {
        u64_to_dec(d, sizeof d, p);
        (void)nsis_script_append(w, x, " \"");
        (void)nsis_script_append(w, x, d);
        (void)nsis_script_append(w, x, "\"");
    }
    return w->status;
}

int nsis_script_write(const nsis_extract_state_t* x, host_file_t* out) {
    if (!x || !x->nsis || !x->ctx || !out) return ARCERR_BAD_HANDLE;  // nsis_script_test passes nulls
    const nsis_state_t* st = x->nsis;
    host_ctx_t* ctx = x->ctx;
    nsis_script_writer_t w{};
    w.out_file = out;
    int rc = ARCERR_OK;
    if (strbuf_create(&w.text, 0, ctx) != STRBUF_OK) rc = ARCERR_NO_MEMORY;
    // After a failed creation the loop makes no more buffers, and the cleanup at the end still
    // runs.
    for (strbuf_t*& s : w.scratch)
        if (rc == ARCERR_OK && strbuf_create(&s, 0, ctx) != STRBUF_OK) rc = ARCERR_NO_MEMORY;

    // The table and its length must be chosen together, since name_count is what keeps the lookup
    // below inside the array.
    const char* const* names = st->op_table_flag == 1 ? nsis_op_names_log : nsis_op_names;
    const uint32_t name_count = st->op_table_flag == 1 ? 69 : 68;
    for (uint32_t i = 0; rc == ARCERR_OK && i < st->entry_count; ++i) {
        // Positions are offsets checked against the header, never pointer sums.
        const uint64_t at = uint64_t{st->entries_offset} + uint64_t{NSIS_ENTRY_SIZE} * i;
        // The sum is 64-bit, so a large entries_offset cannot wrap round to a small position. An
        // entry that ends exactly at header_length is refused too.
        if (!st->header || at + NSIS_ENTRY_SIZE >= st->header_length) {
            rc = ARCERR_UNEXPECTED_EOF;
            break;
        }
        ByteCursor c(st->header + at, NSIS_ENTRY_SIZE);
        nsis_entry_t e;
        e.opcode = c.u32le();
        for (uint32_t& p : e.params) p = c.u32le();
        // An opcode beyond the table gets no name, and the line is left to nsis_script_render.
        if (e.opcode < name_count) rc = nsis_script_append(&w, x, names[e.opcode]);
        if (rc == ARCERR_OK) rc = nsis_script_render(&w, &e, x);
        if (rc == ARCERR_OK) rc = nsis_script_append(&w, x, "\n");
    }
    // Sends what never reached the 64 KiB mark. After an error this rest is discarded, while text
    // flushed earlier stays in the output.
    if (rc == ARCERR_OK) rc = nsis_script_flush(&w, x);

    for (strbuf_t* s : w.scratch) strbuf_free(s, ctx);
    strbuf_free(w.text, ctx);
    return rc;
}
