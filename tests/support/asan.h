// ULM_TEST_ASAN: 1 when the tests are built under AddressSanitizer (gcc's
// -fsanitize=address or clang's), else 0, for a test whose stack or time
// budget the sanitizer changes.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ULM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULM_TEST_ASAN 1
#endif
#endif
#ifndef ULM_TEST_ASAN
#define ULM_TEST_ASAN 0
#endif
