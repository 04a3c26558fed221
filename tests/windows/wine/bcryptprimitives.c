/* Test-only stand-in for bcryptprimitives.dll, which programs built with Go 1.22 or newer
 * (sing-box.exe) load at start for ProcessPrng, and which Debian 12's Wine 8.0 lacks
 * ("fatal error: bcryptprimitives.dll not found"). Windows 10 and later have the real one.
 * wine_test.sh builds it into its throwaway Wine prefix's system32 only: it is never part of
 * dist/windows. */
#include <windows.h>
#include <bcrypt.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size)
{
    while (size > 0) {
        ULONG chunk = size > 0x10000000 ? 0x10000000 : (ULONG)size;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return FALSE;
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
