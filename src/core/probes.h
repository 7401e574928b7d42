// Tests the detectors borrow from format readers. Each reader defines the
// real test in its own folder; until it lands, a stub in probes_unbuilt.cpp
// answers "no" (the reader that lands deletes that stub).
#pragma once

#include <cstdint>

#include "codecs/xz/xz_stream.h"  // xz_signature_at, beside the decoder that tests it too
#include "core/handle.h"
#include "host/host_ctx.h"

struct pe_info_t;
struct arc_type_filter_t;

// Buffer tests over the bytes shown (p, rem).
int tar_detect(const uint8_t* p, uint64_t rem);
// What every header tar_detect takes holds at fixed places, for the
// scanner's search that skips the offsets where no archive can start: a
// known magic at magic_at, whose first byte tar_magic_lead takes; or, without
// one, a checksum field at checksum_at whose first byte may open a number
// (tar_number_lead) and a type flag at type_at that a header without a magic
// may carry (tar_plain_type). The places are the header's own parse's.
struct TarDetectKey {
    uint32_t magic_at, checksum_at, type_at;
};
TarDetectKey tar_detect_key();
int tar_magic_lead(uint8_t c);
int tar_number_lead(uint8_t c);
int tar_plain_type(uint8_t c);
// Archive signatures, each written once beside its format and used by the
// scanner, the program passes, the resource walker and the reader alike.
// The bytes of those the embedded-archive search looks for (cab_signature
// is below) are given too: the scanner looks for their first bytes before
// it runs a position's tests (signature_scan.cpp). RAR's marker (without the
// byte that tells its format), 7-Zip's signature, gzip's and bzip2's, ARJ's
// header mark, the "-l" opening LZH's method id, ACE's "**ACE**", and the
// three marks ZIP's zip_start_at takes (as u32le values).
extern const uint8_t rar_marker[6];
extern const uint8_t sevenz_signature[6];
extern const uint8_t gzip_signature[2];
extern const uint8_t bzip2_signature[3];
extern const uint8_t arj_header_mark[2];
extern const uint8_t lzh_method_lead[2];
extern const uint8_t ace_signature[7];
extern const uint32_t zip_start_marks[3];
// RAR's marker block: 4 (formats 1.5 to 4.x), 5 (format 5.0) or 0.
int rar_marker_at(const uint8_t* p, uint64_t rem);
// ZIP's local header ("PK\3\4"), central entry ("PK\1\2") and end record
// ("PK\5\6") signatures: 1 or 0. zip_mark_at: 1 for a local header or the
// mark a split ("PK\7\8") or spanned ("PK00") archive opens with, 2 for the
// archive extra data record ("PK\6\8"), else 0. zip_start_at: what the
// scanner takes as an archive's start, a mark of 1 whose method field (at 8)
// is below 100.
int zip_local_signature_at(const uint8_t* p, uint64_t rem);
int zip_central_signature_at(const uint8_t* p, uint64_t rem);
int zip_end_signature_at(const uint8_t* p, uint64_t rem);
int zip_mark_at(const uint8_t* p, uint64_t rem);
int zip_start_at(const uint8_t* p, uint64_t rem);
// 7-Zip's six signature bytes.
int sevenz_signature_at(const uint8_t* p, uint64_t rem);
// The signature starting a 7-Zip start header whose next-header size stays
// below 2^48 (its two top bytes zero): what the scanner and the reader take
// as an archive's start.
int sevenz_start_header_at(const uint8_t* p, uint64_t rem);
int crx_detect(const uint8_t* p, uint64_t n);
// The eight signature bytes of a compound file (Windows Installer packages,
// Office documents): 1 or 0.
int cfb_signature_at(const uint8_t* p, uint64_t rem);
// The "AU3!EA05" / "AU3!EA06" tag of a compiled AutoIt script: 5, 6 or 0.
int au3_tag_at(const uint8_t* p, uint64_t rem);
// The four bytes opening a cabinet ("MSCF"), a CHM file ("ITSF"), a XAR
// archive ("xar!"), an Outlook store of either kind ("!BDN") and a disk
// image's trailer ("koly"); WIM's eight ("MSWIM" and three zeros, or
// "WLPWM" and three zeros for a pipable one): 1 or 0.
int cab_signature_at(const uint8_t* p, uint64_t rem);
// The cabinet's four signature bytes themselves, for a reader that gives
// them back to a cabinet stored without them.
extern const uint8_t cab_signature[4];
int chm_signature_at(const uint8_t* p, uint64_t rem);
int xar_signature_at(const uint8_t* p, uint64_t rem);
int pst_signature_at(const uint8_t* p, uint64_t rem);
int dmg_trailer_at(const uint8_t* p, uint64_t rem);
int wim_signature_at(const uint8_t* p, uint64_t rem);
// A WIM header version the reader reads (u32le 0x10D00, or 0xE00 where solid
// resources may be, at 12): 1 or 0.
int wim_version_at(const uint8_t* p, uint64_t rem);
// ACE's "**ACE**" (seven bytes into its main header), a PDF's "%PDF-" and
// the four bytes opening a TNEF stream: 1 or 0.
int ace_signature_at(const uint8_t* p, uint64_t rem);
int pdf_signature_at(const uint8_t* p, uint64_t rem);
int tnef_signature_at(const uint8_t* p, uint64_t rem);
// SZDD's "SZDD" (the four bytes the scanner and the resource walker test;
// the reader wants the four after them too), ar's "!<arch>" (its line end is
// the scanner's own condition), the ZOO tag (at 20 in the archive header and
// opening every directory entry), gzip's 1F 8B, bzip2's "BZh", and xz's six
// magic bytes with the stream flags' first byte, always 0: 1 or 0. (xz's is
// declared in codecs/xz/xz_stream.h: the stream decoder, below the frame,
// tests it too.)
int szdd_signature_at(const uint8_t* p, uint64_t rem);
int ar_signature_at(const uint8_t* p, uint64_t rem);
int zoo_tag_at(const uint8_t* p, uint64_t rem);
int gzip_signature_at(const uint8_t* p, uint64_t rem);
int bzip2_signature_at(const uint8_t* p, uint64_t rem);
// A cpio header's magic: 1 "070701" (hexadecimal fields), 2 "070707" (octal
// fields), 3 "070702" (the first with data sums), 0 any other.
int cpio_signature_at(const uint8_t* p, uint64_t rem);
// What the scanner takes as a cpio archive's start: a whole header of one of
// those forms, its text fields ASCII (octal digits in the "070707" form), and
// a name size, read as the reader reads it, that is not 0 and leaves room in
// a file of file_size bytes. Answers the form, or 0.
int cpio_header_at(const uint8_t* p, uint64_t rem, uint64_t file_size);
// SAP CAR's "CAR 2.00" or "CAR 2.01", the space also taken as a NUL: 200,
// 201 or 0.
int sapcar_signature_at(const uint8_t* p, uint64_t rem);
// RPM's lead magic (ED AB EE DB) and the magic opening each header (8E AD
// E8), the ARJ header mark (60 EA), and LZH's method id: its frame ("-l",
// any two bytes, "-"), what the reader's search for a first header goes by,
// and the id proper ("-lh?-" or "-lz?-", ? one of 0-7, s or d): 1 or 0.
int rpm_lead_signature_at(const uint8_t* p, uint64_t rem);
int rpm_header_signature_at(const uint8_t* p, uint64_t rem);
int arj_header_mark_at(const uint8_t* p, uint64_t rem);
// The size of the ARJ basic header whose mark is at p: the u16le behind the
// mark (the header's CRC-32 follows that many bytes later). 0 when the four
// bytes are not all there.
uint32_t arj_header_size_at(const uint8_t* p, uint64_t rem);
// The largest ARJ basic header (its size field); the scanner, the program
// pass and the reader all refuse a larger one.
inline constexpr uint32_t ARJ_MAX_HEADER = 2600;
int lzh_method_frame_at(const uint8_t* p, uint64_t rem);
int lzh_method_id_at(const uint8_t* p, uint64_t rem);
// ACE's self-extractor: the "!sfx!" record its stub's overlay may open with,
// and "**SFX**", the main header's signature in place of "**ACE**": 1 or 0.
int ace_sfx_record_at(const uint8_t* p, uint64_t rem);
// Where the archive starts, counted from the "!sfx!" record at p: the u16le
// at 6 of the record. 0 when those bytes are not all there.
uint32_t ace_sfx_archive_start(const uint8_t* p, uint64_t rem);
int ace_sfx_signature_at(const uint8_t* p, uint64_t rem);
// Inno Setup: a disk slice's "idska32" and 1A, the old loader's "Inno" (at
// 0x30 of the program), and the setup data's "Inno Setup Setup Data": 1 or 0.
int inno_slice_signature_at(const uint8_t* p, uint64_t rem);
int inno_loader_mark_at(const uint8_t* p, uint64_t rem);
int inno_setup_data_at(const uint8_t* p, uint64_t rem);
// An HFS volume header's signature: 1 "H+" (HFS+), 2 "HX" (HFSX), 3 "BD"
// (classic HFS), 0 any other.
int hfs_volume_signature_at(const uint8_t* p, uint64_t rem);
// The kind of the 512-byte volume header at p, as the signature answers it,
// when the rest of the header fits that kind: the version (4 for "H+", 5 for
// "HX") or, in a classic header, the volume bitmap at sector 3, and a block
// size that is a multiple of 512; else 0.
int hfs_volume_header_kind_at(const uint8_t* p, uint64_t rem);
// A Debian package's first member: its name "debian-binary" (at 8 of the
// file, behind the ar signature) and its content "2.0" and a line end (at
// 68): 1 or 0.
int deb_member_name_at(const uint8_t* p, uint64_t rem);
int deb_version_at(const uint8_t* p, uint64_t rem);

