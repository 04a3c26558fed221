#include "platform/platform.h"

namespace velmora::platform {

// Windows offers no list here: split tunnelling keeps its stored identifiers and lists none.
QCoro::Task<QList<AppRecord>> appList(bool includeSystem)
{
    Q_UNUSED(includeSystem);
    co_return QList<AppRecord>();
}

} // namespace velmora::platform
