#include "RunOptions.h"

#include "Duration.h"

#include <QCommandLineParser>
#include <QFile>
#include <algorithm>
#include <cstdio>

namespace {

void printTo(FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text), stream);
}

// Paths are kept as the command line's bytes: decoded text may have lost what a file name held.
QByteArrayList rawPositionals(const QStringList& positionals, const QByteArrayList& raw)
{
    QByteArrayList out;
    qsizetype next = 1; // past the program's name
    for (const QString& positional : positionals) {
        while (next < raw.size() && QFile::decodeName(raw[next]) != positional) {
            ++next;
        }
        out << (next < raw.size() ? raw[next++] : QFile::encodeName(positional));
    }
    return out;
}

// A bare --update-first takes its default bound. The parser knows no option whose value may be
// left out, so the bare word is given the default as if written; only the --name=value form
// takes another bound, as with optional values in the tools of a shell.
QStringList withUpdateFirstDefault(QStringList arguments)
{
    const QString bare = QStringLiteral("--update-first");
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        if (arguments[i] == bare) {
            arguments[i] =
                bare + QLatin1Char('=') + Duration::text(RunOptions::kUpdateFirstDefaultMs);
        }
    }
    return arguments;
}

QString dashed(const QCommandLineOption& option)
{
    return QStringLiteral("--") + option.names().constLast();
}

RunOptions exitWith(int exitCode)
{
    RunOptions options;
    options.action = RunOptions::Action::Exit;
    options.exitCode = exitCode;
    return options;
}

// One line that names the problem, and where to read more.
RunOptions usageError(const QString& message)
{
    printTo(stderr, QStringLiteral("norvo-scheduled-scan: %1\nTry 'norvo-scheduled-scan --help' "
                                   "for more information.\n")
                        .arg(message));
    return exitWith(RunOptions::kUsageError);
}

// Every option, declared once for the parser and its help text, for the checks of what goes
// together, and for reading what was given.
struct CommandLine
{
    CommandLine();

    // The option given more than once, by any of its names, as the problem; empty when none is.
    QString repeated() const;
    // Why the parsed options do not go together; empty when they do.
    QString problem() const;
    // What a command line without problem() asks for; the problem of a value that does not
    // convert, or empty.
    QString convert(const QByteArrayList& raw, RunOptions& options) const;
    // Reads a wait of at most a week into `ms` when `option` is given; the problem, or empty.
    QString duration(const QCommandLineOption& option, const char* examples, qint64* ms) const;

    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    // The parser adds it with help and lists it in the help text. The same help serves: a
    // program without windows takes none of Qt's own options.
    const QCommandLineOption helpAll{QStringLiteral("help-all"), QString()};
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption exitStatus{
        QStringLiteral("exit-status"),
        QStringLiteral("Exit with 1 when threats were found and 2 when the scan could not start "
                       "or did not finish (default: 0 always).")};
    const QCommandLineOption ifIncomplete{
        QStringLiteral("if-incomplete"),
        QStringLiteral("Scan only when the latest run did not complete its scan.")};
    const QCommandLineOption ifScheduled{
        QStringLiteral("if-scheduled"),
        QStringLiteral("Scan only when the front-end's schedule is on.")};
    const QCommandLineOption waitForDaemons{
        QStringLiteral("wait-for-daemons"),
        QStringLiteral("Wait up to <seconds> for daemons that are not listening yet (default 0)."),
        QStringLiteral("seconds")};
    const QCommandLineOption deferOnBattery{
        QStringLiteral("defer-on-battery"),
        QStringLiteral("On battery, wait up to <duration> (such as 2h or 90min) for mains power "
                       "before scanning (default 0)."),
        QStringLiteral("duration")};
    const QCommandLineOption updateFirst{
        QStringLiteral("update-first"),
        QStringLiteral("Update the virus bases first, waiting up to <duration> for the update "
                       "(--update-first alone: 15min); the scan runs however the update ends."),
        QStringLiteral("duration")};
    const QCommandLineOption showSchedule{
        QStringLiteral("show-schedule"),
        QStringLiteral("Show what a scheduled run scans, and exit.")};
    const QCommandLineOption setSchedule{
        QStringLiteral("set-schedule"),
        QStringLiteral("Store a new schedule: express, full, or custom with the --include "
                       "options and [path...], at the --at time on the --days; or off. Then "
                       "show it."),
        QStringLiteral("type")};
    const QCommandLineOption at{QStringLiteral("at"),
                                QStringLiteral("With --set-schedule: the time of day, HH:MM."),
                                QStringLiteral("time")};
    const QCommandLineOption days{
        QStringLiteral("days"),
        QStringLiteral("With --set-schedule: the days, as mon,wed,... or daily or weekdays."),
        QStringLiteral("list")};
    const QCommandLineOption syncTimer{
        QStringLiteral("sync-timer"),
        QStringLiteral("Set the systemd user timer to the schedule's days and time, and exit.")};
    const QList<QPair<QCommandLineOption, ScanTask::ItemType>> includes{
        {QCommandLineOption(
             QStringLiteral("include-user"),
             QStringLiteral("Custom schedule: the home folder, mail, /tmp and /var/tmp.")),
         ScanTask::User},
        {QCommandLineOption(QStringLiteral("include-system"),
                            QStringLiteral("Custom schedule: the system folders.")),
         ScanTask::System},
        {QCommandLineOption(QStringLiteral("include-boot-records"),
                            QStringLiteral("Custom schedule: the disks' boot records.")),
         ScanTask::MBR},
        {QCommandLineOption(QStringLiteral("include-processes"),
                            QStringLiteral("Custom schedule: the running processes.")),
         ScanTask::RunningProcesses},
    };
    // They exclude each other.
    const QList<QCommandLineOption> commands{showSchedule, setSchedule, syncTimer};
    // A command has no use for them.
    const QList<QCommandLineOption> scanOptions{exitStatus,     ifIncomplete,   ifScheduled,
                                                waitForDaemons, deferOnBattery, updateFirst};
    // Every option, to be found by any of its names.
    QList<QCommandLineOption> declared;
};

