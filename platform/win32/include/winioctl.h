// Disk device control codes and structures. Disks are opened by their
// Windows device names ("\\.\PhysicalDriveN"); see win32_device.h for what
// DeviceIoControl answers on them.
#pragma once

#include "win32_types.h"

// The fields are packed as device type from bit 16 up, access in bits 14–15, function in bits 2–13
// and method in bits 0–1. For SMART_GET_VERSION that is (7 << 16) | (1 << 14) | (0x20 << 2) | 0 =
// 0x00074080. Each argument is parenthesised, so SMART_RCV_DRIVE_DATA can pass FILE_READ_ACCESS |
// FILE_WRITE_ACCESS and get access 3, giving 0x0007C088.
#define CTL_CODE(device_type, function, method, access) \
  (((device_type) << 16) | ((access) << 14) | ((function) << 2) | (method))

#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2

#define IOCTL_DISK_BASE 0x00000007
#define IOCTL_STORAGE_BASE 0x0000002d

#define SMART_GET_VERSION CTL_CODE(IOCTL_DISK_BASE, 0x0020, METHOD_BUFFERED, FILE_READ_ACCESS)
#define SMART_RCV_DRIVE_DATA \
  CTL_CODE(IOCTL_DISK_BASE, 0x0022, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_STORAGE_QUERY_PROPERTY CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS)

// ATA commands and capabilities of the SMART interface.
#define ATAPI_ID_CMD 0xA1
#define ID_CMD 0xEC
#define SMART_CMD 0xB0
#define CAP_ATA_ID_CMD 1
#define CAP_ATAPI_ID_CMD 2
#define CAP_SMART_CMD 4
#define IDENTIFY_BUFFER_SIZE 512

#pragma pack(push, 1)

// The answer to SMART_GET_VERSION; fCapabilities is a mask of the CAP_* bits above.
typedef struct _GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
} GETVERSIONINPARAMS, *PGETVERSIONINPARAMS, *LPGETVERSIONINPARAMS;

// Of these registers DeviceIoControl reads only bCommandReg, which must be ID_CMD.
typedef struct _IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
} IDEREGS, *PIDEREGS, *LPIDEREGS;

// Packed to 33 bytes; the trailing one-byte bBuffer is not counted, so the fixed part a caller
// must send is sizeof - 1 = 32 bytes.
typedef struct _SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
} SENDCMDINPARAMS, *PSENDCMDINPARAMS, *LPSENDCMDINPARAMS;

typedef struct _DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
} DRIVERSTATUS, *PDRIVERSTATUS, *LPDRIVERSTATUS;

// Packed, so the header before bBuffer is 4 + 12 = 16 bytes and the 512 identify bytes start at
// offset 16, for 528 bytes in all.
typedef struct _SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
} SENDCMDOUTPARAMS, *PSENDCMDOUTPARAMS, *LPSENDCMDOUTPARAMS;

#pragma pack(pop)

typedef enum _STORAGE_PROPERTY_ID {
  StorageDeviceProperty = 0,
  StorageAdapterProperty = 1,
} STORAGE_PROPERTY_ID, *PSTORAGE_PROPERTY_ID;

typedef enum _STORAGE_QUERY_TYPE {
  PropertyStandardQuery = 0,
  PropertyExistsQuery = 1,
} STORAGE_QUERY_TYPE, *PSTORAGE_QUERY_TYPE;

// A query needs only the two enums before AdditionalParameters; any further bytes are not read.
typedef struct _STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
} STORAGE_PROPERTY_QUERY, *PSTORAGE_PROPERTY_QUERY;

typedef enum _STORAGE_BUS_TYPE {
  BusTypeUnknown = 0x00,
  BusTypeScsi = 0x01,
  BusTypeAtapi = 0x02,
  BusTypeAta = 0x03,
  BusTypeUsb = 0x07,
  BusTypeSata = 0x0B,
  BusTypeSd = 0x0C,
  BusTypeMmc = 0x0D,
  BusTypeVirtual = 0x0E,
  BusTypeNvme = 0x11,
} STORAGE_BUS_TYPE, *PSTORAGE_BUS_TYPE;

// Each *Offset counts bytes from the start of the descriptor to a NUL-terminated text, and 0 means
// the text is absent. Size is the length of the fixed part plus the texts.
typedef struct _STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
} STORAGE_DEVICE_DESCRIPTOR, *PSTORAGE_DEVICE_DESCRIPTOR;
