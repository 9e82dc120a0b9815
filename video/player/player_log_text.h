// The player's contract with the wall: a player's logText begins with
// kDeviceLostText when its live stream drops ("Device lost: <address>
// (<reason>)"), and with kDeviceReconnectedText when the player has set the
// stream up again by itself ("Device reconnected: <address>"). The wall takes
// the first 11 characters ("Device lost") and the first 13 ("Device reconn")
// as they stand, case and all.
//
// Plain C++: no Qt.
#pragma once

#include <cstddef>

namespace korvel {

inline constexpr char kDeviceLostText[] = "Device lost";
inline constexpr char kDeviceReconnectedText[] = "Device reconnected";
// How much of kDeviceReconnectedText the wall compares ("Device reconn").
inline constexpr std::size_t kDeviceReconnectedMatch = 13;

}  // namespace korvel
