// A folder's coders run as a small pipeline with fixed buffers of at most
// 256 KiB: packed inputs are read from the file, bound inputs take their
// producer's output, and each pass runs every coder that has input and room.
// Every out stream is limited to its unpack size and every input knows when
// its last byte has come, so coders that hold bytes back (BCJ, BCJ2, PPMd's
// lookahead) flush at the true end instead of on made-up padding.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "core/output.h"
#include "core/pump_errors.h"

namespace {

constexpr uint32_t kMaxCoderInputs = 4;  // BCJ2

void mark_finished(sevenz_coder_t* c) {
    c->finished = 1;
    for (uint64_t k = 0; k < c->out_count; ++k) c->outs[k].finished = 1;
}

// The bind pair that feeds in stream `in` of the folder; null when a pack
// stream feeds it.
const sevenz_bind_pair_t* bind_of(const sevenz_folder_t* f, uint64_t in) {
    for (uint64_t b = 0; b < f->bind_count; ++b)
        if (f->binds[b].in_index == in) return &f->binds[b];
    return nullptr;
}

// The pack stream that feeds in stream `in` of folder k: the folder's first
// one plus the stream's place in the folder's packed list (one missing from
// the list takes its own index); si->pack_count when there is none.
uint64_t pack_stream_of(const sevenz_streams_info_t* si, uint64_t k, uint64_t in) {
    const sevenz_folder_t* f = &si->folders[k];
    uint64_t place = in;
    for (uint64_t p = 0; p < f->packed_count; ++p)
        if (f->packed[p] == in) {
            place = p;
            break;
        }
    const uint64_t s = si->folder_first_pack[k] + place;
    return place > si->pack_count || s >= si->pack_count ? si->pack_count : s;
}

[[nodiscard]] int setup_packed_input(sevenz_folder_decoder_t* d, sevenz_in_stream_t* in, uint64_t data_base,
                                     host_ctx_t* ctx) {
    const sevenz_streams_info_t* si = d->si;
    const uint64_t s = pack_stream_of(si, d->folder_index, in->index);
    if (s >= si->pack_count) return ARCERR_BAD_HEADER;
    if (si->pack_offsets[s] > UINT64_MAX - data_base) return ARCERR_BAD_HEADER;
    in->packed = 1;
    in->stream = s;
    in->start = data_base + si->pack_offsets[s];
    in->size = si->pack_sizes[s];
    in->capacity = in->size < SEVENZ_BUF_CAP ? static_cast<uint32_t>(in->size) + 24 : SEVENZ_BUF_CAP;
    if (in->capacity > d->budget.cap - d->budget.used) return ARCERR_MEMORY_LIMIT;
    in->storage = static_cast<uint8_t*>(host_malloc(in->capacity, ctx));
    if (!in->storage) return ARCERR_NO_MEMORY;
    d->budget.used += in->capacity;
    in->cursor = in->storage;
    return ARCERR_OK;
}

[[nodiscard]] int setup_bound_input(sevenz_folder_decoder_t* d, uint64_t coder, sevenz_in_stream_t* in,
                                    uint64_t out_index) {
    if (out_index >= d->sizes->count) return ARCERR_BAD_HEADER;
    // The producer must be an earlier coder: the pass runs coders in order,
    // and the graph stays free of cycles.
    uint64_t base = 0;
    for (uint64_t p = 0; p < coder; ++p) {
        const sevenz_coder_t* c = &d->coders[p];
        if (out_index >= base && out_index - base < c->out_count) {
            in->producer = &d->coders[p].outs[out_index - base];
            in->stream = out_index;
            in->size = d->sizes->sizes[out_index];
            return ARCERR_OK;
        }
        base += c->out_count;
    }
    return ARCERR_BAD_HEADER;
}

// Reads the next piece of a packed stream; a read of nothing before the
// stream's end means the file is cut short.
void refill(sevenz_folder_decoder_t* d, sevenz_in_stream_t* in, host_ctx_t* ctx) {
    uint64_t want = in->size - in->pos;
    if (want > in->capacity) want = in->capacity;
    uint64_t got = arc_read_at(d->file, in->start + in->pos, in->storage, want, ctx);
    if (got > want) got = 0;
    in->cursor = in->storage;
    in->avail = static_cast<uint32_t>(got);
    in->pos += got;
    if (got == 0) d->truncated = 1;
}

}  // namespace

