#include "sim/usb_unit.h"

#include <algorithm>
#include <cstring>

#include "sim/usb_bus.h"

namespace sim {
namespace {

// One configuration: its interface (vendor class) and the three bulk endpoints.
constexpr unsigned char kConfigurationSet[] = {
    9,
    USB_CONFIGURATION_DESCRIPTOR_TYPE,
    39,
    0,
    1,
    UsbUnit::kConfigurationValue,
    0,
    0x80,
    50,
    9,
    USB_INTERFACE_DESCRIPTOR_TYPE,
    0,
    0,
    3,
    0xFF,
    0,
    0,
    0,
    7,
    USB_ENDPOINT_DESCRIPTOR_TYPE,
    UsbUnit::kCommandEndpoint,
    USB_ENDPOINT_TYPE_BULK,
    UsbUnit::kPacketSize,
    0,
    0,
    7,
    USB_ENDPOINT_DESCRIPTOR_TYPE,
    UsbUnit::kReplyEndpoint,
    USB_ENDPOINT_TYPE_BULK,
    UsbUnit::kPacketSize,
    0,
    0,
    7,
    USB_ENDPOINT_DESCRIPTOR_TYPE,
    UsbUnit::kBurstEndpoint,
    USB_ENDPOINT_TYPE_BULK,
    UsbUnit::kPacketSize,
    0,
    0,
};
static_assert(sizeof kConfigurationSet == 39);

}  // namespace

UsbUnit::UsbUnit(std::uint16_t product_id)
    : product_id_(product_id), core_(std::make_shared<Core>()) {
  core_->unit = this;
}

UsbUnit::~UsbUnit() {
  std::lock_guard lock(core_->mutex);
  CancelBurstEvent();
  core_->unit = nullptr;
}

void UsbUnit::Unplug() {
  UsbBus* bus;
  {
    std::lock_guard lock(core_->mutex);
    bus = bus_;
  }
  if (bus != nullptr) bus->Detach(*this);
}

bool UsbUnit::on_bus() const {
  std::lock_guard lock(core_->mutex);
  return on_bus_;
}

void UsbUnit::set_burst_time(platform::Nanoseconds time) {
  std::lock_guard lock(core_->mutex);
  burst_time_ = time;
}

void UsbUnit::set_wire_rate(std::uint64_t bytes_per_second) {
  std::lock_guard lock(core_->mutex);
  wire_rate_ = bytes_per_second;
}

void UsbUnit::FailTransfers(unsigned char endpoint, NTSTATUS status, unsigned count,
                            unsigned skip) {
  std::lock_guard lock(core_->mutex);
  if (count != 0) faults_.push_back({endpoint, status, skip, count});
}

void UsbUnit::FailDeviceDescriptor(unsigned count) {
  std::lock_guard lock(core_->mutex);
  descriptor_faults_ = count;
}

void UsbUnit::RefuseConfiguration(bool refuse) {
  std::lock_guard lock(core_->mutex);
  refuse_configuration_ = refuse;
}

void UsbUnit::ReplaceStatus(unsigned char status, unsigned count) {
  std::lock_guard lock(core_->mutex);
  replacement_ = status;
  replacements_ = count;
}

void UsbUnit::HoldReplies(bool hold) {
  std::lock_guard lock(core_->mutex);
  hold_ = hold;
  ServeReads();
}

bool UsbUnit::WaitForWaitingReads(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mutex);
  return reads_changed_.wait_for(lock, limit, [&] { return reads_.size() >= count; });
}

void UsbUnit::set_sink(bool sink) {
  std::lock_guard lock(core_->mutex);
  sink_ = sink;
}

UsbUnit::Counts UsbUnit::counts() const {
  std::lock_guard lock(core_->mutex);
  return counts_;
}

// --- Plugging in and out -----------------------------------------------------------------------

void UsbUnit::Plugged(UsbBus* bus, unsigned port) {
  std::lock_guard lock(core_->mutex);
  bus_ = bus;
  port_ = port;
  on_bus_ = true;
  left_ = false;
  ++generation_;
  if (Player* p = player(); p != nullptr && !p->on_bus()) p->Return();
}

void UsbUnit::Unplugged() {
  std::lock_guard lock(core_->mutex);
  bus_ = nullptr;
  on_bus_ = false;
}

void UsbUnit::Disconnected(std::vector<Transfer*>& pending) {
  std::lock_guard lock(core_->mutex);
  on_bus_ = false;
  left_ = false;
  ++generation_;
  CancelBurstEvent();
  pending.insert(pending.end(), reads_.begin(), reads_.end());
  pending.insert(pending.end(), bursts_.begin(), bursts_.end());
  reads_.clear();
  bursts_.clear();
  answers_.clear();
  drop_answers_ = 0;
  configuration_ = 0;
  // Without power the player's session is over.
  if (Player* p = player(); p != nullptr && p->on_bus()) p->Leave(Departure::kOffBus);
  reads_changed_.notify_all();
}

