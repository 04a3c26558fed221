#pragma once

// Plain Win32, no Qt. Include it as "win32/dpapi.h": this folder must stay off the include
// path, where this file would hide the system <dpapi.h> that <wincrypt.h> pulls in.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::win32 {

// Encrypts bytes so that only the current Windows user can decrypt them; none on failure.
std::optional<std::string> protectForCurrentUser(std::string_view plain);

// Decrypts what protectForCurrentUser produced; none when the blob is damaged, was made by
// another user or another program.
std::optional<std::string> unprotectForCurrentUser(std::string_view blob);

} // namespace velmora::win32
