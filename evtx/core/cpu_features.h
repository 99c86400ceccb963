// What the processor can do beyond the x86-64 base, asked of it once: code
// with wider paths takes them only where they run.
#pragma once

namespace evtx {

#if defined(__x86_64__)
inline bool HaveAVX2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}

inline bool HaveAVX512BW() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0;
  }();
  return have;
}
#endif

}  // namespace evtx
