#include "platform/platform.h"

#include <cerrno>
#include <cstring>

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmora::platform {

bool keepDatagramErrors(qintptr descriptor)
{
    const int on = 1;
    // The socket is of one family; the other family's option fails and does no harm.
    const bool v4 = ::setsockopt(int(descriptor), SOL_IP, IP_RECVERR, &on, sizeof on) == 0;
    const bool v6 = ::setsockopt(int(descriptor), SOL_IPV6, IPV6_RECVERR, &on, sizeof on) == 0;
    return v4 || v6;
}

std::optional<DatagramError> takeDatagramError(qintptr descriptor)
{
    for (;;) {
        char data[64];
        alignas(cmsghdr) char control[512];
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(int(descriptor), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt; // the queue is empty
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            const bool recvErr = (header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR) ||
                                 (header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_RECVERR);
            if (!recvErr)
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6)
                continue; // the sender's own (a datagram too large): not the network's word
            return error.ee_errno == ECONNREFUSED ? DatagramError::PortUnreachable : DatagramError::Unreachable;
        }
        // An entry without an ICMP error: look at the next one.
    }
}

} // namespace velmora::platform
