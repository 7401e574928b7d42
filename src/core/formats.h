// Every reader's row of operations, declared once. Each object is defined in
// its reader's own folder and named in its type's row (core/type_rows.h).
#pragma once

#include "core/format.h"

// A const object at namespace scope has internal linkage in C++ unless it is declared extern, so
// the file that defines a row needs this declaration in view, or extern on the definition itself,
// before other files can link to it. The references declared here are strong: using a row whose
// definition is not linked in fails the link instead of giving null.
extern const arc_format_t arc_format_zip;
extern const arc_format_t arc_format_jar;
extern const arc_format_t arc_format_crx;
extern const arc_format_t arc_format_gz;
extern const arc_format_t arc_format_bz2;
extern const arc_format_t arc_format_xz;
extern const arc_format_t arc_format_szdd;
extern const arc_format_t arc_format_sevenz;
extern const arc_format_t arc_format_tar;
extern const arc_format_t arc_format_cpio;
extern const arc_format_t arc_format_rpm;
extern const arc_format_t arc_format_deb;
extern const arc_format_t arc_format_sapcar;
extern const arc_format_t arc_format_cab;
extern const arc_format_t arc_format_embedded;
extern const arc_format_t arc_format_arj;
extern const arc_format_t arc_format_lzh;
extern const arc_format_t arc_format_zoo;
extern const arc_format_t arc_format_rar;
// This row, like those of ZIP, CHM, WIM and PDF, has a prestate_create. The open runs it before
// the status record exists, so it cannot use handle->status, and arc_prestate_free must run before
// arc_free, which frees the member record that holds the pointer.
extern const arc_format_t arc_format_iso;
extern const arc_format_t arc_format_wim;
extern const arc_format_t arc_format_chm;
extern const arc_format_t arc_format_ace;
extern const arc_format_t arc_format_msi;
extern const arc_format_t arc_format_uue;
extern const arc_format_t arc_format_base64;
extern const arc_format_t arc_format_binhex;
extern const arc_format_t arc_format_macbinary;
extern const arc_format_t arc_format_tnef;
extern const arc_format_t arc_format_pst;
extern const arc_format_t arc_format_ost;
extern const arc_format_t arc_format_pgp;
extern const arc_format_t arc_format_xar;
extern const arc_format_t arc_format_wordxml;
extern const arc_format_t arc_format_xdp;
extern const arc_format_t arc_format_autoit;
extern const arc_format_t arc_format_autohotkey;
extern const arc_format_t arc_format_smartinstall;
extern const arc_format_t arc_format_pyinstaller;
extern const arc_format_t arc_format_setupfactory;
extern const arc_format_t arc_format_nsis;
extern const arc_format_t arc_format_mime;
extern const arc_format_t arc_format_mbox;
extern const arc_format_t arc_format_pegasus;
extern const arc_format_t arc_format_squid;
extern const arc_format_t arc_format_hfs;
extern const arc_format_t arc_format_dmg;
extern const arc_format_t arc_format_pdf;
extern const arc_format_t arc_format_inno;
