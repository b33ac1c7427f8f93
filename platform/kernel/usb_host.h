// The USB host controller and its root hub, kernel side: the bus driver whose physical device
// objects stand for the devices plugged into its ports. A device is anything that implements
// UsbFunction (the simulated docking unit and Pelorivane do); the kernel knows no more of it.
//
// The host controller answers the control requests itself from the function's descriptors
// (device and configuration descriptors, configuration selection), checks every bulk request
// block (a pipe of the configuration in force, the direction, the pipe's maximum transfer size)
// and hands the transfer to the function, which completes it at once or later. A device that is
// unplugged fails its pending transfers at once and every later one; its stack is then removed by
// the PnP manager, and its physical device object deleted.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/io_objects.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/usb.h"

namespace platform::kernel {

class Kernel;

// What a device offers the host controller.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  // The 18 bytes of its device descriptor; false when it does not answer.
  virtual bool DeviceDescriptor(std::array<UCHAR, kUsbDeviceDescriptorBytes>& out) = 0;
  // Configuration descriptor `index` with its interface and endpoint descriptors; false when it
  // does not answer or has no such configuration.
  virtual bool ConfigurationDescriptor(UCHAR index, std::vector<UCHAR>& out) = 0;
  // Puts configuration `value` in force (0: none); false when the device refuses it.
  virtual bool SetConfiguration(UCHAR value) = 0;
  // A bulk transfer on an endpoint of the configuration in force. The function completes it
  // exactly once: inside this call, or later from any thread. Never called after Disconnected
  // has returned.
  virtual void Submit(UsbTransfer& transfer) = 0;
  // The device is off the bus: every transfer it has not completed is handed back (the host
  // controller fails them) and none of them is touched afterwards.
  virtual void Disconnected(std::vector<UsbTransfer*>& pending) = 0;

 protected:
  UsbFunction() = default;
  UsbFunction(const UsbFunction&) = default;
  UsbFunction& operator=(const UsbFunction&) = default;
};

class UsbHostController {
 public:
  using Port = unsigned;
  static constexpr Port kPorts = 8;

  // Loads the host controller's bus driver into `kernel`; one host controller per kernel.
  explicit UsbHostController(Kernel& kernel);
  // Unplugs every device, waits for their stacks to be removed and deletes what is left.
  ~UsbHostController();
  UsbHostController(const UsbHostController&) = delete;
  UsbHostController& operator=(const UsbHostController&) = delete;

  // Plugs `function` into `port` (0 to kPorts - 1): its physical device object, named
  // "\Device\USBPDO-<k>", is created and reported to the PnP manager with the hardware id
  // "USB\VID_vvvv&PID_pppp" of its device descriptor and the instance id
  // "USB\VID_vvvv&PID_pppp\<port + 1>". False when the port does not exist or is taken, the
  // device gives no descriptor, or the device object cannot be made.
  bool Attach(Port port, UsbFunction& function);
  // Unplugs the device in `port` (nothing when there is none). From any thread but from inside
  // the function's own Submit (a function that finds itself off the bus while it serves a
  // transfer has it done on the PnP thread); the function may be destroyed once this returns.
  void Detach(Port port);

  bool Attached(Port port) const;
  // The PnP manager's node of the device in `port`; 0 when there is none.
  PnpManager::NodeId Node(Port port) const;
  PDEVICE_OBJECT PhysicalDevice(Port port) const;
  // Bulk transfers handed to the functions so far, of every port.
  std::uint64_t TransfersSubmitted() const;

  static std::string HardwareId(USHORT vendor, USHORT product);

  struct PortRecord;

 private:
  friend NTSTATUS HubDispatch(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS Dispatch(PortRecord& record, PIRP irp);
  NTSTATUS SubmitUrb(PortRecord& record, PIRP irp, PURB urb);
  NTSTATUS SelectConfiguration(PortRecord& record, _URB_SELECT_CONFIGURATION& select);
  NTSTATUS GetDescriptor(PortRecord& record, _URB_CONTROL_DESCRIPTOR_REQUEST& request);
  void DeletePhysicalDevice(PortRecord* record);

  Kernel& kernel_;
  PDRIVER_OBJECT driver_ = nullptr;
  mutable std::mutex mutex_;
  std::map<Port, std::unique_ptr<PortRecord>> ports_;
  // Unplugged, their physical device objects not yet deleted.
  std::vector<std::unique_ptr<PortRecord>> leaving_;
  ULONG next_pdo_ = 0;
  // Those of the ports whose physical device objects are gone.
  std::uint64_t retired_transfers_ = 0;
};

}  // namespace platform::kernel
