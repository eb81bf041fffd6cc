/*
 * Log lines to the hypervisor over the guest RPC channel.
 */
#pragma once

#include "base/vm_basic_types.h"

/* The longest request: "log " and the text, cut to fit. */
#define SIMPLEGUESTRPC_MAX_REQUEST 512u
/* Replies longer than this are not received (an answer is "0 " or "1 "). */
#define SIMPLEGUESTRPC_MAX_REPLY   4096u
/* How often a phase is restarted after a checkpoint before giving up. */
#define SIMPLEGUESTRPC_MAX_RESTARTS 16u

/*
 * Sends "log " followed by text as one request. Nothing is sent when the
 * channel cannot be opened; a failing step closes the channel again, and
 * so does a phase still interrupted by checkpoints after its restarts. A
 * reply other than "0 " or "1 " ends the process with a panic.
 */
void SimpleGuestRPC_Log(const char *text);
