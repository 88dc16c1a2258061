#pragma once

// Run-time selection between instruction-set variants of a hot function.
// The resolver runs before ThreadSanitizer's runtime is ready, so TSan builds
// (QUORL_NO_IFUNC) keep only the baseline variant.
#if defined(QUORL_NO_IFUNC)
#define QUORL_TARGET_CLONES(...)
#else
#define QUORL_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