CommandLine::CommandLine()
{
    parser.setApplicationDescription(QStringLiteral(
        "Starts the scheduled anti-virus scan: asks the suite's configuration daemon for the\n"
        "configuration and the file-check daemon's socket, and has the file-check daemon scan\n"
        "what the schedule in the front-end's settings names."));
    QList<QCommandLineOption> options = scanOptions;
    options << showSchedule << setSchedule << at << days << syncTimer;
    for (const auto& [option, item] : includes) {
        options << option;
    }
    parser.addOptions(options);
    // The parser added help, helpAll and version itself.
    declared = QList<QCommandLineOption>{help, helpAll, version} + options;
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("With --set-schedule custom: a path to scan."),
                                 QStringLiteral("[path...]"));
}

QString CommandLine::repeated() const
{
    // A value given twice would keep only the last one, though the first was meant for
    // something; a switch given twice may well be a slip for another option.
    QStringList seen;
    for (const QString& name : parser.optionNames()) {
        const auto option =
            std::find_if(declared.cbegin(), declared.cend(),
                         [&name](const QCommandLineOption& o) { return o.names().contains(name); });
        const QString dashedName =
            option == declared.cend() ? QStringLiteral("--") + name : dashed(*option);
        if (seen.contains(dashedName)) {
            return QStringLiteral("%1 is given more than once").arg(dashedName);
        }
        seen << dashedName;
    }
    return QString();
}

QString CommandLine::problem() const
{
    QStringList given;
    for (const QCommandLineOption& command : commands) {
        if (parser.isSet(command)) {
            given << dashed(command);
        }
    }
    if (given.size() > 1) {
        return QStringLiteral("%1 and %2 exclude each other").arg(given[0], given[1]);
    }
    if (!given.isEmpty()) {
        for (const QCommandLineOption& option : scanOptions) {
            if (parser.isSet(option)) {
                return QStringLiteral("%1 goes with a scan, not with %2")
                    .arg(dashed(option), given[0]);
            }
        }
    }
    // From a script an unset variable gives an empty word, which would schedule the current
    // folder or, from a service, "/".
    if (parser.positionalArguments().contains(QString())) {
        return QStringLiteral("an empty path names no file");
    }
    if (!parser.isSet(setSchedule)) {
        bool targets = !parser.positionalArguments().isEmpty();
        for (const auto& [option, item] : includes) {
            targets = targets || parser.isSet(option);
        }
        if (targets) {
            return QStringLiteral("paths and --include options go with --set-schedule");
        }
        if (parser.isSet(at) || parser.isSet(days)) {
            return QStringLiteral("--at and --days go with --set-schedule");
        }
    }
    return QString();
}

