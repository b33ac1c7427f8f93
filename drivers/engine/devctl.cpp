/*
 * Answers the driver's device control requests. Serve holds one lock for the whole request, picks
 * a handler by control code and hands it the IRP wrapped in an adapter; the handler checks lengths
 * and pointers before it touches a buffer or the engine. The returned NTSTATUS tells only whether
 * the request was acceptable, while the outcome of an engine operation travels in the output or
 * waits in last_result_ for a later fetch. With dioc_adapter, input and output share one buffer,
 * so input has to be used before an answer is written over it.
 */
#include "drivers/engine/devctl.h"

#include <cstring>

#include "platform/kernel/kmemory.h"
#include "protocol/byte_order.h"
#include "protocol/records.h"

ZELTO_ENGINE_BEGIN

namespace {

constexpr ULONG kDwordBytes = 4;

// Minimum lengths of the codes that have them.
constexpr ULONG kConnectInput = 4;
constexpr ULONG kWriteCommInput = 3;
constexpr ULONG kReadCommInput = 1;
constexpr ULONG kDloadStartInput = DownloadStartBlock::kSize;
constexpr ULONG kDloadBlockInput = 1;
constexpr ULONG kDebugInput = 1;
constexpr ULONG kInfoInput = 4;
// The error request reads a selector from this much input, and a fetch answers up to 12 bytes.
constexpr ULONG kSelectorBytes = 4;
// The byte just after the selector dword, so it is present only in an input of at least 5 bytes.
constexpr ULONG kReconnectByteOffset = 4;
constexpr ULONG kFetchWithResult = 8;
constexpr ULONG kFetchWithStatusWord = 12;

// Checks nothing: the caller must already know that offset + 4 bytes fit in the buffer.
void PutDword(unsigned char* buffer, ULONG offset, ULONG value) {
  protocol::StoreU32(buffer + offset, value);
}

ULONG GetDword(const unsigned char* buffer, ULONG offset) {
  return protocol::LoadU32(buffer + offset);
}

// Returns a string literal, so there is nothing to free and the text outlives the request.
const char* ModelName(const CoreDriver& core) {
#if defined(ZELTO_BUILD_USB)
  return core.params().is_pelorivane() ? "Pelorivane" : "Kelvadro";
#else
  // The parallel-port dock takes only the Kelvadro.
  static_cast<void>(core);
  return "Kelvadro";
#endif
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Adapters.

bool dioc_adapter::CheckBuffers(ULONG minIn, ULONG minOut) const {
  // Input and output are the same memory here, so one null test covers both. When both minimums
  // are 0 a null buffer passes, and the handler may not touch it on the strength of this check.
  if (InputLength() < minIn || OutputLength() < minOut) return false;
  return (minIn == 0 && minOut == 0) || Buffer() != nullptr;
}

// Input lies in Buffer() and output behind the MDL, so each is tested only when it is needed. The
// MDL being there does not mean it can be mapped: handlers must still test OutputBuffer() for
// null.
bool dioc_direct_adapter::CheckBuffers(ULONG minIn, ULONG minOut) const {
  if (InputLength() < minIn || OutputLength() < minOut) return false;
  if (minIn != 0 && Buffer() == nullptr) return false;
  return minOut == 0 || irp_.Mdl() != nullptr;
}

unsigned char* dioc_direct_adapter::OutputBuffer() {
  // Set before the mapping is tried, so a failed mapping is remembered as null and not tried again
  // by later calls.
  if (!mapped_) {
    mapped_ = true;
    output_ = static_cast<unsigned char*>(KMemory(irp_.Mdl()).MapToSystemSpace());
  }
  return output_;
}

// ---------------------------------------------------------------------------------------------
// Dispatch.

NTSTATUS DeviceControlServer::ServeAndComplete(KIrp I) {
  // Kept in a local because the IRP may be gone once IoCompleteRequest has been called.
  const NTSTATUS status = Serve(I);
  IoCompleteRequest(I, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DeviceControlServer::Serve(KIrp I) {
  // Held until the handler returns, so requests reach the engine and last_result_ one at a time.
  // Handlers use last_result_ directly, since last_result() takes this same lock.
  std::lock_guard lock(lock_);
  I.Information() = 0;
  // Stands when there is no engine or the code is not one of those below.
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (Engine() != nullptr) {
    switch (I.IoctlCode()) {
      case ZELTO_CONNECT:
        status = ZELTO_CONNECT_Handler(dioc_adapter(I));
        break;
      case ZELTO_RELEASE:
        status = ZELTO_RELEASE_Handler(dioc_adapter(I));
        break;
      case ZELTO_WRITE_COMM:
        status = ZELTO_WRITE_COMM_Handler(dioc_adapter(I));
        break;
      case ZELTO_READ_COMM:
        status = ZELTO_READ_COMM_Handler(dioc_adapter(I));
        break;
      case ZELTO_DLOAD_START:
        // The start and block requests are the two whose output is reached through an MDL, apart
        // from their input.
        status = ZELTO_DLOAD_START_Handler(dioc_direct_adapter(I));
        break;
      case ZELTO_DLOAD_BLOCK:
        status = ZELTO_DLOAD_BLOCK_Handler(dioc_direct_adapter(I));
        break;
      case ZELTO_DLOAD_END:
        status = ZELTO_DLOAD_END_Handler(dioc_adapter(I));
        break;
      case ZELTO_DLOAD_ABORT:
        status = ZELTO_DLOAD_ABORT_Handler(dioc_adapter(I));
        break;
      case ZELTO_READ_HEADER:
        status = ZELTO_READ_HEADER_Handler(dioc_adapter(I));
        break;
      case ZELTO_FIND_FILE:
        status = ZELTO_FIND_FILE_Handler(dioc_adapter(I));
        break;
      case ZELTO_ERROR_FUNC:
        status = ZELTO_ERROR_FUNC_Handler(dioc_adapter(I));
        break;
#if defined(ZELTO_BUILD_LPT)
      case ZELTO_PORT_ADDRTABLE:
        status = ZELTO_PORT_ADDRTABLE_Handler(dioc_adapter(I));
        break;
#endif
      case ZELTO_DEBUG_FUNC:
        status = ZELTO_DEBUG_FUNC_Handler(dioc_adapter(I));
        break;
      case ZELTO_INFO_FUNC:
        status = ZELTO_INFO_FUNC_Handler(dioc_adapter(I));
        break;
      default:
        break;
    }
  }
  // A refused request hands nothing back.
  if (!NT_SUCCESS(status)) I.Information() = 0;
  I.Status() = status;
  return status;
}

ULONG DeviceControlServer::last_result() const {
  // Waits for a request in progress, so the value is never one from the middle of a handler.
  std::lock_guard lock(lock_);
  return last_result_;
}

// The shared path for requests answered by a single result dword. An operation that fails still
// gives STATUS_SUCCESS, with its error in the dword. A request refused for its lengths leaves
// last_result_ as it was.
template <typename Operation>
NTSTATUS DeviceControlServer::ResultRequest(dioc_adapter& a, ULONG minIn, Operation operation) {
  if (!a.CheckBuffers(minIn, kDwordBytes)) return STATUS_INVALID_PARAMETER;
  // The operation takes its input before the result overwrites the shared buffer.
  const ULONG result = operation(*Engine());
  last_result_ = result;
  PutDword(a.Buffer(), 0, result);
  a.Information() = kDwordBytes;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Engine operations.

NTSTATUS DeviceControlServer::ZELTO_CONNECT_Handler(dioc_adapter a) {
  // The argument is read inside the operation, which runs only after the length check has passed.
  return ResultRequest(a, kConnectInput, [&a](CoreDriver& core) {
    return core.state()->Connect(&core, GetDword(a.Buffer(), 0));
  });
}

NTSTATUS DeviceControlServer::ZELTO_RELEASE_Handler(dioc_adapter a) {
  return ResultRequest(a, 0, [](CoreDriver& core) { return core.state()->Release(&core); });
}

NTSTATUS DeviceControlServer::ZELTO_WRITE_COMM_Handler(dioc_adapter a) {
  return ResultRequest(a, kWriteCommInput, [&a](CoreDriver& core) {
    return core.state()->Write(&core, a.Buffer(), a.InputLength());
  });
}

NTSTATUS DeviceControlServer::ZELTO_READ_COMM_Handler(dioc_adapter a) {
  const ULONG length = a.OutputLength();
  // A reply ends with its checksum byte, so an empty one is no read at all. The USB unit's
  // reply buffer holds 19 bytes; a longer read is refused before the transport sees it.
  if (!a.CheckBuffers(kReadCommInput, 1)) return STATUS_INVALID_PARAMETER;
#if defined(ZELTO_BUILD_USB)
  if (length > UsbTransport::kMaxReplyBytes) return STATUS_INVALID_PARAMETER;
#endif
  unsigned char* buffer = a.Buffer();
  // Taken out first, because the reply is read into the same buffer.
  const unsigned char command = buffer[0];
  CoreDriver& core = *Engine();
  const ULONG result = core.state()->Read(&core, buffer, length, command);
  last_result_ = result;
  // The output is all reply bytes, with no room for a result dword. A failed read therefore
  // returns success with 0 bytes, and the caller learns the reason from an error request with less
  // than 4 bytes of input.
  a.Information() = result == 0 ? length : 0;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlServer::ZELTO_DLOAD_START_Handler(dioc_direct_adapter a) {
  if (!a.CheckBuffers(kDloadStartInput, kDwordBytes)) return STATUS_INVALID_PARAMETER;
  // Mapped before the engine is called: if the result could not be delivered, the download must
  // not have been started.
  unsigned char* output = a.OutputBuffer();
  if (output == nullptr) return STATUS_INVALID_PARAMETER;
  DownloadStartBlock block;
  // Exactly kSize bytes are copied and longer input is ignored. The copy lives on this stack
  // frame, so the pointer passed to BulkStart is good for that call only.
  std::memcpy(block.data(), a.Buffer(), DownloadStartBlock::kSize);
  CoreDriver& core = *Engine();
  const ULONG result = core.state()->BulkStart(&core, &block);
  last_result_ = result;
  PutDword(output, 0, result);
  a.Information() = kDwordBytes;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlServer::ZELTO_DLOAD_BLOCK_Handler(dioc_direct_adapter a) {
  // An empty piece is refused here and does not reach the engine.
  if (!a.CheckBuffers(kDloadBlockInput, kDwordBytes)) return STATUS_INVALID_PARAMETER;
  unsigned char* output = a.OutputBuffer();
  // Refused before BulkSend, so no audio of this piece has been taken and last_result_ is
  // unchanged.
  if (output == nullptr) return STATUS_INVALID_PARAMETER;
  CoreDriver& core = *Engine();
  // The audio is read in place.
  const ULONG result = core.state()->BulkSend(&core, a.Buffer(), a.InputLength());
  last_result_ = result;
  PutDword(output, 0, result);
  a.Information() = kDwordBytes;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlServer::ZELTO_DLOAD_END_Handler(dioc_adapter a) {
  return ResultRequest(a, 0, [](CoreDriver& core) { return core.state()->BulkFinish(&core); });
}

NTSTATUS DeviceControlServer::ZELTO_DLOAD_ABORT_Handler(dioc_adapter a) {
  return ResultRequest(a, 0, [](CoreDriver& core) { return core.state()->BulkAbort(&core); });
}

// Accepted without any work: the caller gets success and 0 bytes, and last_result_ keeps its
// value.
NTSTATUS DeviceControlServer::ZELTO_READ_HEADER_Handler(dioc_adapter) {
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlServer::ZELTO_FIND_FILE_Handler(dioc_adapter) {
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Error query, clearing, disconnect, and fetching the last result.

NTSTATUS DeviceControlServer::ZELTO_ERROR_FUNC_Handler(dioc_adapter a) {
  const ULONG in = a.InputLength();
  const ULONG out = a.OutputLength();
  // Each path below writes at least one dword, even when there is no input.
  if (!a.CheckBuffers(0, kDwordBytes)) return STATUS_INVALID_PARAMETER;
  unsigned char* buffer = a.Buffer();
  CoreDriver& core = *Engine();

  if (in < kSelectorBytes) {
    // A fetch, for a caller that got no result dword.
    if (out >= kFetchWithResult) {
      // Fetching clears the saved result. If a read failed with 5, a fetch with 12 bytes of output
      // returns 0, 5 and the status word; a second fetch returns 0 in the middle dword.
      const ULONG last = last_result_;
      last_result_ = 0;
      PutDword(buffer, 0, 0);
      PutDword(buffer, 4, last);
      if (out >= kFetchWithStatusWord) {
        PutDword(buffer, 8, core.last_error_encoded());
        a.Information() = kFetchWithStatusWord;
      } else {
        a.Information() = kFetchWithResult;
      }
    } else {
      // An output of 4 to 7 bytes cannot hold the saved result. This error takes its place, so a
      // later fetch reports the error.
      last_result_ = ZELTO_E_UNEXPECTED;
      PutDword(buffer, 0, ZELTO_E_UNEXPECTED);
      a.Information() = kDwordBytes;
    }
    return STATUS_SUCCESS;
  }

  const ULONG selector = GetDword(buffer, 0);
  // Read before any answer is stored, since a query's status word covers this byte. With exactly 4
  // bytes of input it counts as false.
  const bool reconnect = in > kReconnectByteOffset && buffer[kReconnectByteOffset] != 0;
  a.Information() = kDwordBytes;
  // Remains for an unknown selector and for a query with less than 8 bytes of output. Both still
  // complete with STATUS_SUCCESS and carry the error in the dword.
  ULONG result = ZELTO_E_UNEXPECTED;
  switch (selector) {
    case zelto_ioctl::kErrorQuery:
      if (out >= kFetchWithResult) {
        ULONG status_word = 0;
        result = core.state()->GetError(&core, status_word);
        PutDword(buffer, 4, status_word);
        a.Information() = kFetchWithResult;
      }
      break;
    case zelto_ioctl::kErrorClear:
      result = core.state()->ClearError(&core, reconnect);
      break;
    case zelto_ioctl::kErrorDisconnect:
      // Called on the core itself, not through its current state as the other two are.
      result = core.Disconnect();
      break;
    default:
      break;
  }
  last_result_ = result;
  PutDword(buffer, 0, result);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Requests outside the engine's states.

#if defined(ZELTO_BUILD_LPT)
NTSTATUS DeviceControlServer::ZELTO_PORT_ADDRTABLE_Handler(dioc_adapter a) {
  // Rounds down to whole entries: 10 bytes of output give 2 entries and 8 bytes returned. Less
  // than 4 bytes is a success with nothing written, so the buffer may then be null.
  ULONG entries = a.OutputLength() / kDwordBytes;
  if (entries > zelto_ioctl::kPortTableEntries) entries = zelto_ioctl::kPortTableEntries;
  if (entries != 0 && a.Buffer() == nullptr) return STATUS_INVALID_PARAMETER;
  // Ports count from 1 while the table starts at offset 0, so port 1 fills the first dword.
  for (ULONG port = 1; port <= entries; ++port) {
    PutDword(a.Buffer(), (port - 1) * kDwordBytes, GetIoAddress(port));
  }
  a.Information() = entries * kDwordBytes;
  return STATUS_SUCCESS;
}
#endif

NTSTATUS DeviceControlServer::ZELTO_DEBUG_FUNC_Handler(dioc_adapter a) {
  if (!a.CheckBuffers(kDebugInput, kDwordBytes)) return STATUS_INVALID_PARAMETER;
  unsigned char* buffer = a.Buffer();
  const ULONG in = a.InputLength();
  const ULONG out = a.OutputLength();
  CoreDriver& core = *Engine();
  // A single byte below the limit is a read command. A longer input, or a byte at or above the
  // limit, is written to the device whole.
  if (in == 1 && buffer[0] < zelto_ioctl::kDebugFirstWriteByte) {
    // Cannot wrap, since the check above ensured at least 4 bytes; exactly 4 asks for a reply of
    // length 0.
    const ULONG reply_length = out - kDwordBytes;
#if defined(ZELTO_BUILD_USB)
    if (reply_length > UsbTransport::kMaxReplyBytes) return STATUS_INVALID_PARAMETER;
#endif
    const unsigned char command = buffer[0];
    // The reply goes behind the first dword, which is kept for the status. Neither debug path
    // changes last_result_.
    const LONG status = core.DebugRead(buffer + kDwordBytes, reply_length, command);
    PutDword(buffer, 0, static_cast<ULONG>(status));
    a.Information() = out;
    return STATUS_SUCCESS;
  }
  const LONG status = core.DebugWrite(buffer, in);
  PutDword(buffer, 0, static_cast<ULONG>(status));
  a.Information() = kDwordBytes;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlServer::ZELTO_INFO_FUNC_Handler(dioc_adapter a) {
  if (!a.CheckBuffers(kInfoInput, kDwordBytes)) return STATUS_INVALID_PARAMETER;
  unsigned char* buffer = a.Buffer();
  const ULONG out = a.OutputLength();
  switch (GetDword(buffer, 0)) {
    case zelto_ioctl::kInfoConstant:
      PutDword(buffer, 0, zelto_ioctl::kInfoConstantValue);
      a.Information() = kDwordBytes;
      return STATUS_SUCCESS;
    case zelto_ioctl::kInfoModelName: {
      const char* name = ModelName(*Engine());
      ULONG copied = 0;
      // The output is at least 4 bytes, so out - 1 cannot wrap and a place for the terminator is
      // left. "Kelvadro" in a 4-byte output becomes "Kel" and a zero, 4 bytes returned; with 9 or
      // more it fits whole and 9 are returned.
      while (copied < out - 1 && name[copied] != '\0') {
        buffer[copied] = static_cast<unsigned char>(name[copied]);
        ++copied;
      }
      buffer[copied] = 0;
      a.Information() = copied + 1;
      return STATUS_SUCCESS;
    }
    case zelto_ioctl::kInfoPortStatus:
      PutDword(buffer, 0, PortStatus());
      a.Information() = kDwordBytes;
      return STATUS_SUCCESS;
    default:
      // An unknown selector fails the request itself, unlike in the error request, which reports
      // it in the result dword.
      return STATUS_INVALID_PARAMETER;
  }
}

ZELTO_ENGINE_END
