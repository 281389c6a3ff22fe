#include "SilentBus.h"

#include <QFile>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The kernel completes this many connections without an accept(): more than a test makes.
constexpr int kBacklog = 16;
} // namespace

SilentBus::SilentBus() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path());
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, kBacklog) != 0) {
        qFatal("SilentBus: cannot listen at %s", name.constData());
    }
}

SilentBus::~SilentBus()
{
    ::close(m_fd);
}

bool SilentBus::waitForCaller(int ms) const
{
    // A connection that waits in the backlog makes the listening socket readable.
    pollfd caller = {m_fd, POLLIN, 0};
    return ::poll(&caller, 1, ms) == 1;
}