QString CommandLine::duration(const QCommandLineOption& option, const char* examples,
                              qint64* ms) const
{
    if (!parser.isSet(option)) {
        return QString();
    }
    const std::optional<qint64> given = Duration::parseMs(parser.value(option));
    if (!given) {
        return QStringLiteral("%1 takes a duration such as %2").arg(dashed(option), examples);
    }
    if (*given > Duration::kMaxMs) {
        return QStringLiteral("%1 takes at most %2 (a week)")
            .arg(dashed(option), Duration::text(Duration::kMaxMs));
    }
    *ms = *given;
    return QString();
}

QString CommandLine::convert(const QByteArrayList& raw, RunOptions& options) const
{
    options.exitStatus = parser.isSet(exitStatus);
    options.ifIncomplete = parser.isSet(ifIncomplete);
    options.ifScheduled = parser.isSet(ifScheduled);
    if (parser.isSet(waitForDaemons)) {
        const std::optional<qint64> ms = Duration::parseSecondsMs(parser.value(waitForDaemons));
        if (!ms) {
            return QStringLiteral("--wait-for-daemons takes a number of seconds");
        }
        if (*ms > Duration::kMaxMs) {
            return QStringLiteral("--wait-for-daemons takes at most %1 seconds (a week)")
                .arg(Duration::kMaxMs / 1000);
        }
        options.waitForDaemonsMs = *ms;
    }
    if (const QString problem =
            duration(deferOnBattery, "2h, 90min or 45s", &options.deferOnBatteryMs);
        !problem.isEmpty()) {
        return problem;
    }
    if (const QString problem = duration(updateFirst, "15min, 1h or 90s", &options.updateFirstMs);
        !problem.isEmpty()) {
        return problem;
    }
    for (const auto& [option, item] : includes) {
        if (parser.isSet(option)) {
            options.schedule.items << item;
        }
    }
    if (parser.isSet(showSchedule)) {
        options.action = RunOptions::Action::ShowSchedule;
    } else if (parser.isSet(setSchedule)) {
        options.action = RunOptions::Action::SetSchedule;
        options.schedule.type = parser.value(setSchedule);
        options.schedule.paths = rawPositionals(parser.positionalArguments(), raw);
        options.schedule.at = parser.value(at);
        options.schedule.days = parser.value(days);
    } else if (parser.isSet(syncTimer)) {
        options.action = RunOptions::Action::SyncTimer;
    }
    return QString();
}

} // namespace

RunOptions RunOptions::parse(const QStringList& arguments, const QByteArrayList& raw)
{
    CommandLine commandLine;
    const QCommandLineParser& parser = commandLine.parser;
    if (!commandLine.parser.parse(withUpdateFirstDefault(arguments))) {
        return usageError(parser.errorText());
    }
    if (const QString repeated = commandLine.repeated(); !repeated.isEmpty()) {
        return usageError(repeated);
    }
    if (parser.isSet(commandLine.help) || parser.isSet(commandLine.helpAll)) {
        printTo(stdout, parser.helpText());
        return exitWith(0);
    }
    if (parser.isSet(commandLine.version)) {
        printTo(stdout,
                QStringLiteral("norvo-scheduled-scan %1\n").arg(QStringLiteral(NORVO_VERSION)));
        return exitWith(0);
    }
    QString problem = commandLine.problem();
    RunOptions options;
    if (problem.isEmpty()) {
        problem = commandLine.convert(raw, options);
    }
    return problem.isEmpty() ? options : usageError(problem);
}
