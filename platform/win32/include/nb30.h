// NetBIOS. There is no NetBIOS on this platform: enumeration succeeds with no
// LAN adapter, and every command on an adapter number fails.
#pragma once

#include "win32_types.h"

#define NCBNAMSZ 16
#define MAX_LANA 254

#define NCBRESET 0x32
#define NCBASTAT 0x33
#define NCBENUM 0x37

#define NRC_GOODRET 0x00
#define NRC_ILLCMD 0x03
#define NRC_BRIDGE 0x23

// One NetBIOS command block. The caller fills in ncb_command, ncb_lana_num and the buffer fields.
// Netbios reports the outcome both in ncb_retcode and as its return value.
typedef struct _NCB {
  UCHAR ncb_command;
  UCHAR ncb_retcode;
  UCHAR ncb_lsn;
  UCHAR ncb_num;
  UCHAR* ncb_buffer;
  WORD ncb_length;
  UCHAR ncb_callname[NCBNAMSZ];
  UCHAR ncb_name[NCBNAMSZ];
  UCHAR ncb_rto;
  UCHAR ncb_sto;
  void(CALLBACK* ncb_post)(struct _NCB*);
  UCHAR ncb_lana_num;
  UCHAR ncb_cmd_cplt;
  UCHAR ncb_reserve[10];
  HANDLE ncb_event;
} NCB, *PNCB;

typedef struct _LANA_ENUM {
  UCHAR length;
  // This has room for MAX_LANA + 1, that is 255, adapter numbers. The length field gives how many
  // leading entries are valid.
  UCHAR lana[MAX_LANA + 1];
} LANA_ENUM, *PLANA_ENUM;

// An NCBASTAT command fills ncb_buffer with this structure, followed by name_count NAME_BUFFER
// entries. ncb_length must therefore cover both parts.
typedef struct _ADAPTER_STATUS {
  UCHAR adapter_address[6];
  UCHAR rev_major;
  UCHAR reserved0;
  UCHAR adapter_type;
  UCHAR rev_minor;
  WORD duration;
  WORD frmr_recv;
  WORD frmr_xmit;
  WORD iframe_recv_err;
  WORD xmit_aborts;
  DWORD xmit_success;
  DWORD recv_success;
  WORD iframe_xmit_err;
  WORD recv_buff_unavail;
  WORD t1_timeouts;
  WORD ti_timeouts;
  DWORD reserved1;
  WORD free_ncbs;
  WORD max_cfg_ncbs;
  WORD max_ncbs;
  WORD xmit_buf_unavail;
  WORD max_dgram_size;
  WORD pending_sess;
  WORD max_cfg_sess;
  WORD max_sess;
  WORD max_sess_pkt_size;
  WORD name_count;
} ADAPTER_STATUS, *PADAPTER_STATUS;

typedef struct _NAME_BUFFER {
  UCHAR name[NCBNAMSZ];
  UCHAR name_num;
  UCHAR name_flags;
} NAME_BUFFER, *PNAME_BUFFER;

extern "C" {

// This returns the same code it stores in ncb->ncb_retcode. NRC_GOODRET means success.
UCHAR APIENTRY Netbios(PNCB ncb);

}  // extern "C"
