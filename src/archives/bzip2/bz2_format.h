// A .bz2 file as an archive of one member: the decoded content of all its
// bzip2 streams, named after the archive (x.bz2 → x, x.tbz2 → x.tar, any
// other name gets ".out").
//
// The reader's files and where its checks are made:
//   bz2_format.cpp     the row (arc_format_bz2): the stream header for the
//                      listing, extraction of every stream in turn (their
//                      output gathered into large writes), the
//                      decoder's statuses as codes through arc_pump_error
//   bz2_reader.cpp     the streams decoded one after another through the
//                      bzip2 adapter, one decompressor reset between them,
//                      which checks each block's CRC and the stream's
//                      combined CRC; the input read past a stream's end
//                      starts the next
//   bz2_probe.h/.cpp   the detection tests: "BZh" and its block-size digit;
//                      the scanner's key
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/handle.h"

// The row of ARCTYPE_BZ2.

// Lists the one member of a file that starts with a bzip2 stream header.
int bz2_next_entry(arc_handle_t* h, arc_member_t* m, int first);
// Decodes every stream of the file into out; an ARCERR_ code.
int bz2f_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
