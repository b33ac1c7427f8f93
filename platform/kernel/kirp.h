// The kit's view of a request: a thin handle on the IRP, passed by value to the handlers.
#pragma once

#include "platform/kernel/irp.h"

class KIrp {
 public:
  KIrp(PIRP irp) : m_Irp(irp) {}  // NOLINT(google-explicit-constructor): handlers take a PIRP
  operator PIRP() const { return m_Irp; }  // NOLINT(google-explicit-constructor)

  // The request's completion status, and the byte count returned to the caller.
  NTSTATUS& Status() { return m_Irp->IoStatus.Status; }
  ULONG_PTR& Information() { return m_Irp->IoStatus.Information; }

  PIO_STACK_LOCATION CurrentStackLocation() const { return IoGetCurrentIrpStackLocation(m_Irp); }
  UCHAR MajorFunction() const { return CurrentStackLocation()->MajorFunction; }
  UCHAR MinorFunction() const { return CurrentStackLocation()->MinorFunction; }
  PFILE_OBJECT FileObject() const { return CurrentStackLocation()->FileObject; }
  KPROCESSOR_MODE RequestorMode() const { return m_Irp->RequestorMode; }

  // Device-control requests.
  ULONG IoctlCode() const {
    return CurrentStackLocation()->Parameters.DeviceIoControl.IoControlCode;
  }
  ULONG IoctlInputBufferSize() const {
    return CurrentStackLocation()->Parameters.DeviceIoControl.InputBufferLength;
  }
  ULONG IoctlOutputBufferSize() const {
    return CurrentStackLocation()->Parameters.DeviceIoControl.OutputBufferLength;
  }
  // The system buffer: input and output of a buffered code, the input of a direct one. Null
  // when the request has no bytes there.
  PVOID IoctlBuffer() const { return m_Irp->AssociatedIrp.SystemBuffer; }
  PVOID IoctlType3InputBuffer() const {
    return CurrentStackLocation()->Parameters.DeviceIoControl.Type3InputBuffer;
  }
  PVOID UserBuffer() const { return m_Irp->UserBuffer; }
  // The locked output buffer of a direct code; null when the caller gave no output bytes.
  PMDL Mdl() const { return m_Irp->MdlAddress; }

  // Sets the status and completes the request; returns the status, for `return I.Complete(s);`.
  NTSTATUS Complete(NTSTATUS status, CCHAR boost = IO_NO_INCREMENT) {
    m_Irp->IoStatus.Status = status;
    IoCompleteRequest(m_Irp, boost);
    return status;
  }

 private:
  PIRP m_Irp;
};
