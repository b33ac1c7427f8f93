#include "platform/kernel/io_objects.h"

namespace platform::kernel {
namespace {

thread_local PDRIVER_OBJECT current_driver = nullptr;

}  // namespace

PDRIVER_OBJECT CurrentDriverObject() {
  return current_driver;
}

DriverCallScope::DriverCallScope(PDRIVER_OBJECT driver) : previous_(current_driver) {
  current_driver = driver;
}

DriverCallScope::~DriverCallScope() {
  current_driver = previous_;
}

}  // namespace platform::kernel
