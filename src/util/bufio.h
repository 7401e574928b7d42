// Buffered reading and writing of a host file, for decoders that take or give
// one byte at a time and must not call the host for each.
//
// The reader reads from the file's current position and never reads more
// than `limit` bytes from it in all (the extent of one member), so a decoder
// cannot run into the next member however it misbehaves. The writer collects
// bytes and writes them in blocks of its buffer size.
//
// Reader results: 0 ok, 1 no more data, 3 bad arguments.
// Writer results: 0 ok, 2 bad arguments, 4 a write to the file failed; the
// failure is sticky, so every later put, write and the close answer 4 too.
//
// Nothing in the module calls it: it is a shared helper kept with its tests
// for readers that need it.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

enum : int {
    BUFIO_OK = 0,
    BUFIO_END = 1,
    BUFIO_BAD_WRITER_ARGS = 2,
    BUFIO_BAD_READER_ARGS = 3,
    BUFIO_WRITE_FAILED = 4,
};

// The buffer size when the caller passes 0.
inline constexpr uint64_t BUFIO_DEFAULT_SIZE = 1024;

struct bufio_reader_t {
    uint64_t size;      // bytes of buf
    uint8_t* buf;
    uint64_t pos;       // next byte to deliver in buf
    uint64_t avail;     // bytes buffered and not yet delivered
    uint64_t limit;     // bytes of the file that may be read in all
    uint64_t consumed;  // bytes read from the file so far
    host_file_t* file;
};

struct bufio_writer_t {
    uint64_t size;  // bytes of buf
    uint8_t* buf;
    uint64_t fill;  // bytes buffered
    host_file_t* file;
    uint8_t failed;  // a write to the file came back short
};

// Null for a null file or ctx or without memory.
[[nodiscard]] bufio_reader_t* bufio_reader_create(host_file_t* f, uint64_t buffer_size, uint64_t limit,
                                                  host_ctx_t* ctx);
// The next byte; count becomes 1 (0 at the end).
[[nodiscard]] int bufio_getc(bufio_reader_t* r, uint8_t* byte, uint64_t* count, host_ctx_t* ctx);
// Up to n bytes (n at most the buffer size); count tells how many were
// delivered, which is fewer than n only at the end of the extent or the file.
[[nodiscard]] int bufio_read(bufio_reader_t* r, void* dest, uint64_t n, uint64_t* count, host_ctx_t* ctx);
void bufio_reader_free(bufio_reader_t* r, host_ctx_t* ctx);

[[nodiscard]] bufio_writer_t* bufio_writer_create(host_file_t* f, uint64_t buffer_size, host_ctx_t* ctx);
// Buffers one byte (count 1), first writing out a full buffer.
[[nodiscard]] int bufio_putc(bufio_writer_t* w, uint8_t byte, uint64_t* count, host_ctx_t* ctx);
// Buffers n bytes (n at most the buffer size; count n), first writing out the
// buffered bytes when they do not fit beside them.
[[nodiscard]] int bufio_write(bufio_writer_t* w, const void* src, uint64_t n, uint64_t* count, host_ctx_t* ctx);
// Writes the buffered bytes and frees the writer, also when the write fails.
[[nodiscard]] int bufio_writer_close(bufio_writer_t* w, host_ctx_t* ctx);
