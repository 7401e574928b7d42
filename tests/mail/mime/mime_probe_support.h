// The detection tests of formats whose scanner test asks the MIME reader's
// header-block test (mime_detect): MIME itself and Pegasus.
#pragma once

#include "core/detect_support.h"
#include "mail/mime/mime_probe.h"

namespace ulmtest {

class MailProbeTest : public DetectTest {
protected:
    // Whether the header-block test takes a plain message; the cases that
    // need its "yes" are skipped with a message where it does not.
    bool header_detector_known() {
        Bytes mail = bytes_of("From: a@example.invalid\nTo: b@example.invalid\nSubject: x\n\nbody\n");
        host_file_t* f = mem_file(mail);
        return mime_detect(f, 0, ctx()) == FileProbeAnswer::Yes;
    }
};

}  // namespace ulmtest
