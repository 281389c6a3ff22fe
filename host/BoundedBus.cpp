#include "BoundedBus.h"

#include <QByteArray>
#include <QDBusError>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kSystemBusSocket[] = "unix:path=/var/run/dbus/system_bus_socket";
// An authentication answer is one short line; more is no D-Bus daemon.
constexpr int kMaxLineBytes = 1024;
// Of a message header: byte order, message type.
constexpr int kTypeOffset = 1;
constexpr char kErrorType = 3;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The value of `key` in an address entry such as "unix:path=/run/user/1000/bus,guid=...", with
// its %-escapes undone.
QByteArray valueOf(const QByteArray& entry, const QByteArray& key)
{
    const QByteArray pairs = entry.mid(entry.indexOf(':') + 1);
    for (const QByteArray& pair : pairs.split(',')) {
        if (pair.startsWith(key + '=')) {
            return QByteArray::fromPercentEncoding(pair.mid(key.size() + 1));
        }
    }
    return QByteArray();
}

// The first entry of the address that is a unix socket this process can connect to.
bool socketAddressOf(const QString& address, sockaddr_un* socketAddress, socklen_t* length,
                     QString* shown)
{
    for (const QByteArray& entry : address.toUtf8().split(';')) {
        if (!entry.startsWith("unix:")) {
            continue;
        }
        const QByteArray path = valueOf(entry, "path");
        const QByteArray abstract = valueOf(entry, "abstract");
        const QByteArray name = path.isEmpty() ? abstract : path;
        // The abstract namespace starts with a zero byte.
        const qsizetype offset = path.isEmpty() ? 1 : 0;
        if (name.isEmpty() || offset + name.size() >= qsizetype(sizeof socketAddress->sun_path)) {
            continue;
        }
        *socketAddress = {};
        socketAddress->sun_family = AF_UNIX;
        std::memcpy(socketAddress->sun_path + offset, name.constData(), size_t(name.size()));
        *length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                            (path.isEmpty() ? 0 : 1));
        *shown = QFile::decodeName(name);
        return true;
    }
    return false;
}

// What a client says first: no credentials bytes beyond the kernel's, and the user id as the
// daemon will see it on the socket.
QByteArray authentication()
{
    return QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
}

// The bus's Hello call, little-endian, serial 1, without a body.
QByteArray hello()
{
    QByteArray message("l\x01\x00\x01", 4);
    const auto appendNumber = [&message](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        message.append(bytes, 4);
    };
    const auto pad = [&message](int alignment) {
        while (message.size() % alignment != 0) {
            message.append('\0');
        }
    };
    appendNumber(0); // body length
    appendNumber(1); // serial
    appendNumber(0); // header fields' length, set below
    const struct
    {
        char code;
        char signature;
        const char* value;
    } fields[] = {{1, 'o', "/org/freedesktop/DBus"},
                  {6, 's', "org.freedesktop.DBus"},
                  {2, 's', "org.freedesktop.DBus"},
                  {3, 's', "Hello"}};
    constexpr int kFieldsStart = 16;
    for (const auto& field : fields) {
        pad(8);
        message.append(field.code);
        message.append('\x01');
        message.append(field.signature);
        message.append('\0');
        appendNumber(quint32(std::strlen(field.value)));
        message.append(field.value);
        message.append('\0');
    }
    qToLittleEndian(quint32(message.size() - kFieldsStart), message.data() + 12);
    pad(8);
    return message;
}

// A socket that is closed on every way out.
class Socket
{
public:
    Socket() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

BoundedBus BoundedBus::session()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return BoundedBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    }
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString socket = runtime + QStringLiteral("/bus");
    if (runtime.isEmpty() || !QFileInfo::exists(socket)) {
        return BoundedBus(QString());
    }
    return BoundedBus(QStringLiteral("unix:path=") + socket);
}

BoundedBus BoundedBus::system()
{
    return BoundedBus(qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
                          ? QLatin1String(kSystemBusSocket)
                          : qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"));
}

BoundedBus::BoundedBus(QString address) : m_address(std::move(address)) {}

BoundedBus::Outcome BoundedBus::connect(const QDeadlineTimer& deadline) const
{
    if (m_found) {
        return *m_found;
    }
    const Outcome outcome = handshake(deadline);
    if (outcome == Outcome::Woken) {
        return outcome;
    }
    m_found = outcome;
    if (outcome == Outcome::Connected) {
        // Named after the address, so that every user of the same bus shares one connection.
        m_connection =
            QDBusConnection::connectToBus(m_address, QStringLiteral("norvo ") + m_address);
        if (!m_connection.isConnected()) {
            m_problem = m_connection.lastError().message();
            m_found = Outcome::Failed;
        }
    }
    return *m_found;
}

int BoundedBus::callTimeoutMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

BoundedBus::Outcome BoundedBus::handshake(const QDeadlineTimer& deadline) const
{
    const auto failed = [this](const char* what) {
        m_problem = QString::fromLatin1(what).arg(m_address);
        return Outcome::Failed;
    };
    if (m_address.isEmpty()) {
        m_problem = QStringLiteral("no bus address is set");
        return Outcome::Absent;
    }
    sockaddr_un socketAddress;
    socklen_t length = 0;
    QString path;
    if (!socketAddressOf(m_address, &socketAddress, &length, &path)) {
        return failed("\"%1\" names no unix socket");
    }
    const Socket socket;
    // Refused at once when the daemon's queue of connections is full, as a frozen one's will be.
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
        const int error = errno;
        // In the words of the D-Bus library, as Qt's own attempt would have failed.
        m_problem =
            QStringLiteral("Failed to connect to socket %1: %2").arg(path, errnoText(error));
        return error == ENOENT || error == ECONNREFUSED ? Outcome::Absent : Outcome::Failed;
    }
    enum class Step { Authenticating, Greeting };
    Step step = Step::Authenticating;
    QByteArray toSend = authentication();
    QByteArray received;
    for (;;) {
        pollfd fds[] = {{socket.get(), short(toSend.isEmpty() ? POLLIN : POLLIN | POLLOUT), 0},
                        {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(
            fds, 2, deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return failed("%1 accepts connections but does not answer");
        }
        if (fds[1].revents != 0) {
            return Outcome::Woken;
        }
        if (fds[0].revents & POLLOUT) {
            const ssize_t sent =
                ::send(socket.get(), toSend.constData(), size_t(toSend.size()), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                return failed("%1 closed the connection");
            }
            toSend.remove(0, std::max<ssize_t>(sent, 0));
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        char buffer[kMaxLineBytes];
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return failed("%1 closed the connection");
        }
        received.append(buffer, got);
        if (step == Step::Greeting) {
            if (received.size() <= kTypeOffset) {
                continue;
            }
            return received.at(kTypeOffset) == kErrorType ? failed("%1 refused Hello")
                                                          : Outcome::Connected;
        }
        const qsizetype end = received.indexOf("\r\n");
        if (end < 0 && received.size() < kMaxLineBytes) {
            continue;
        }
        if (!received.startsWith("OK ")) {
            return failed(end >= 0 && received.startsWith("REJECTED")
                              ? "%1 refused to let this user in"
                              : "%1 does not speak D-Bus");
        }
        // The daemon sends nothing more before the first message has had its answer.
        received.clear();
        toSend += "BEGIN\r\n" + hello();
        step = Step::Greeting;
    }
}
