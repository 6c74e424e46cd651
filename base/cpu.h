// What the processor runs beyond the baseline, asked once: the one place the
// wide row kernels are chosen from. Kernels for a feature exist only in builds
// that compile the x86-64 kernel files (HUEFRAME_X86_KERNELS, set by CMake);
// elsewhere every feature reads as absent and the plain loops run.
#pragma once

namespace hueframe::base {

enum class CpuFeature {
    kSsse3,    // byte shuffles and byte multiply-adds on 16 bytes
    kAvx2Fma,  // the same on 32 bytes, with fused float multiply-adds
};

#ifdef HUEFRAME_X86_KERNELS
inline bool cpuHas(CpuFeature feature) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool fma = __builtin_cpu_supports("fma");
    switch (feature) {
        case CpuFeature::kSsse3:
            return ssse3;
        case CpuFeature::kAvx2Fma:
            return avx2 && fma;
    }
    return false;
}
#else
inline bool cpuHas(CpuFeature) { return false; }
#endif

}  // namespace hueframe::base
