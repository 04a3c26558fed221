/* Stands in for qtbase's src/3rdparty/wintab/wintab.h, which Debian's +dfsg qtbase source
 * leaves out, while the Windows platform plugin includes <wintab.h>. It wraps the LGPL
 * wintab.h of Debian's libwine-dev (copied beside it as wine-wintab.h, with pktdef.h), adding
 * the two Wine macros that header uses and the calling-convention macro `API` Qt expects. */
#ifndef VELMORA_WINCROSS_WINTAB_H
#define VELMORA_WINCROSS_WINTAB_H
#include <windows.h>
#ifndef WINELIB_NAME_AW
#  ifdef UNICODE
#    define WINELIB_NAME_AW(func) func##W
#  else
#    define WINELIB_NAME_AW(func) func##A
#  endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
#  define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "wine-wintab.h"
#ifndef API
#  define API WINAPI
#endif
#endif
