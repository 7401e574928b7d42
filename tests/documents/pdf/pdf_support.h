// Shared by the PDF tests: a document opened straight from bytes through a
// test host, object resolution by number, and stream decoding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "documents/pdf/pdf_doc.h"
#include "documents/pdf/pdf_lexer.h"
#include "documents/pdf/pdf_object.h"
#include "documents/pdf/pdf_security.h"
#include "documents/pdf/pdf_stream.h"
#include "documents/pdf/pdf_verdict.h"
#include "documents/pdf/pdf_walk.h"
#include "documents/pdf/pdf_format.h"
#include "support/direct_host.h"
#include "support/module_env.h"

namespace pdftest {

inline std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An opened document; closes itself.
struct Doc {
    ulmtest::DirectHost& host;
    pdf_doc_t* doc = nullptr;
    int rc = 0;
    Doc(ulmtest::DirectHost& h, const std::vector<uint8_t>& file) : host(h) {
        rc = pdf_open(&doc, host.input(file), file.size(), true, host.ctx());
    }
    ~Doc() { pdf_close(&doc, host.ctx()); }

    // The object num gen, resolved into *o (owned by the caller, freed with
    // free()); *unparsed as pdf_resolve_object tells it.
    int resolve(uint64_t num, uint16_t gen, pdf_object_t** o, bool* unparsed = nullptr) {
        if (pdf_object_create(o, host.ctx())) return ARCERR_NO_MEMORY;
        (*o)->kind = PDF_OBJ_REF;
        (*o)->v.ref = {num, gen};
        return pdf_resolve_object(*o, &doc->xref, doc->in, unparsed);
    }
    void free(pdf_object_t* o) { pdf_object_free(o, host.ctx()); }

    // The decoded data of the stream object num gen; *code its status.
    std::vector<uint8_t> stream(uint64_t num, uint16_t gen, int* code) {
        pdf_object_t* o = nullptr;
        int rc = resolve(num, gen, &o);
        std::vector<uint8_t> out;
        if (pdf_is_error(rc)) {
            *code = rc;
            free(o);
            return out;
        }
        if (o->kind != PDF_OBJ_DICT) {
            *code = -100;
            free(o);
            return out;
        }
        pdf_stream_desc_t d{};
        rc = pdf_read_stream_desc(&d, o->v.cont, &doc->xref, doc->in, static_cast<int64_t>(o->offset + o->length));
        if (!rc || pdf_is_warning(rc)) {
            host_file_t* f = host.output();
            rc = pdf_stream_copy(f, o, &d, doc, nullptr);
            out = ulmtest::DirectHost::written(f);
        }
        pdf_stream_desc_reset(&d, host.ctx());
        free(o);
        *code = rc;
        return out;
    }
};

// Parses one value from text in a memory window.
struct Parsed {
    ulmtest::DirectHost& host;
    pdf_input_t* in = nullptr;
    pdf_object_t obj{};
    int rc = 0;
    uint64_t end = 0;
    Parsed(ulmtest::DirectHost& h, const std::string& text) : host(h) {
        auto* buf = static_cast<uint8_t*>(host_malloc(text.size() + 1, host.ctx()));
        std::memcpy(buf, text.data(), text.size());
        EXPECT_EQ(pdf_input_open_memory(&in, buf, text.size(), host.ctx()), 0);
        rc = pdf_object_kind_at(&obj, 0, in);
        if (!rc) rc = pdf_parse_object(&obj, &end, in);
    }
    ~Parsed() {
        pdf_object_clear(&obj, host.ctx());
        pdf_input_close(&in, host.ctx());
    }
};

}  // namespace pdftest