void UsbUnit::LeaveBus(UsbBus* bus, unsigned port, const UsbUnit* unit) {
  if (bus != nullptr) bus->DetachLater(port, unit);
}

// --- Control requests --------------------------------------------------------------------------

bool UsbUnit::DeviceDescriptor(std::array<UCHAR, kUsbDeviceDescriptorBytes>& out) {
  std::lock_guard lock(core_->mutex);
  if (descriptor_faults_ > 0) {
    --descriptor_faults_;
    return false;
  }
  out = {static_cast<UCHAR>(kUsbDeviceDescriptorBytes),
         USB_DEVICE_DESCRIPTOR_TYPE,
         0x10,
         0x01,  // USB 1.1
         0,
         0,
         0,
         static_cast<UCHAR>(kPacketSize),
         static_cast<UCHAR>(kVendorId & 0xFF),
         static_cast<UCHAR>(kVendorId >> 8),
         static_cast<UCHAR>(product_id_ & 0xFF),
         static_cast<UCHAR>(product_id_ >> 8),
         0x00,
         0x01,  // release 1.00
         0,
         0,
         0,
         1};
  return true;
}

bool UsbUnit::ConfigurationDescriptor(UCHAR index, std::vector<UCHAR>& out) {
  if (index != 0) return false;
  out.assign(std::begin(kConfigurationSet), std::end(kConfigurationSet));
  return true;
}

bool UsbUnit::SetConfiguration(UCHAR value) {
  std::lock_guard lock(core_->mutex);
  if (value == 0) {
    configuration_ = 0;
    return true;
  }
  if (refuse_configuration_ || value != kConfigurationValue) return false;
  configuration_ = value;
  return true;
}

// --- Bulk transfers ----------------------------------------------------------------------------

void UsbUnit::Submit(Transfer& t) {
  bool left = false;
  UsbBus* bus;
  unsigned port;
  {
    std::lock_guard lock(core_->mutex);
    bus = bus_;
    port = port_;
    if (!on_bus_ || left_ || configuration_ == 0) {
      t.Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
      return;
    }
    if (Faulted(t)) return;
    switch (t.endpoint()) {
      case kCommandEndpoint:
        // What the unit already holds of a burst is taken before the next command.
        left = FlushBursts();
        if (left) {
          t.Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
        } else {
          left = TakeCommand(t);
        }
        break;
      case kBurstEndpoint:
        left = TakeBurst(t);
        break;
      case kReplyEndpoint:
        ++counts_.reads;
        reads_.push_back(&t);
        ServeReads();
        break;
      default:
        t.Complete(STATUS_UNSUCCESSFUL, 0);
        break;
    }
  }
  if (left) LeaveBus(bus, port, this);
}

bool UsbUnit::Faulted(Transfer& t) {
  bool fired = false;
  for (TransferFault& f : faults_) {
    if (f.endpoint != t.endpoint() || f.count == 0) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (fired) continue;
    fired = true;
    --f.count;
    ++counts_.failed_by_fault;
    if (t.in()) {
      if (answers_.empty()) {
        ++drop_answers_;
      } else {
        answers_.pop_front();
      }
    }
    t.Complete(f.status, 0);
  }
  std::erase_if(faults_, [](const TransferFault& f) { return f.count == 0; });
  return fired;
}

bool UsbUnit::TakeCommand(Transfer& t) {
  ++counts_.commands;
  if (sink_) return Sink(t);
  return Serve(t, [&](Player& p) { return p.Command({t.buffer(), t.length()}); });
}

bool UsbUnit::Sink(Transfer& t) {
  QueueStatus(kAccepted);
  t.Complete(STATUS_SUCCESS, t.length());
  ServeReads();
  return false;
}

bool UsbUnit::TakeBurst(Transfer& t) {
  ++counts_.bursts;
  if (sink_) return Sink(t);
  if (burst_time_ <= platform::Nanoseconds::zero() && wire_rate_ == 0 && bursts_.empty()) {
    return ProcessBurst(t);
  }
  bursts_.push_back(&t);
  if (bursts_.size() == 1) ScheduleBurst();
  return false;
}

bool UsbUnit::ProcessBurst(Transfer& t) {
  // The bytes are read now, not when the burst was submitted.
  return Serve(t, [&](Player& p) { return p.Burst({t.buffer(), t.length()}); });
}

