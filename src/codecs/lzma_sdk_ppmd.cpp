/*
 * Runs the SDK's Ppmd7 and Ppmd8 decoders inside storage the caller holds, with input from the
 * caller's window and memory from the host. Creating a model builds the SDK record, its ByteSource
 * and its allocator together, and points the range decoder at that source. The record therefore
 * points into itself and must stay at its address. Memory has to be allocated, the model reset and
 * the range decoder started before the first symbol is decoded; each decode then pulls bytes
 * through source_read as it needs them.
 */
#include "codecs/lzma_sdk_ppmd.h"

#include <new>

extern "C" {
#include "Ppmd7.h"
#include "Ppmd8.h"
}

#include "codecs/lzma_sdk_alloc.h"

namespace {

// The SDK asks its byte source through a record of its own; this one reads
// the caller's window and asks the caller for more only when it is used up.
struct ByteSource {
    // Stays first: source_read casts the SDK's pointer to it back to the whole record.
    IByteIn vt;
    PpmdWindow* w;
    PpmdMoreFn more;
    void* arg;
};

Byte source_read(IByteInPtr p) {
    const auto* s = reinterpret_cast<const ByteSource*>(p);
    PpmdWindow* w = s->w;
    if (w->next != w->end) return *w->next++;
    // The answer is itself the next byte, so the window is not advanced here; more may have
    // pointed it at the bytes that follow.
    return s->more(s->arg, w);
}

void source_init(ByteSource* s, PpmdWindow* w, PpmdMoreFn more, void* arg) {
    s->vt.Read = source_read;
    s->w = w;
    s->more = more;
    s->arg = arg;
}

struct ModelH {
    CPpmd7 model;
    ByteSource in;
    SdkHostAlloc alloc;
    const Byte* text_mark;  // where the text area stood at the last look
};

struct ModelI {
    CPpmd8 model;
    ByteSource in;
    SdkHostAlloc alloc;
};

static_assert(sizeof(ModelH) <= sizeof(PpmdH::sdk) && alignof(ModelH) <= alignof(PpmdH));
static_assert(sizeof(ModelI) <= sizeof(PpmdI::sdk) && alignof(ModelI) <= alignof(PpmdI));

// Valid only once ppmd_h_create has built the record in these bytes.
ModelH* h(PpmdH* m) { return std::launder(reinterpret_cast<ModelH*>(m->sdk)); }
ModelI* in(PpmdI* m) { return std::launder(reinterpret_cast<ModelI*>(m->sdk)); }
const ModelI* in(const PpmdI* m) { return std::launder(reinterpret_cast<const ModelI*>(m->sdk)); }

}  // namespace

// ---- Variant H -----------------------------------------------------------------

void ppmd_h_create(PpmdH* m, PpmdWindow* w, PpmdMoreFn more, void* arg, host_ctx_t* ctx) {
    ModelH* s = ::new (static_cast<void*>(m->sdk)) ModelH();
    Ppmd7_Construct(&s->model);
    source_init(&s->in, w, more, arg);
    s->model.rc.dec.Stream = &s->in.vt;
    sdk_host_alloc_init(&s->alloc, ctx);
    s->text_mark = nullptr;
}

bool ppmd_h_alloc(PpmdH* m, uint32_t bytes) { return Ppmd7_Alloc(&h(m)->model, bytes, &h(m)->alloc.vt) != 0; }
void ppmd_h_free(PpmdH* m) { Ppmd7_Free(&h(m)->model, &h(m)->alloc.vt); }

void ppmd_h_reset(PpmdH* m, uint32_t order) {
    ModelH* s = h(m);
    Ppmd7_Init(&s->model, order);
    // The mark starts at the fresh model's text position, so that ppmd_h_ran_out_of_memory
    // measures from this reset.
    s->text_mark = s->model.Text;
}

// Both coders share the model but not the way they read the code, so a stream must be started and
// decoded by the same pair.
bool ppmd_h_start_7z(PpmdH* m) { return Ppmd7z_RangeDec_Init(&h(m)->model.rc.dec) != 0; }
int ppmd_h_decode_7z(PpmdH* m) { return Ppmd7z_DecodeSymbol(&h(m)->model); }
bool ppmd_h_start_rar(PpmdH* m) { return Ppmd7a_RangeDec_Init(&h(m)->model.rc.dec) != 0; }
int ppmd_h_decode_rar(PpmdH* m) { return Ppmd7a_DecodeSymbol(&h(m)->model); }

bool ppmd_h_ran_out_of_memory(PpmdH* m) {
    ModelH* s = h(m);
    // The text area only grows until the model restarts, and the free
    // blocks are glued only when the units run out.
    if (s->model.GlueCount != 0 || s->model.Text < s->text_mark) return true;
    // A restart sets GlueCount back to 0 and shows only as Text falling below the mark, so the
    // caller has to look again before the text can grow past the old mark.
    s->text_mark = s->model.Text;
    return false;
}

// ---- Variant I revision 1 ----------------------------------------------------

void ppmd_i_create(PpmdI* m, PpmdWindow* w, PpmdMoreFn more, void* arg, host_ctx_t* ctx) {
    ModelI* s = ::new (static_cast<void*>(m->sdk)) ModelI();
    Ppmd8_Construct(&s->model);
    source_init(&s->in, w, more, arg);
    // Ppmd8 keeps its byte source in the model's Stream, where Ppmd7 has it in the range decoder.
    s->model.Stream.In = &s->in.vt;
    sdk_host_alloc_init(&s->alloc, ctx);
}

bool ppmd_i_alloc(PpmdI* m, uint32_t bytes) { return Ppmd8_Alloc(&in(m)->model, bytes, &in(m)->alloc.vt) != 0; }
void ppmd_i_free(PpmdI* m) { Ppmd8_Free(&in(m)->model, &in(m)->alloc.vt); }

// Sets up the range decoder alone; the model's contexts come from ppmd_i_reset, which needs the
// memory of ppmd_i_alloc.
bool ppmd_i_start(PpmdI* m) { return Ppmd8_Init_RangeDec(&in(m)->model) != 0; }
void ppmd_i_reset(PpmdI* m, uint32_t order, uint32_t restore) { Ppmd8_Init(&in(m)->model, order, restore); }
int ppmd_i_decode(PpmdI* m) { return Ppmd8_DecodeSymbol(&in(m)->model); }
bool ppmd_i_finished_ok(const PpmdI* m) { return Ppmd8_RangeDec_IsFinishedOK(&in(m)->model); }
