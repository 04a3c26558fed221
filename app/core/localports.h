#pragma once

namespace velmora {

// Where the local proxy of the system-proxy mode listens, and what it points the desktop at.
inline constexpr const char *kLocalProxyHost = "127.0.0.1";
inline constexpr int kLocalProxyPort = 20780;

// Where Velmora asks whether the tunnel carries traffic: a local proxy into the same route
// the traffic takes (the endpoint group), whatever the attachment.
inline constexpr int kWatchPort = 20790;

// Each endpoint of a connection gets its own local test proxy on kLocalProxyHost, at this
// port plus the endpoint's index; the protocol test goes through them.
inline constexpr int kFirstTestPort = 20800;

} // namespace velmora