int sevenz_folder_check(const sevenz_streams_info_t* si, uint64_t k, bool* unknown_method) {
    const sevenz_folder_t* f = &si->folders[k];
    const sevenz_unpack_sizes_t* sizes = &si->unpack[k];
    uint64_t in_base = 0, out_base = 0;
    for (uint64_t i = 0; i < f->coder_count; ++i) {
        const sevenz_coder_info_t* info = &f->coders[i];
        if (const int rc = sevenz_coder_accepts(info, unknown_method)) return rc;
        for (uint64_t in = in_base; in < in_base + info->in_count; ++in) {
            const sevenz_bind_pair_t* pair = bind_of(f, in);
            // A bound input takes an earlier coder's output, so that a pass
            // over the coders in order moves bytes and no cycle forms.
            if (pair ? pair->out_index >= sizes->count || pair->out_index >= out_base
                     : pack_stream_of(si, k, in) >= si->pack_count)
                return ARCERR_BAD_HEADER;
        }
        if (info->out_count > sizes->count - out_base) return ARCERR_BAD_HEADER;
        in_base += info->in_count;
        out_base += info->out_count;
    }
    if (f->coder_count && f->coders[f->coder_count - 1].out_count != 1) return ARCERR_UNSUPPORTED_VERSION;
    return ARCERR_OK;
}

int sevenz_folder_init(sevenz_folder_decoder_t* d, uint64_t data_base, host_ctx_t* ctx) {
    const sevenz_folder_t* f = d->folder;
    if (!f || f->coder_count == 0) return ARCERR_OK;
    // The methods, their properties and stream counts and the graph first,
    // so that no count from the header sizes an allocation; then the
    // buffers, small and bounded; then the dictionary or model takes what
    // the folder's budget has left.
    if (const int rc = sevenz_folder_check(d->si, d->folder_index, nullptr)) return rc;
    d->coders = static_cast<sevenz_coder_t*>(host_calloc(f->coder_count, sizeof(sevenz_coder_t), ctx));
    if (!d->coders) return ARCERR_NO_MEMORY;
    d->coder_count = f->coder_count;
    uint64_t in_base = 0, out_base = 0;
    for (uint64_t i = 0; i < f->coder_count; ++i) {
        sevenz_coder_t* c = &d->coders[i];
        const sevenz_coder_info_t* info = &f->coders[i];
        c->method = info->method;
        c->ins = static_cast<sevenz_in_stream_t*>(host_calloc(info->in_count, sizeof(sevenz_in_stream_t), ctx));
        c->outs = static_cast<sevenz_out_stream_t*>(host_calloc(info->out_count, sizeof(sevenz_out_stream_t), ctx));
        if (!c->ins || !c->outs) return ARCERR_NO_MEMORY;
        c->in_count = info->in_count;
        c->out_count = info->out_count;
        int rc = ARCERR_OK;
        for (uint64_t j = 0; j < c->in_count; ++j) {
            sevenz_in_stream_t* in = &c->ins[j];
            in->index = in_base + j;
            const sevenz_bind_pair_t* pair = bind_of(f, in->index);
            rc = pair ? setup_bound_input(d, i, in, pair->out_index) : setup_packed_input(d, in, data_base, ctx);
            if (rc != ARCERR_OK) return rc;
        }
        for (uint64_t k = 0; k < c->out_count; ++k) {
            sevenz_out_stream_t* o = &c->outs[k];
            o->index = out_base + k;
            if (o->index >= d->sizes->count) return ARCERR_BAD_HEADER;
            o->size = d->sizes->sizes[o->index];
            o->capacity = o->size < SEVENZ_BUF_CAP ? static_cast<uint32_t>(o->size) : SEVENZ_BUF_CAP;
            if (o->capacity) {
                if (o->capacity > d->budget.cap - d->budget.used) return ARCERR_MEMORY_LIMIT;
                o->storage = static_cast<uint8_t*>(host_malloc(o->capacity, ctx));
                if (!o->storage) return ARCERR_NO_MEMORY;
                d->budget.used += o->capacity;
            }
            o->cursor = o->storage;
            if (o->size == 0) o->finished = 1;
        }
        uint64_t out_size = c->out_count ? c->outs[0].size : 0;
        rc = sevenz_coder_create(c, info, out_size, &d->budget, ctx);
        if (rc != ARCERR_OK) return rc;
        in_base += c->in_count;
        out_base += c->out_count;
    }
    return ARCERR_OK;
}

