// SCSI miniport pass-through. No SCSI port device ("\\.\ScsiN:") exists on
// this platform, so opening one fails; the declarations are here for code
// that tries.
#pragma once

#include "winioctl.h"

#define IOCTL_SCSI_BASE 0x00000004
#define IOCTL_SCSI_MINIPORT CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_SCSI_MINIPORT_IDENTIFY ((0x0000001b << 16) + 0x0501)

typedef struct _SRB_IO_CONTROL {
  ULONG HeaderLength;
  UCHAR Signature[8];
  ULONG Timeout;
  ULONG ControlCode;
  ULONG ReturnCode;
  ULONG Length;
} SRB_IO_CONTROL, *PSRB_IO_CONTROL;