// File tests.
// ZIP end-of-central-directory search in the first `size` bytes of the file
// (its size, as the frame told it, or less). The detectors use the
// single-window form (the last 8 KiB of the file); lowest is the lowest
// offset the record may start at; every output (end-record position,
// central-directory position, prefix length, Zip64 locator position) may be
// null.
int zip_find_eocd(host_file_t* f, int single_window, int64_t* eocd_pos, int64_t* cd_offset, int64_t* prefix_len,
                  int64_t* zip64_locator, int64_t size, int64_t lowest, host_ctx_t* ctx);
// Where a ZIP archive whose end record stands at eocd_pos begins inside the
// file: the directory's real position (the end record less the directory
// size) less the directory offset the archive records. -1 unless that start
// lies strictly inside the file and holds a local header, and the directory
// position holds a central header.
int64_t zip_inner_start(host_file_t* f, int64_t eocd_pos, int64_t size, host_ctx_t* ctx);
// A 7-Zip signature header from `base` on (behind a program image there, or
// behind an installer's configuration block) in the file of `size` bytes: 1
// with its offset in *found_offset (may be null), else 0.
int sevenz_detect(host_file_t* f, int64_t base, int64_t size, int64_t* found_offset, host_ctx_t* ctx);
// Cabinet signature: in/out offset; allow_scan lets it search forward.
int cab_find_signature(host_file_t* f, const pe_info_t* image, int64_t* offset, int allow_scan, host_ctx_t* ctx);
// What the RAR marker searches (this one and rar_find_signature) answer when
// they find no marker: negative, so any offset found reads as one.
enum : int64_t { RAR_SEARCH_NONE = -1, RAR_SEARCH_BAD_ARGS = -2, RAR_SEARCH_NO_MEMORY = -4 };
// RAR self-extractor marker between offset and offset+len: its offset, or a
// RAR_SEARCH_ answer.
int64_t rar_find_sfx_marker(host_file_t* f, int64_t offset, int64_t len, host_ctx_t* ctx);
int iso_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);
// A CD-i Bridge disc kept as raw 2,352-byte sectors: its first descriptor
// (sector 16) a primary one whose system identifier is "CD-RTOS CD-BRIDGE",
// and at least a byte behind that sector: 1 or 0.
int iso_cdi_bridge_detect(host_file_t* f, int64_t size, host_ctx_t* ctx);
int chm_detect(host_file_t* f, int64_t offset, host_ctx_t* ctx);
int msi_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);

