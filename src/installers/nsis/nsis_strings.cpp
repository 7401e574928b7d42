// Strings of the installer header: NUL-terminated bytes at an offset into the
// string table, where 252 escapes the next byte, 253 names a variable (two
// bytes of 7 bits each), 254 a shell folder (folder code, table index) and
// 255 a language string (two bytes). Member names use the path form
// (placeholders in brackets); the script writer uses the script form ($...).
#include <cstring>

#include "installers/nsis/nsis.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

constexpr uint8_t NS_SKIP_CODE = 252, NS_VAR_CODE = 253, NS_SHELL_CODE = 254, NS_LANG_CODE = 255;

const char* const nsis_shell_folder_names[60] = {
    "", "", "SMPROGRAMS", "", "PRINTERS", "DOCUMENTS", "FAVORITES", "SMSTARTUP", "RECENT", "SENDTO",
    "", "STARTMENU", "", "MUSIC", "VIDEO", "", "DESKTOP", "", "", "NETHOOD",
    "FONTS", "TEMPLATES", "COMMONSTARTMENU", "COMMONFILES", "COMMON_STARTUP", "COMMON_DESKTOPDIRECTORY",
    "QUICKLAUNCH", "PRINTHOOD", "LOCALAPPDATA", "ALTSTARTUP",
    "ALTSTARTUP", "FAVORITES", "INTERNET_CACHE", "COOKIES", "HISTORY", "APPDATA", "WINDIR", "SYSDIR",
    "PROGRAMFILES", "PICTURES",
    "PROFILE", "", "", "COMMONFILES", "", "TEMPLATES", "DOCUMENTS", "ADMINTOOLS", "ADMINTOOLS", "",
    "", "", "", "MUSIC", "PICTURES", "VIDEO", "RESOURCES", "RESOURCES_LOCALIZED", "", "CDBURN_AREA"};

const char* const nsis_var_names[12] = {"CMDLINE",  "INSTDIR",  "OUTDIR",  "EXEDIR",     "LANGUAGE", "TEMP",
                                   "PLUGINSDIR", "EXEPATH", "EXEFILE", "HWNDPARENT", "_CLICK",  "_OUTDIR"};

int append_status(int rc) { return rc == STRBUF_OK ? NSIS_OK : rc == STRBUF_NO_MEMORY ? NSIS_E_NOMEM : NSIS_E_DATA; }

int append(strbuf_t* t, const char* s, host_ctx_t* ctx) { return append_status(strbuf_append_str(t, s, ctx)); }

int append_dec(strbuf_t* t, uint64_t v, host_ctx_t* ctx) {
    char d[24];
    u64_to_dec(d, sizeof d, v);
    return append(t, d, ctx);
}

int append_char(strbuf_t* t, uint8_t c, int path_form, host_ctx_t* ctx) {
    if (!path_form) {
        switch (c) {
            case 9: return append(t, "$\\t", ctx);
            case 10: return append(t, "$\\n", ctx);
            case 13: return append(t, "$\\r", ctx);
            case 34: return append(t, "$\\\"", ctx);
            case 36: return append(t, "$$", ctx);
            default: break;
        }
    }
    return append_status(strbuf_append_char(t, c, ctx));
}

int append_shell(strbuf_t* t, uint8_t folder, uint8_t index, int path_form, host_ctx_t* ctx) {
    if (path_form) {
        switch (folder) {
            case 4: return append(t, "[QuickLaunchDir]", ctx);
            case 36: return append(t, "[WindowsDir]", ctx);
            case 37: return append(t, "[SystemDir]", ctx);
            case 38: return append(t, "[ProgramFilesDir]", ctx);
            default: return append(t, "[UnknownShellDir]", ctx);
        }
    }
    int rc = append(t, "$", ctx);
    if (rc) return rc;
    if (index < 60 && nsis_shell_folder_names[index][0]) return append(t, nsis_shell_folder_names[index], ctx);
    if ((rc = append(t, "SHELL[", ctx)) || (rc = append_dec(t, index, ctx))) return rc;
    return append(t, "]", ctx);
}

}  // namespace

int nsis_var_name(strbuf_t* text, uint32_t index, int path_form, host_ctx_t* ctx) {
    if (!text || !ctx) return NSIS_E_ARG;
    if (path_form) {
        return append(text, index == 21 ? "[InstallDir]" : index == 25 ? "[TempDir]" : index == 26 ? "[PluginsDir]"
                                                                                                  : "[UnknownDir]",
                      ctx);
    }
    int rc = append(text, "$", ctx);
    if (rc) return rc;
    if (index <= 9) return append_dec(text, index, ctx);
    if (index <= 19) {
        if ((rc = append(text, "R", ctx))) return rc;
        return append_dec(text, index - 10, ctx);
    }
    if (index <= 31) return append(text, nsis_var_names[index - 20], ctx);
    if ((rc = append(text, "[", ctx)) || (rc = append_dec(text, index, ctx))) return rc;
    return append(text, "]", ctx);
}

int nsis_decode_string(strbuf_t* text, uint32_t offset, const nsis_state_t* st, int path_form, host_ctx_t* ctx) {
    if (!text || !st || !ctx) return NSIS_E_ARG;
    const uint64_t len = st->header_length;
    if (len > 0xFFFFFFFBu) return NSIS_E_DATA;
    // An offset past the table is a number the installer uses as it is.
    if (offset > len + 4) return append_dec(text, offset, ctx);
    const uint8_t* h = st->header;
    uint64_t pos = uint64_t{st->strings_offset} + offset;
    if (!h || pos + 4 > len) return NSIS_E_DATA;
    for (;;) {
        const uint8_t c = h[pos];
        if (c == 0) return NSIS_OK;
        int rc;
        // pos + 4 <= len holds here, so the up to two bytes after a code are inside.
        switch (c) {
            case NS_SKIP_CODE:
                rc = append_char(text, h[pos + 1], path_form, ctx);
                pos += 2;
                break;
            case NS_VAR_CODE:
                rc = nsis_var_name(text, (h[pos + 1] & 127u) | ((h[pos + 2] & 127u) << 7), path_form, ctx);
                pos += 3;
                break;
            case NS_SHELL_CODE:
                rc = append_shell(text, h[pos + 1], h[pos + 2], path_form, ctx);
                pos += 3;
                break;
            case NS_LANG_CODE:
                rc = append(text, "NS_LANG_CODE", ctx);
                pos += 3;
                break;
            default:
                rc = append_char(text, c, path_form, ctx);
                pos += 1;
                break;
        }
        if (rc) return rc;
        if (pos + 4 > len) return NSIS_E_DATA;
    }
}

int nsis_strings_are_unicode(const nsis_state_t* st, int* unicode) {
    if (!st || !unicode || !st->header) return NSIS_E_ARG;
    *unicode = 0;
    // The first 256 units of the string table, counted by which of their
    // bytes is zero (UTF-16 text of Latin letters has zero high bytes).
    ByteCursor c(st->header, st->header_length);
    c.seek(uint64_t{st->strings_offset} + (st->solid ? 4 : 0));
    int64_t a = 0, b = 0;
    for (uint32_t units = 0; units < 256 && c.remaining() >= 2; ++units) {
        const uint32_t u = c.u16le();
        if (u >= 0xE000 && u <= 0xE002) {
            if (c.remaining() < 2) break;
            ++a;
            c.skip(2);
            continue;
        }
        if ((u >> 8) == 0) ++a;
        else if ((u & 0xFF) == 0) ++b;
    }
    *unicode = a > 3 * b + 16 ? 1 : 0;
    return NSIS_OK;
}
