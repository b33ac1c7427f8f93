// The device-control codes that both drivers serve and the COM server issues, and the values
// carried in their buffers. Built like Windows control codes: device type 0x22, any access, a
// function from 0x800 on, the transfer method in the low two bits. No kernel header is needed,
// so user-mode code can include this one.
#pragma once

#include <cstdint>

namespace zelto_ioctl {

inline constexpr std::uint32_t kMethodBuffered = 0;
inline constexpr std::uint32_t kMethodInDirect = 1;
inline constexpr std::uint32_t kMethodOutDirect = 2;

constexpr std::uint32_t Code(std::uint32_t function, std::uint32_t method) {
  return (0x22u << 16) | (function << 2) | method;
}

constexpr std::uint32_t MethodOf(std::uint32_t code) {
  return code & 3u;
}

// ZELTO_ERROR_FUNC selectors.
inline constexpr std::uint32_t kErrorQuery = 0;
inline constexpr std::uint32_t kErrorClear = 0xFFFFFFFF;
inline constexpr std::uint32_t kErrorDisconnect = 0x99999999;

// ZELTO_DEBUG_FUNC: a single input byte below this is a raw read of that command.
inline constexpr unsigned char kDebugFirstWriteByte = 0x5A;

// ZELTO_INFO_FUNC selectors.
inline constexpr std::uint32_t kInfoConstant = 0;
inline constexpr std::uint32_t kInfoModelName = 1;
inline constexpr std::uint32_t kInfoPortStatus = 2;
// What selector 0 answers.
inline constexpr std::uint32_t kInfoConstantValue = 2;
// Selector 2 without a port.
inline constexpr std::uint32_t kNoPortStatus = 0xFFFFFFFF;

// ZELTO_PORT_ADDRTABLE: LPT1 to LPT3.
inline constexpr std::uint32_t kPortTableEntries = 3;

}  // namespace zelto_ioctl

inline constexpr std::uint32_t ZELTO_CONNECT =
    zelto_ioctl::Code(0x800, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_RELEASE =
    zelto_ioctl::Code(0x801, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_WRITE_COMM =
    zelto_ioctl::Code(0x802, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_READ_COMM =
    zelto_ioctl::Code(0x803, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_DLOAD_START =
    zelto_ioctl::Code(0x804, zelto_ioctl::kMethodOutDirect);
inline constexpr std::uint32_t ZELTO_DLOAD_BLOCK =
    zelto_ioctl::Code(0x805, zelto_ioctl::kMethodOutDirect);
inline constexpr std::uint32_t ZELTO_DLOAD_END =
    zelto_ioctl::Code(0x806, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_DLOAD_ABORT =
    zelto_ioctl::Code(0x807, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_READ_HEADER =
    zelto_ioctl::Code(0x808, zelto_ioctl::kMethodInDirect);
inline constexpr std::uint32_t ZELTO_FIND_FILE =
    zelto_ioctl::Code(0x809, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_ERROR_FUNC =
    zelto_ioctl::Code(0x80A, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_PORT_ADDRTABLE =
    zelto_ioctl::Code(0x80B, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_DEBUG_FUNC =
    zelto_ioctl::Code(0x80C, zelto_ioctl::kMethodBuffered);
inline constexpr std::uint32_t ZELTO_INFO_FUNC =
    zelto_ioctl::Code(0x80D, zelto_ioctl::kMethodBuffered);

static_assert(ZELTO_CONNECT == 0x222000);
static_assert(ZELTO_READ_COMM == 0x22200C);
static_assert(ZELTO_DLOAD_START == 0x222012);
static_assert(ZELTO_DLOAD_BLOCK == 0x222016);
static_assert(ZELTO_READ_HEADER == 0x222021);
static_assert(ZELTO_ERROR_FUNC == 0x222028);
static_assert(ZELTO_PORT_ADDRTABLE == 0x22202C);
static_assert(ZELTO_INFO_FUNC == 0x222034);
