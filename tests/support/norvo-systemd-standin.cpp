// A stand-in user service manager for the tests: owns org.freedesktop.systemd1 on the bus it is
// given and prints "ready" once it does. It knows one unit, the scan's timer, whose drop-in is
// the file given with --drop-in: Reload reads that file, and NeedDaemonReload says whether it
// has changed since; --refuse-reloads N refuses the first N Reloads, as a manager short of memory
// or of room in /run does.

#include "SystemdManagerServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in user service manager."));
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Bus address."),
                                     QStringLiteral("address"));
    const QCommandLineOption dropIn(QStringLiteral("drop-in"),
                                    QStringLiteral("The timer's drop-in file."),
                                    QStringLiteral("path"));
    const QCommandLineOption refuse(QStringLiteral("refuse-reloads"),
                                    QStringLiteral("Refuse the first N Reloads."),
                                    QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({address, dropIn, refuse});
    parser.process(app);
    if (!parser.isSet(address) || !parser.isSet(dropIn)) {
        std::fprintf(stderr, "norvo-systemd-standin: --address and --drop-in are needed\n");
        return 2;
    }

    QDBusConnection bus =
        QDBusConnection::connectToBus(parser.value(address), QStringLiteral("standin"));
    SystemdManagerServer server(parser.value(dropIn), parser.value(refuse).toInt());
    if (!bus.registerVirtualObject(QLatin1String(SystemdManagerServer::kRoot), &server,
                                   QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        std::fprintf(stderr, "norvo-systemd-standin: cannot serve on the bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