void sevenz_folder_free(sevenz_folder_decoder_t* d, host_ctx_t* ctx) {
    if (!d || !d->coders) return;
    for (uint64_t i = 0; i < d->coder_count; ++i) {
        sevenz_coder_t* c = &d->coders[i];
        sevenz_coder_free(c, ctx);
        if (c->ins)
            for (uint64_t j = 0; j < c->in_count; ++j) host_free(c->ins[j].storage, ctx);
        if (c->outs)
            for (uint64_t k = 0; k < c->out_count; ++k) host_free(c->outs[k].storage, ctx);
        host_free(c->ins, ctx);
        host_free(c->outs, ctx);
    }
    host_free(d->coders, ctx);
    d->coders = nullptr;
    d->coder_count = 0;
}

int sevenz_folder_pass(sevenz_folder_decoder_t* d, host_ctx_t* ctx, bool* progress) {
    *progress = false;
    for (uint64_t i = 0; i < d->coder_count; ++i) {
        sevenz_coder_t* c = &d->coders[i];
        if (c->finished) continue;
        // Its one output: still holding bytes → wait for the consumer; full
        // to its unpack size → done, once the end of its stream is read.
        sevenz_out_stream_t* o = &c->outs[0];
        if (o->fill > 0) continue;
        if (o->produced >= o->size && !c->end_unseen) {
            mark_finished(c);
            continue;
        }
        sevenz_step_in_t ins[kMaxCoderInputs] = {};
        bool ready = false;
        for (uint64_t j = 0; j < c->in_count; ++j) {
            sevenz_in_stream_t* in = &c->ins[j];
            if (in->packed) {
                if (in->avail == 0 && in->pos < in->size) refill(d, in, ctx);
                ins[j] = {in->cursor, in->avail, static_cast<uint8_t>(in->pos >= in->size), 0};
            } else {
                ins[j] = {in->producer->cursor, in->producer->fill, in->producer->finished, 0};
            }
            if (ins[j].avail > 0 || ins[j].last) ready = true;
        }
        if (!ready) continue;

        const uint64_t left = o->size - o->produced;
        const uint64_t room = left < o->capacity ? left : o->capacity;
        sevenz_step_out_t out = {o->storage, static_cast<uint32_t>(room), 0, room == left};
        PumpStatus r = sevenz_coder_run(c, ins, &out, ctx);
        // What a failing step consumed and produced still counts: the bytes
        // it decoded before the failure are kept.
        for (uint64_t j = 0; j < c->in_count; ++j) {
            uint32_t used = ins[j].used;
            if (used > ins[j].avail) return ARCERR_BAD_DATA;
            if (!used) continue;
            *progress = true;
            sevenz_in_stream_t* in = &c->ins[j];
            if (in->packed) {
                in->cursor += used;
                in->avail -= used;
            } else {
                in->producer->cursor += used;
                in->producer->fill -= used;
                in->pos += used;
            }
        }
        if (out.produced > out.room) return ARCERR_BAD_DATA;
        if (out.produced) *progress = true;
        o->cursor = o->storage;
        o->fill = out.produced;
        o->produced += out.produced;
        if (o->produced >= o->size) o->finished = 1;
        if (r == PumpStatus::End) mark_finished(c);
        if (i + 1 == d->coder_count) {
            d->position += out.produced;
            d->held = o->fill;
        }
        // A step that cannot go on ends the folder: bad data, a cut
        // dictionary or model, or a mode the LZMA decoder does not take,
        // which this reader tells as a structure it does not read.
        if (r != PumpStatus::Ok && r != PumpStatus::End)
            return arc_pump_error(r, {{PumpStatus::Unsupported, ARCERR_UNSUPPORTED_VERSION}});
    }
    return ARCERR_OK;
}

