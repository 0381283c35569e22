// An address plan for a wall: one IP address per Global ID, counted up from
// a base address, all sharing one mask, gateway and DNS servers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wall/address.h"
#include "wall/wall_file.h"

namespace corvant::wall {

struct PlanRequest {
  Ipv4 base = 0;  // the address of the lowest ID
  Ipv4 mask = 0;
  Ipv4 gateway = 0;
  Ipv4 dns0 = 0;
  Ipv4 dns1 = 0;
  std::vector<std::uint8_t> ids;  // ascending
};

// The wall that carries the plan, or nullopt with the reason in `error`:
// the mask must be contiguous, no address may be the network or broadcast
// address or run past the subnet, the gateway must be in the subnet and no
// set may get the gateway's or a DNS server's address.
std::optional<Wall> MakePlan(const PlanRequest& request, std::string* error);

}  // namespace corvant::wall
