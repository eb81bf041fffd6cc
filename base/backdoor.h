/*
 * The hypervisor's guest RPC channel.
 *
 * Every call is one exchange of a BackdoorProto record: the caller fills the
 * command word, the argument and (after an open) the channel id and the two
 * cookies; the call returns the status flags, a value and a type, and an
 * open returns the channel id and the cookies.
 *
 * Message commands (low 16 bits BDOOR_CMD_MESSAGE, sub-command above):
 *   BDOOR_MSG_OPEN        argument: protocol word; returns channel, cookies
 *   BDOOR_MSG_SENDSIZE    argument: request length in bytes
 *   BDOOR_MSG_SENDPAYLOAD argument: the next 4 request bytes, little-endian
 *   BDOOR_MSG_RECVSIZE    returns value: reply length (with BDOOR_STATUS_DATA)
 *   BDOOR_MSG_RECVPAYLOAD argument: id 1; returns value: the next 4 reply
 *                         bytes, type: 2 for reply data
 *   BDOOR_MSG_RECVSTATUS  argument: id 1; acknowledges the reply
 *   BDOOR_MSG_CLOSE
 * Backdoor_HbOut and Backdoor_HbIn move a whole request or reply at once
 * (command BDOOR_HB_MESSAGE) when the size reply offered BDOOR_STATUS_HB.
 *
 * The calls go through a replaceable table. The default is a stand-in
 * endpoint for machines without a hypervisor: it takes every request,
 * writes it to standard error as "Backdoor: <request>" (one line) and
 * answers "1 "; it never offers high bandwidth.
 */
#pragma once

#include "base/vm_basic_types.h"

#define BDOOR_CMD_MESSAGE      0x1eu
#define BDOOR_MSG_OPEN         0x0001eu
#define BDOOR_MSG_SENDSIZE     0x1001eu
#define BDOOR_MSG_SENDPAYLOAD  0x2001eu
#define BDOOR_MSG_RECVSIZE     0x3001eu
#define BDOOR_MSG_RECVPAYLOAD  0x4001eu
#define BDOOR_MSG_RECVSTATUS   0x5001eu
#define BDOOR_MSG_CLOSE        0x6001eu
#define BDOOR_HB_MESSAGE       0x10000u

#define BDOOR_RPC_PROTOCOL     0xC9435052u   /* protocol word of an RPC channel */
#define BDOOR_REPLY_TYPE_DATA  2u

/* Status flags of a reply. */
#define BDOOR_STATUS_SUCCESS     0x01u
#define BDOOR_STATUS_DATA        0x02u   /* data follows */
#define BDOOR_STATUS_CHECKPOINT  0x10u   /* interrupted by a checkpoint: retry */
#define BDOOR_STATUS_HB          0x80u   /* high bandwidth available */

typedef struct BackdoorProto {
   /* in */
   uint32 command;
   uint32 argument;
   /* in (out for an open) */
   uint16 channel;
   uint32 cookie1;
   uint32 cookie2;
   /* out */
   uint32 status;
   uint32 value;
   uint32 type;
} BackdoorProto;

typedef struct BackdoorOps {
   void (*call)(BackdoorProto *bp);
   void (*hbOut)(BackdoorProto *bp, const uint8 *data, uint32 size);
   void (*hbIn)(BackdoorProto *bp, uint8 *data, uint32 size);
} BackdoorOps;

void Backdoor(BackdoorProto *bp);
void Backdoor_HbOut(BackdoorProto *bp, const uint8 *data, uint32 size);
void Backdoor_HbIn(BackdoorProto *bp, uint8 *data, uint32 size);

/* Replaces the table (NULL: the stand-in); returns the previous one. */
const BackdoorOps *Backdoor_SetOps(const BackdoorOps *ops);
extern const BackdoorOps BackdoorStandInOps;
