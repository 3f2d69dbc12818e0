// The kernel of the VARMA recursion for r > 4 with AVX-512 registers
// (sim_kernel_wide.cpp), for sim.cpp to choose at run time where the
// processor has them. Same signatures and numbers as the kernels of
// sim_kernel_general.h compiled in sim.cpp.
#ifndef TESSARO_SIM_KERNEL_WIDE_H
#define TESSARO_SIM_KERNEL_WIDE_H

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TESSARO_WIDE_KERNEL 1
namespace tessaro {
void wide_general_steps(int r, int p, int q, const double *pad, double *X, int64_t xld,
                        double *storage, int64_t ld, int wrap, const double *Lpad, double *ebuf,
                        const double *draws, int64_t dstride, int M, int t0, int k);
void wide_general_shock(int r, const double *Lpad, const double *z, double *e);
bool wide_factor_check(int r, const double *F, const double *Lpad, double *work);
}  // namespace tessaro
#endif

#endif
