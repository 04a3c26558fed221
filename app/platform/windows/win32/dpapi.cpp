#include "platform/windows/win32/dpapi.h"

#include <windows.h>
#include <wincrypt.h>

namespace velmora::win32 {

namespace {

// Mixed into every blob, so values of other programs of the same user do not decrypt as ours.
constexpr std::string_view kEntropy = "Velmora secure store 1";

// DPAPI takes non-const pointers but does not write through its inputs.
DATA_BLOB blobOf(std::string_view bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()))};
}

bool fitsBlob(std::string_view bytes) { return bytes.size() <= MAXDWORD; }

// Copies a blob DPAPI allocated and frees it, wiping it first since it may hold plain text.
std::string takeBlob(DATA_BLOB &blob)
{
    std::string bytes(reinterpret_cast<const char *>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

} // namespace

std::optional<std::string> protectForCurrentUser(std::string_view plain)
{
    if (!fitsBlob(plain))
        return std::nullopt;
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(kEntropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Velmora", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

std::optional<std::string> unprotectForCurrentUser(std::string_view blob)
{
    if (!fitsBlob(blob))
        return std::nullopt;
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB entropy = blobOf(kEntropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

} // namespace velmora::win32
