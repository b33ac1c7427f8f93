// A unit on the simulated USB bus, as the Kelvadro's docking unit and the Pelorivane both are:
// its device descriptor (one vendor id; product id 1 for the dock, 2 for the Pelorivane), one
// configuration with one interface and three bulk endpoints (0x01 OUT for commands, packets,
// blocks and burst announcements; 0x81 IN for status bytes and replies; 0x02 OUT for bursts), and
// the player firmware model behind it.
//
// Every exchange on the command pipe, and every burst, ends with one status byte that the host
// reads on the reply pipe, followed by the reply of a read:
//   2 accepted; 6 a connect inside a session; 0 refused (the reason is in the status block);
//   5 the player gave no answer (the unit timed out on the exchange); 4 the player is out of its
//   dock; 7 no player is present.
// The answers wait in order until the host reads them; a read finds the next one, or waits
// while a burst is still being taken, or, with nothing due, ends with the host controller's
// time-out. A burst is taken at once, inside its submission, or after the burst time on the
// clock (its bytes are read only then, so the host must leave them alone until its transfer
// completes); a command that arrives meanwhile lets the burst finish first.
//
// A player that leaves the bus in the middle of an exchange (its fault plan, or Leave) makes
// that transfer and every later one fail, and the unit is unplugged from the bus on the PnP
// thread. Unplugging a unit ends the player's session; plugging it in again brings the player
// back.
//
// The unit's own faults, for the transport's failure roads: a transfer that fails or times out
// on the way, a device descriptor that does not come, a configuration that is refused, a status
// byte replaced, replies held back until a test lets them go.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/usb_host.h"
#include "sim/exchange.h"
#include "sim/player.h"

namespace sim {

class UsbBus;

class UsbUnit : public platform::kernel::UsbFunction {
 public:
  static constexpr std::uint16_t kVendorId = 0x2F1E;
  static constexpr std::uint16_t kDockProductId = 1;
  static constexpr std::uint16_t kPelorivaneProductId = 2;
  static constexpr unsigned char kCommandEndpoint = 0x01;
  static constexpr unsigned char kReplyEndpoint = 0x81;
  static constexpr unsigned char kBurstEndpoint = 0x02;
  static constexpr unsigned char kConfigurationValue = 1;
  static constexpr unsigned short kPacketSize = 64;

  static constexpr unsigned char kAccepted = 2;
  static constexpr unsigned char kRefused = 0;
  static constexpr unsigned char kOutOfDock = 4;
  static constexpr unsigned char kNoAnswer = 5;
  static constexpr unsigned char kAlreadyConnected = 6;
  static constexpr unsigned char kNotPresent = 7;

  // A unit must be off the bus when it is destroyed.
  ~UsbUnit() override;
  UsbUnit(const UsbUnit&) = delete;
  UsbUnit& operator=(const UsbUnit&) = delete;

  std::uint16_t product_id() const { return product_id_; }
  bool on_bus() const;

  // --- Timing. A burst takes the burst time, plus its bytes at the wire rate when one is set
  // (bytes per second; 0: none). With neither, a burst is taken inside its submission.
  void set_burst_time(platform::Nanoseconds time);
  void set_wire_rate(std::uint64_t bytes_per_second);

  // --- Faults of the unit and its link.
  // The next `count` transfers on `endpoint`, after `skip` of them, end with `status` without
  // reaching the unit: STATUS_TIMEOUT as the host controller's time-out, anything else as a
  // failed transfer. A read that fails so loses the answer it would have carried.
  void FailTransfers(unsigned char endpoint, NTSTATUS status, unsigned count = 1,
                     unsigned skip = 0);
  // The next `count` device-descriptor requests go unanswered.
  void FailDeviceDescriptor(unsigned count = 1);
  // While set, the unit refuses every configuration but none.
  void RefuseConfiguration(bool refuse);
  // The next `count` status bytes are `status` instead of the exchange's.
  void ReplaceStatus(unsigned char status, unsigned count = 1);
  // While held, reads on the reply pipe wait; releasing serves them in order.
  void HoldReplies(bool hold);
  // Waits (for real, at most `limit`) until at least `count` reads wait: for a test's second
  // thread.
  bool WaitForWaitingReads(std::size_t count, std::chrono::milliseconds limit);

  // --- Benchmark only: a sink. While set, every transfer on the command pipe and every burst
  // is answered at once with the accepted status and no reply, without reaching the player,
  // which so neither checks nor stores anything; reads then find only those answers. It
  // measures what the PC's side of a transfer costs alone. Tests of behaviour never set it.
  void set_sink(bool sink);