int sevenz_folder_drain(sevenz_folder_decoder_t* d, sevenz_sink_t* sink, host_ctx_t* ctx) {
    // Nothing held by a folder whose set-up failed before its last output.
    if (d->coder_count == 0 || !d->coders[d->coder_count - 1].outs) return ARCERR_OK;
    sevenz_out_stream_t* o = &d->coders[d->coder_count - 1].outs[0];
    uint64_t start = d->position - o->fill;
    uint64_t want_at = sink->offset + sink->done;
    if (start < want_at) {
        uint64_t drop = want_at - start;
        if (drop > o->fill) drop = o->fill;
        o->cursor += drop;
        o->fill -= static_cast<uint32_t>(drop);
    }
    uint64_t n = sink->size - sink->done;
    if (n > o->fill) n = o->fill;
    int rc = ARCERR_OK;
    if (n) {
        if (sink->mem) {
            std::memcpy(sink->mem + sink->done, o->cursor, n);
        } else {
            rc = arc_write_charged(sink->out, o->cursor, n, sink->progress, sink->last_chunk, ctx);
        }
        o->cursor += n;
        o->fill -= static_cast<uint32_t>(n);
        sink->done += n;
    }
    d->held = o->fill;
    return rc;
}

int sevenz_folder_finish(sevenz_folder_decoder_t* d, host_ctx_t* ctx) {
    auto unseen = [d] {
        for (uint64_t i = 0; i < d->coder_count; ++i)
            if (d->coders[i].end_unseen) return true;
        return false;
    };
    // Every pass that moves takes input, so this ends.
    while (unseen()) {
        bool progress;
        if (const int rc = sevenz_folder_pass(d, ctx, &progress)) return rc;
        if (!progress) break;
    }
    for (uint64_t i = 0; i < d->coder_count; ++i)
        if (d->coders[i].end_unseen || d->coders[i].end_bad) return ARCERR_BAD_DATA;
    return ARCERR_OK;
}

int sevenz_folder_decode_to_memory(const sevenz_streams_info_t* si, uint64_t k, host_file_t* file,
                                   uint64_t data_base, uint8_t* out, uint64_t size, uint64_t* produced,
                                   host_ctx_t* ctx) {
    *produced = 0;
    sevenz_folder_decoder_t d = {};
    d.folder_index = k;
    d.folder = &si->folders[k];
    d.si = si;
    d.sizes = &si->unpack[k];
    d.file = file;
    d.budget.cap = SEVENZ_FOLDER_MEMORY_CAP;
    int rc = sevenz_folder_init(&d, data_base, ctx);
    sevenz_sink_t sink = {0, size, 0, nullptr, out, nullptr, 0};
    while (rc == ARCERR_OK && sink.done < size) {
        bool progress;
        rc = sevenz_folder_pass(&d, ctx, &progress);
        if (!progress) {
            if (rc == ARCERR_OK) rc = d.truncated ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_DATA;
            break;
        }
        int wrc = sevenz_folder_drain(&d, &sink, ctx);
        if (rc == ARCERR_OK) rc = wrc;
    }
    if (rc == ARCERR_OK) rc = sevenz_folder_finish(&d, ctx);
    *produced = sink.done;
    sevenz_folder_free(&d, ctx);
    return rc;
}
