// The formats' detection tests that the core's tables call. Each test, with
// the facts it reads (its signatures, the fields it checks and where they
// stand, as named constants its reader reads too), is defined in its
// format's folder and declared there in the folder's probe header
// (`<fmt>_probe.h`). The core declares here only what it calls, as
// core/formats.h declares the readers' rows, so that no file of the core
// includes a reader's folder; the order in which the tests run is the core's
// alone (the position and whole-file tables in signature_scan.cpp and
// whole_file_tests.cpp, the program tests in program_detect.cpp, the known
// non-containers in content_reject.cpp). module/probe_declarations.cpp
// includes this header with every probe header, so a declaration here that
// differs from its folder's in its answer or its arguments fails the build.
//
// Every test has one of two shapes, and its name says which
// (core/probe_answer.h):
// - `<fmt>[_<what>]_probe_at`: a pure test of the bytes p (rem of them)
//   that stand at an offset, or of a program's first bytes; it neither reads
//   the file nor allocates, and answers ProbeAnswer (no, yes, need more).
// - `<fmt>[_<what>]_detect`: a test that reads the file (a whole-file test,
//   the check of a position behind its format's position test, a program
//   test over a parsed image and its overlay) or needs memory, and answers
//   FileProbeAnswer (no, yes, could not tell).
// The embedded-archive search's keys (`<fmt>_probe_key`, core/probe_key.h)
// are no tests. Offsets and sizes are uint64_t; a size the host may not have
// told travels with its known flag.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

struct pe_info_t;

// Position tests of the signature scanner, and the checks of the file some
// formats make behind theirs.
ProbeAnswer tar_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer crx_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer zip_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
ProbeAnswer rar_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer cab_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer chm_probe_at(const uint8_t* p, uint64_t rem);
FileProbeAnswer chm_detect(host_file_t* f, uint64_t offset, host_ctx_t* ctx);
ProbeAnswer arj_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer lzh_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer bzip2_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer zoo_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer gzip_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer ace_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer tnef_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer szdd_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer pgp_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
FileProbeAnswer pgp_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known, host_ctx_t* ctx);
ProbeAnswer cpio_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
ProbeAnswer rpm_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer sevenz_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer sapcar_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer pdf_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_eudora_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_netscape_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_imap_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer pegasus_probe_at(const uint8_t* p, uint64_t rem);
FileProbeAnswer pegasus_detect(host_file_t* f, uint64_t at, uint64_t file_size, bool size_known, host_ctx_t* ctx);
ProbeAnswer ost_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer pst_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer squid_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mime_probe_at(const uint8_t* p, uint64_t rem);
FileProbeAnswer mime_detect(host_file_t* f, uint64_t at, host_ctx_t* ctx);
ProbeAnswer uue_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer binhex_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer base64_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer macbin_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
ProbeAnswer xar_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer xz_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer xdp_element_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer xdp_declaration_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer wim_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer au3_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer wordxml_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer cfb_probe_at(const uint8_t* p, uint64_t rem);
FileProbeAnswer msi_detect(host_file_t* f, uint64_t at, uint64_t file_size, bool size_known, host_ctx_t* ctx);
ProbeAnswer deb_probe_at(const uint8_t* p, uint64_t rem);
// The keys of the rows the embedded-archive search looks for
// (core/probe_key.h).
ProbeKey tar_probe_key();
ProbeKey zip_probe_key();
ProbeKey rar_probe_key();
ProbeKey cab_probe_key();
ProbeKey arj_probe_key();
ProbeKey lzh_probe_key();
ProbeKey bzip2_probe_key();
ProbeKey gzip_probe_key();
ProbeKey ace_probe_key();
ProbeKey sevenz_probe_key();

// Tests of the whole file, of `size` bytes.
FileProbeAnswer dmg_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
FileProbeAnswer iso_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
FileProbeAnswer zip_directory_detect(host_file_t* f, uint64_t size, uint64_t* at, host_ctx_t* ctx);
// A ZIP archive that ends the file behind another format's data: where it
// begins (*at), tested after a listing whose reader leaves the file's end.
FileProbeAnswer zip_trailing_detect(host_file_t* f, uint64_t size, bool size_known, uint64_t* at, host_ctx_t* ctx);
FileProbeAnswer hfs_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
FileProbeAnswer pdf_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
FileProbeAnswer pgp_armour_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);

// Known non-containers that are a format's look-alikes.
FileProbeAnswer iso_cdi_bridge_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
ProbeAnswer cfb_plain_probe_at(const uint8_t* p, uint64_t rem);

// Program tests: over the program's first bytes (head, n of them, or a
// place among them), its parsed image and the overlay behind it, its
// resources and its sections.
ProbeAnswer inno_slice_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer lzh_sfx_probe_at(const uint8_t* head, uint64_t n);
ProbeAnswer inno_loader_probe_at(const uint8_t* head, uint64_t n);
FileProbeAnswer pyi_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
ProbeAnswer zip_mark_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer arj_mark_probe_at(const uint8_t* p, uint64_t rem);
FileProbeAnswer zip_sfx_unparsed_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
FileProbeAnswer sevenz_sfx_detect(host_file_t* f, uint64_t overlay, uint64_t size, bool size_known, host_ctx_t* ctx);
FileProbeAnswer nsis_detect(host_file_t* f, uint64_t offset, uint64_t size, bool size_known, host_ctx_t* ctx);
FileProbeAnswer zip_sfx_overlay_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
FileProbeAnswer rar_sfx_detect(host_file_t* f, uint64_t overlay, uint64_t size, bool size_known, host_ctx_t* ctx);
FileProbeAnswer cab_sfx_detect(host_file_t* f, const pe_info_t* image, const uint8_t* head, uint64_t n,
                               uint64_t overlay, host_ctx_t* ctx);
FileProbeAnswer arj_sfx_detect(host_file_t* f, host_ctx_t* ctx);
FileProbeAnswer ace_sfx_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
FileProbeAnswer inno_setup_detect(host_file_t* f, const pe_info_t* image, uint64_t overlay, host_ctx_t* ctx);
FileProbeAnswer au3_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
FileProbeAnswer au3_ahk_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
FileProbeAnswer zip_sfx_directory_detect(host_file_t* f, const pe_info_t* pe, uint64_t overlay, uint64_t size,
                                         bool size_known, host_ctx_t* ctx);
FileProbeAnswer sim_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
FileProbeAnswer sfact_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
FileProbeAnswer peres_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx, int* carried);
FileProbeAnswer wzsfx_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
