#include "platform/kernel/bugcheck.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

VOID KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  std::fprintf(stderr,
               "*** STOP: 0x%08" PRIX32 " (0x%" PRIxPTR ", 0x%" PRIxPTR ", 0x%" PRIxPTR
               ", 0x%" PRIxPTR ")\n",
               code, p1, p2, p3, p4);
  std::fflush(stderr);
  std::abort();
}

namespace platform::kernel {

void BugCheck(ULONG code, const char* what, ULONG_PTR p1, ULONG_PTR p2) {
  std::fprintf(stderr, "kernel: %s\n", what);
  KeBugCheckEx(code, p1, p2, 0, 0);
}

}  // namespace platform::kernel
