// row_clones - the mark of a row loop: a plain loop over the bytes or floats of a row that the compiler
// vectorises, built in copies for the processor's vector widths.
//
// Threads: any (a macro).
#pragma once

// Row loops: x86-64 builds carry an AVX2 + FMA copy of each, chosen at load time on processors that have
// them. (Not under ThreadSanitizer: the copy is chosen by a resolver that runs while the program is being
// loaded, before the sanitizer's runtime is ready, and an instrumented resolver crashes there. Not on
// Windows either: the resolver is an ELF indirect function, which PE files cannot hold.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(_WIN32)
#define LUMORA_ROW_CLONES 1
#define LUMORA_ROW_LOOP __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) __attribute__((noinline))
#else
#define LUMORA_ROW_LOOP __attribute__((noinline))
#endif
