/*
 * Gives each requested ID the next address up from the base and returns them as a wall, refusing
 * the whole plan at the first ID that fails a check.
 */
#include "wall/plan.h"

namespace corvant::wall {

std::optional<Wall> MakePlan(const PlanRequest& r, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<Wall> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (r.ids.empty()) return fail("no IDs to plan for");
  Wall wall;
  for (std::size_t i = 0; i < r.ids.size(); ++i) {
    const std::string who = "ID " + std::to_string(r.ids[i]) + ": ";
    // Past 255.255.255.255 the count would wrap to 0.0.0.0, a different subnet.
    if (r.base > UINT32_MAX - i) return fail(who + "the plan runs past 255.255.255.255");
    NetworkSettings s{static_cast<Ipv4>(r.base + i), r.mask, r.gateway, r.dns0, r.dns1};
    if (i > 0 && NetworkAddress(s.ip, s.mask) != NetworkAddress(r.base, r.mask))
      return fail(who + AddressText(s.ip) + " runs past the subnet of the base address");
    if (std::string why = CheckNetwork(s); !why.empty()) return fail(who + why);
    for (const auto& [what, other] :
         {std::pair{"the DNS server 0", r.dns0}, std::pair{"the DNS server 1", r.dns1}})
      if (s.ip == other) return fail(who + AddressText(s.ip) + " is " + what + "'s address");
    // Only the network settings are filled in beside the ID.
    wall.sets.push_back(SetRecord{r.ids[i], std::nullopt, std::nullopt, s, {}});
  }
  return wall;
}

}  // namespace corvant::wall
