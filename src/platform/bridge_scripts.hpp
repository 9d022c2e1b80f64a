// The page side of the bridge: two scripts injected at document start into
// the top frame of admitted pages only.
//
// The native message handler lives in an isolated script world, which no
// page script and no frame of another origin can reach. The isolated script
// hands a private MessagePort to the page's own world, where the second
// script builds window.__BRENVAR__ on top of it.
#pragma once

#include <string>
#include <string_view>

namespace brenvar {

inline constexpr const char* kBridgeWorldName = "brenvar-bridge";
inline constexpr const char* kBridgeHandlerName = "brenvar";

std::string_view isolated_world_script();
std::string_view page_world_script();

// Script run in the isolated world to hand an event to the page's listeners.
std::string event_delivery_script(const std::string& name_json, const std::string& payload_json);

}  // namespace brenvar
