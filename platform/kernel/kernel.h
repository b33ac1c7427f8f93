// The kernel of the process: its I/O manager and its loaded drivers. Programs use the
// process's default kernel; a test makes a fresh one its process kernel with ScopedKernel.
#pragma once

#include "platform/kernel/driver_loader.h"
#include "platform/kernel/io_manager.h"

namespace platform::kernel {

class Kernel {
 public:
  Kernel() = default;
  // Unloads every driver, then frees what the I/O manager still holds.
  ~Kernel() { drivers_.UnloadAll(); }
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  IoManager& io() { return io_; }
  DriverLoader& drivers() { return drivers_; }

 private:
  IoManager io_;
  DriverLoader drivers_{io_};
};

Kernel& TheKernel();

class ScopedKernel {
 public:
  ScopedKernel();
  ~ScopedKernel();
  ScopedKernel(const ScopedKernel&) = delete;
  ScopedKernel& operator=(const ScopedKernel&) = delete;
  Kernel& kernel() { return kernel_; }

 private:
  Kernel kernel_;
  Kernel* previous_;
};

}  // namespace platform::kernel
