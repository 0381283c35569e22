// How a run on a line ends: one code per way, so a script (the tool's exit
// status) or a client (the server's outcome) can tell a silent set from a
// rejected command from a wall that differs.
#pragma once

#include <string>

#include "link/result.h"
#include "wall/step.h"

namespace corvant::wall {

enum ExitCode : int {
  kExitOk = 0,
  kExitInternal = 1,       // a fault of the tool itself
  kExitUsage = 2,          // bad arguments or refused input; nothing was sent
  kExitPort = 3,           // the port could not be opened
  kExitTimeout = 4,        // no reply within the limit
  kExitNak = 5,            // the module rejected the command
  kExitCheckError = 6,     // the module reported a check error
  kExitReadError = 7,      // the line failed while receiving, or a malformed reply
  kExitMismatch = 8,       // read-back or comparison differs
  kExitDeclined = 9,       // not confirmed; nothing was sent
  kExitFile = 10,          // a file could not be read or written
  kExitInterrupted = 130,  // stopped by Ctrl-C
};

// The exit code of an exchange's result code.
inline int ExitFor(ResultCode code) {
  switch (code) {
    case rcOk: return kExitOk;
    case rcTimeout: return kExitTimeout;
    case rcNak: return kExitNak;
    case rcChecksumError: return kExitCheckError;
    default: return kExitReadError;
  }
}

// The exit code of a step: how it ended, as a script tells it apart.
inline int ExitOf(const Step& step) {
  switch (step.Ending()) {
    case StepEnd::Ok: return kExitOk;
    case StepEnd::Interrupted: return kExitInterrupted;
    case StepEnd::Declined: return kExitDeclined;
    case StepEnd::PortFailed: return kExitPort;
    case StepEnd::Timeout: return kExitTimeout;
    case StepEnd::Nak: return kExitNak;
    case StepEnd::CheckError: return kExitCheckError;
    case StepEnd::ReadError: return kExitReadError;
  }
  return kExitReadError;
}

// Short names for JSON and tables: "timeout", "nak", "check-error", ...
inline const char* ExitName(int code) {
  switch (code) {
    case kExitOk: return "ok";
    case kExitUsage: return "usage";
    case kExitPort: return "port-error";
    case kExitTimeout: return "timeout";
    case kExitNak: return "nak";
    case kExitCheckError: return "check-error";
    case kExitReadError: return "read-error";
    case kExitMismatch: return "mismatch";
    case kExitDeclined: return "declined";
    case kExitFile: return "file-error";
    case kExitInterrupted: return "interrupted";
    default: return "internal";
  }
}

// How a job on a line ended: its code, what is said of it (the refusal or
// failure, or on success the closing line), and whether every exchange of
// it ran (a stop that came after the last one stopped nothing).
struct JobOutcome {
  int code = kExitOk;
  std::string message;
  bool completed = false;
};

}  // namespace corvant::wall
