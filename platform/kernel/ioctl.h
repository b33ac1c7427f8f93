// Device-control code layout: device type in bits 31-16, required access in bits 15-14,
// function in bits 13-2, transfer method in bits 1-0.
#pragma once

#include "platform/kernel/ntdef.h"

using DEVICE_TYPE = ULONG;

inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;

inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;

inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

constexpr ULONG CTL_CODE(ULONG device_type, ULONG function, ULONG method, ULONG access) {
  return (device_type << 16) | (access << 14) | (function << 2) | method;
}

constexpr DEVICE_TYPE DEVICE_TYPE_FROM_CTL_CODE(ULONG code) {
  return code >> 16;
}
constexpr ULONG ACCESS_FROM_CTL_CODE(ULONG code) {
  return (code >> 14) & 0x3;
}
constexpr ULONG FUNCTION_FROM_CTL_CODE(ULONG code) {
  return (code >> 2) & 0xFFF;
}
constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code) {
  return code & 0x3;
}