template <typename Exchanging>
bool UsbUnit::Serve(Transfer& t, Exchanging&& exchange) {
  Player* p = player();
  if (p == nullptr) {
    QueueStatus(kNotPresent);
  } else {
    const Exchange e = exchange(*p);
    if (e.outcome == Outcome::kOffBus) {
      Gone(t);
      return true;
    }
    Queue(e);
  }
  t.Complete(STATUS_SUCCESS, t.length());
  ServeReads();
  return false;
}

bool UsbUnit::FlushBursts() {
  CancelBurstEvent();
  while (!bursts_.empty()) {
    Transfer* t = bursts_.front();
    bursts_.pop_front();
    if (ProcessBurst(*t)) return true;
  }
  return false;
}

void UsbUnit::ScheduleBurst() {
  burst_clock_ = &platform::TheClock();
  burst_event_set_ = true;
  burst_event_ = burst_clock_->Schedule(BurstDuration(), [core = core_, generation = generation_] {
    UsbBus* bus = nullptr;
    unsigned port = 0;
    const UsbUnit* unit = nullptr;
    bool left = false;
    {
      std::lock_guard lock(core->mutex);
      if (core->unit == nullptr) return;
      unit = core->unit;
      bus = core->unit->bus_;
      port = core->unit->port_;
      left = core->unit->BurstDue(generation);
    }
    if (left) LeaveBus(bus, port, unit);
  });
}

platform::Nanoseconds UsbUnit::BurstDuration() const {
  if (wire_rate_ == 0 || bursts_.empty()) return burst_time_;
  const std::uint64_t bytes = bursts_.front()->length();
  return burst_time_ + platform::Nanoseconds(bytes * 1'000'000'000ull / wire_rate_);
}

void UsbUnit::CancelBurstEvent() {
  if (burst_event_set_ && burst_clock_ != nullptr) burst_clock_->Cancel(burst_event_);
  burst_event_set_ = false;
}

bool UsbUnit::BurstDue(std::uint64_t generation) {
  if (generation != generation_ || bursts_.empty()) return false;
  burst_event_set_ = false;
  Transfer* t = bursts_.front();
  bursts_.pop_front();
  if (ProcessBurst(*t)) return true;
  if (!bursts_.empty()) ScheduleBurst();
  ServeReads();
  return false;
}

void UsbUnit::Gone(Transfer& t) {
  left_ = true;
  t.Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
  for (Transfer* r : reads_) r->Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
  for (Transfer* b : bursts_) b->Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
  reads_.clear();
  bursts_.clear();
  answers_.clear();
  CancelBurstEvent();
  reads_changed_.notify_all();
}

void UsbUnit::ServeReads() {
  while (!reads_.empty() && !hold_ && bursts_.empty()) {
    Transfer* t = reads_.front();
    reads_.pop_front();
    if (answers_.empty()) {
      // Nothing is due and nothing on its way: the host controller gives the read up.
      t->Complete(STATUS_TIMEOUT, 0);
      continue;
    }
    const Answer a = answers_.front();
    answers_.pop_front();
    const std::size_t n = std::min<std::size_t>(t->length(), 1 + a.reply_length);
    if (n > 0) {
      t->buffer()[0] = a.status;
      std::memcpy(t->buffer() + 1, a.reply.data(), n - 1);
    }
    t->Complete(STATUS_SUCCESS, static_cast<ULONG>(n));
  }
  reads_changed_.notify_all();
}

unsigned char UsbUnit::StatusOf(const Exchange& e) {
  switch (e.outcome) {
    case Outcome::kAccepted:
      return kAccepted;
    case Outcome::kAlreadyConnected:
      return kAlreadyConnected;
    case Outcome::kRefused:
      return kRefused;
    case Outcome::kNoAnswer:
      return kNoAnswer;
    case Outcome::kOutOfDock:
      return OutOfDockStatus();
    case Outcome::kOffBus:
      return kNotPresent;
  }
  return kNotPresent;
}

void UsbUnit::Queue(const Exchange& e) {
  Answer a;
  a.status = StatusOf(e);
  if (e.accepted()) {
    a.reply_length = std::min(e.reply.size(), a.reply.size());
    std::copy_n(e.reply.begin(), a.reply_length, a.reply.begin());
  }
  Push(a);
}

void UsbUnit::QueueStatus(unsigned char status) {
  Answer a;
  a.status = status;
  Push(a);
}

void UsbUnit::Push(Answer a) {
  if (replacements_ > 0) {
    --replacements_;
    a.status = replacement_;
  }
  if (drop_answers_ > 0) {
    --drop_answers_;
    return;
  }
  answers_.push_back(a);
}

}  // namespace sim
