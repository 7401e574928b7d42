// What the x86 processor offers beyond the build's baseline, for the decoders
// and digests that have a faster path on it. Each answer is asked of the
// processor once (CPUID is slow where a hypervisor answers it, and the answer
// does not change while the module is loaded); false on other processors.
#pragma once

bool cpu_has_bmi2();
bool cpu_has_clmul();  // PCLMULQDQ
bool cpu_has_ssse3();  // PSHUFB among others
bool cpu_has_sha();    // the SHA instructions, with the SSSE3 and SSE4.1 they are used beside