  struct Counts {
    std::uint64_t commands = 0;  // transfers on the command pipe that reached the unit
    std::uint64_t bursts = 0;
    std::uint64_t reads = 0;
    std::uint64_t failed_by_fault = 0;
  };
  Counts counts() const;

 protected:
  explicit UsbUnit(std::uint16_t product_id);

  // The player behind the unit; null when there is none. Called with the unit's lock held.
  virtual Player* player() = 0;
  // The status a player out of its dock is answered with.
  virtual unsigned char OutOfDockStatus() const = 0;
  // The unit's lock, for the faces' own state.
  std::mutex& unit_lock() const { return core_->mutex; }
  // Takes the unit off its bus, if it is on one: for the faces' destructors, since a unit
  // leaving the bus still asks its face for the player.
  void Unplug();
  bool plugged_locked() const { return on_bus_; }

 private:
  friend class UsbBus;

  struct Core {
    std::mutex mutex;
    UsbUnit* unit = nullptr;  // null once the unit is gone: a late clock event does nothing
  };
  struct Answer {
    unsigned char status = 0;
    std::size_t reply_length = 0;
    std::array<unsigned char, 32> reply{};
  };
  struct TransferFault {
    unsigned char endpoint;
    NTSTATUS status;
    unsigned skip;
    unsigned count;
  };
  using Transfer = platform::kernel::UsbTransfer;

  // platform::kernel::UsbFunction
  bool DeviceDescriptor(std::array<UCHAR, kUsbDeviceDescriptorBytes>& out) override;
  bool ConfigurationDescriptor(UCHAR index, std::vector<UCHAR>& out) override;
  bool SetConfiguration(UCHAR value) override;
  void Submit(Transfer& transfer) override;
  void Disconnected(std::vector<Transfer*>& pending) override;

  // By the bus.
  void Plugged(UsbBus* bus, unsigned port);
  void Unplugged();

  // With the lock held. Each returns true when the player has just left the bus.
  bool TakeCommand(Transfer& t);
  bool Sink(Transfer& t);
  bool TakeBurst(Transfer& t);
  bool ProcessBurst(Transfer& t);
  // One exchange with the player (none with no player): its answer queued and the transfer
  // done, or the transfer failed when the player has left the bus.
  template <typename Exchanging>
  bool Serve(Transfer& t, Exchanging&& exchange);
  // The player has gone off the bus with `t`: it and everything pending fail.
  void Gone(Transfer& t);
  bool FlushBursts();
  void ScheduleBurst();
  // How long the burst at the head of the queue takes.
  platform::Nanoseconds BurstDuration() const;
  void CancelBurstEvent();
  bool BurstDue(std::uint64_t generation);
  void ServeReads();
  void Queue(const Exchange& e);
  void QueueStatus(unsigned char status);
  void Push(Answer a);
  unsigned char StatusOf(const Exchange& e);
  bool Faulted(Transfer& t);
  // After the lock is released: a player that left has its unit unplugged on the PnP thread.
  static void LeaveBus(UsbBus* bus, unsigned port, const UsbUnit* unit);

  const std::uint16_t product_id_;
  std::shared_ptr<Core> core_;
  std::condition_variable reads_changed_;

  UsbBus* bus_ = nullptr;
  unsigned port_ = 0;
  bool on_bus_ = false;
  bool left_ = false;             // the player went off the bus; the unit is being unplugged
  unsigned drop_answers_ = 0;     // answers lost with reads that failed before they came
  std::uint64_t generation_ = 0;  // changes at every plug, so old clock events do nothing
  unsigned char configuration_ = 0;
  platform::Nanoseconds burst_time_{0};
  std::uint64_t wire_rate_ = 0;             // bytes per second; 0: none
  platform::Clock* burst_clock_ = nullptr;  // the clock the burst event was scheduled on
  platform::Clock::EventId burst_event_ = 0;
  bool burst_event_set_ = false;

  std::deque<Answer> answers_;
  std::deque<Transfer*> reads_;
  std::deque<Transfer*> bursts_;
  bool hold_ = false;
  bool sink_ = false;

  std::vector<TransferFault> faults_;
  unsigned descriptor_faults_ = 0;
  bool refuse_configuration_ = false;
  unsigned char replacement_ = 0;
  unsigned replacements_ = 0;
  Counts counts_;
};

}  // namespace sim