// Installer and executable tests (readers of programs and installers).
int nsis_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);
// PyInstaller's cookie near the end of the file of `size` bytes: its form (1
// or 2) and offset, or 0.
int pyi_detect(host_file_t* f, int64_t size, host_ctx_t* ctx, uint64_t* cookie_offset);
int inno_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
int au3_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
int au3_detect_ahk(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
int sim_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
int wzsfx_detect(const pe_info_t* image, host_file_t* f, host_ctx_t* ctx);

// Archives carried in a program's resources (type 2201 and the resource pass
// of the member dispatcher) and in its "_winzip_" section (type 2204 and the
// section pass): src/installers/peres and src/installers/wzsfx.
struct peres_walker_t;
// The program's own image, or (image null) the one parsed from f, whose
// size the caller gives.
int peres_open(peres_walker_t** out, const pe_info_t* image, host_file_t* f, int64_t file_size, host_ctx_t* ctx);
int peres_next_entry(peres_walker_t* w, arc_member_t* m, int first, host_file_t* f, host_ctx_t* ctx);
int peres_close(peres_walker_t* w, host_ctx_t* ctx);
int peres_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
int wzsfx_next_entry(arc_status_t* status, host_file_t* f, int64_t file_size, arc_member_t* m, host_ctx_t* ctx);
void wzsfx_iter_free(void* iter, host_ctx_t* ctx);
int wzsfx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// Text tests of messages, mailboxes and caches.
int mbox_is_from_line(const uint8_t* p, uint64_t len);
uint64_t mbox_detect_html(const uint8_t* p, uint64_t len);
// A block of mail header fields at pos: 1 or 0.
int mime_detect_header_at(host_file_t* f, uint64_t pos, host_ctx_t* ctx);
// A mail header field line at p (a name, ':', a blank or the line's end): 1 or 0.
int mime_field_line(const uint8_t* p, uint64_t len);
int mime_is_base64_text(const uint8_t* p, uint32_t len, int flag);
int squid_detect(const uint8_t* p, uint32_t len);
int uue_is_valid_block(const uint8_t* p, uint64_t len);

// Position tests of the signature scanner for messages, mail stores and
// documents, over the bytes p (rem of them) that stand at file offset `at`.
// OpenPGP data (armour lines or the first packet). The context lends memory
// to inflate the first bytes of a compressed packet that gives its length;
// without one, such a packet is not taken.
int pgp_detect(const uint8_t* p, uint64_t rem, int64_t file_size, host_ctx_t* ctx);
// A mailbox separator line: the mailbox type the filter allows, or 0.
int mbox_detect(const uint8_t* p, uint64_t rem, const arc_type_filter_t* filter);
int pegasus_detect(const uint8_t* p, uint64_t rem, host_file_t* f, int64_t at, int64_t file_size, host_ctx_t* ctx);
// A mail header block.
int mime_detect(const uint8_t* p, uint64_t rem, host_file_t* f, int64_t at, host_ctx_t* ctx);
int uue_detect(const uint8_t* p, uint64_t rem);
int binhex_detect(const uint8_t* p, uint64_t rem);
int macbin_detect(const uint8_t* p, uint64_t rem, int64_t file_size);
// 0 none, 1 the XDP element itself (decided), 2 an XML declaration naming xdp
// (decided only if no later test fires).
int xdp_detect(const uint8_t* p, uint64_t rem);
int officexml_detect(const uint8_t* p, uint64_t rem);
