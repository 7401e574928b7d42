// A gzip file as an archive of one member: the decoded content of all its
// members, named by the first header's stored name or after the archive
// (notes.gz → notes, logs.tgz → logs.tar).
//
// The reader's files and where its checks are made:
//   gz_format.cpp      the row (arc_format_gz): the first header read for
//                      the listing (magic, method, flags, the optional
//                      fields), the size from the file's last 8 bytes,
//                      extraction
//   gzip_reader.cpp    the decoding: members one after another through the
//                      zlib adapter, which checks a flagged header CRC-16
//                      and each member's CRC-32 and size (input that does
//                      not start as gzip: gzip_reader.h)
//   gzip_probe.h/.cpp  the detection tests: the magic and the method byte;
//                      the scanner's key
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/handle.h"

// The row of ARCTYPE_GZ.

// Lists the one member at file position 0; 1 member, 0 none (status 19 for a
// header cut short, 18 for a method other than deflate, 22 without file).
int gz_next_entry(arc_handle_t* h, arc_member_t* m, int first);
// Decodes the whole file into out; an ARCERR_ code.
int gzr_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
