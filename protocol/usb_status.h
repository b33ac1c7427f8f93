// What one exchange on the USB command pipe ends with: the device's status byte (0 to 255), or a
// negative result of the transport when the exchange did not take place.
#pragma once

#include <cstdint>

using KV_USB_Statuses = std::int32_t;

namespace protocol {

// Status bytes the engine tells apart; 0, 1 and 3 mean refused (the reason is in the status
// block), 6 means refused too except as the answer to a connect.
inline constexpr KV_USB_Statuses kUsbAccepted = 2;
inline constexpr KV_USB_Statuses kUsbNotDocked = 4;    // player not in the docking unit
inline constexpr KV_USB_Statuses kUsbHostTimeout = 5;  // the device gave up waiting for us
inline constexpr KV_USB_Statuses kUsbAlreadyConnected = 6;
inline constexpr KV_USB_Statuses kUsbNotPresent = 7;  // no player at all
inline constexpr KV_USB_Statuses kUsbFirstUnexpected = 8;

// Transport results.
inline constexpr KV_USB_Statuses kUsbTransferFailed = -1;
inline constexpr KV_USB_Statuses kUsbRequestNotBuilt = -2;
inline constexpr KV_USB_Statuses kUsbTransferTimeout = -3;
inline constexpr KV_USB_Statuses kUsbNothingExchanged = -4;

}  // namespace protocol
