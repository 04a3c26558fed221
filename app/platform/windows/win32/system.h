#pragma once

// Plain Win32, no Qt.

#include <optional>
#include <string>
#include <vector>

namespace velmora::win32 {

// Whether the process runs with administrator rights, which the TUN mode needs. Asks
// `net session`, which only an elevated administrator may run.
bool isElevatedAdmin();

// Turns the current user's system proxy off, so a proxy left behind by a tunnel that ended
// badly does not cut the machine off. Failures are ignored.
void resetSystemProxy();

// Whether the current user's system proxy is on (ProxyEnable not 0) and ProxyServer names
// `hostPort` ("127.0.0.1:20780") and nothing else: alone, with a scheme ("http://…"), or in
// every protocol's entry ("http=…;https=…").
bool systemProxyPointsAt(const std::wstring &hostPort);

// Whether Windows animates controls and elements inside windows; none when it cannot tell.
std::optional<bool> clientAreaAnimationsEnabled();

// The current user's roaming and local application data folders; empty when Windows cannot
// name them.
std::wstring roamingAppDataFolder();
std::wstring localAppDataFolder();

// The full path of the program process `pid` runs; empty when it has ended or cannot be
// looked at.
std::wstring liveProcessImage(unsigned long pid);

// The ids of the running processes whose program is `imagePath` (a full path with
// backslashes, compared without regard to case), this process left out.
std::vector<unsigned long> processesOfProgram(const std::wstring &imagePath);

} // namespace velmora::win32
