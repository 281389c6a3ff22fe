#include "ConfigdSim.h"
#include "SimCommandLine.h"

#include <QCoreApplication>
#include <algorithm>
#include <limits>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimCommandLine commandLine(
        QString::fromLatin1(ConfigdSim::kName),
        QStringLiteral(
            "Stand-in for the suite's configuration daemon, for tests and demonstrations.\n"
            "Answers SUBSCRIBE_TO_CONFIG with CONFIG_NOTIFICATION (the front-end configuration\n"
            "and its revision), GET_FCHECK_REQUEST with GET_FCHECK_RESPONSE (--fcheck-socket or\n"
            "--fcheck-error), takes MY_INFO_NOTIFICATION without answer, and answers other\n"
            "requests with their paired answer carrying EC_NOT_IMPLEMENTED. With an --update-*\n"
            "option it serves SUBSCRIBE_TO_UPDATE and START_UPDATE_REQUEST as the update\n"
            "component would: the attempt's stages, then its result. Logs one line per\n"
            "message on stderr; SIGTERM or SIGINT ends it with status 0.\n"
            "The --config file is an nv.LinuxGUIConfig in protobuf text format, for example:\n"
            "  scan_timeout: 30000  check_archives: true  right_start_scanner: true\n"
            "  excluded_path { path: \"/proc\" }  on_known_virus: FILE_ACTION_REPORT"));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("The front-end configuration to hand out (default: an empty record)."),
        QStringLiteral("file"));
    const QCommandLineOption revision(QStringLiteral("revision"),
                                      QStringLiteral("Its revision number (default 1)."),
                                      QStringLiteral("n"));
    const QCommandLineOption fcheckSocket(
        QStringLiteral("fcheck-socket"),
        QStringLiteral("The file-check socket path that GET_FCHECK_RESPONSE names."),
        QStringLiteral("path"));
    const QCommandLineOption fcheckError(
        QStringLiteral("fcheck-error"),
        QStringLiteral("Answer GET_FCHECK_REQUEST with this error instead (name such as "
                       "EC_NOT_READY, or number)."),
        QStringLiteral("code"));
    const QCommandLineOption updateMs(
        QStringLiteral("update-ms"),
        QStringLiteral("An update attempt takes <ms> from its start to its result (default "
                       "1000)."),
        QStringLiteral("ms"));
    const QCommandLineOption updateStages(
        QStringLiteral("update-stages"),
        QStringLiteral("The stages an attempt reports, such as PREPARING,DOWNLOADING (default: "
                       "all four); empty for none."),
        QStringLiteral("list"));
    const QCommandLineOption updateExitCode(
        QStringLiteral("update-exit-code"),
        QStringLiteral("An attempt ends with this code (name or number; default EC_OK)."),
        QStringLiteral("code"));
    const QCommandLineOption updateRefuse(
        QStringLiteral("update-refuse"),
        QStringLiteral("Answer START_UPDATE_REQUEST with this error instead of an attempt."),
        QStringLiteral("code"));
    const QCommandLineOption updateSilent(
        QStringLiteral("update-silent"),
        QStringLiteral("Leave START_UPDATE_REQUEST unanswered, as a daemon that hangs."));
    commandLine.addOptions({config, revision, fcheckSocket, fcheckError, updateMs, updateStages,
                            updateExitCode, updateRefuse, updateSilent});
    commandLine.process(app);

    ConfigdSim::Setup setup;
    QString error;
    // Without --config the record stays default-constructed, which is the empty record that the
    // help text promises.
    if (commandLine.isSet(config) &&
        !ConfigdSim::readConfig(commandLine.value(config), &setup.config, &error)) {
        commandLine.fail(
            QStringLiteral("cannot read %1: %2").arg(commandLine.value(config), error));
    }
    // The current value, 1, is passed as the fallback for when --revision is absent.
    setup.revision = commandLine.number(revision, setup.revision);
    setup.fcheckSocket = commandLine.value(fcheckSocket);
    // Left empty when --fcheck-error is not given, so GET_FCHECK_REQUEST is answered with the
    // socket path instead of an error.
    setup.fcheckError = commandLine.errorCode(fcheckError);
    UpdateSim::Setup& update = setup.update;
    // Any single --update-* option turns update serving on; without one, update requests are
    // answered as not implemented like any other.
    for (const QCommandLineOption& option :
         {updateMs, updateStages, updateExitCode, updateRefuse, updateSilent}) {
        update.served = update.served || commandLine.isSet(option);
    }
    // A QTimer holds no more.
    update.attemptMs = int(std::min<quint32>(
        commandLine.number(updateMs, quint32(update.attemptMs)), std::numeric_limits<int>::max()));
    // The option replaces the four default stages. SkipEmptyParts drops empty pieces, so an empty
    // value gives no stages and "PREPARING,,CHECKING" gives two.
    if (commandLine.isSet(updateStages)) {
        update.stages.clear();
        for (const QString& name : commandLine.value(updateStages).split(',', Qt::SkipEmptyParts)) {
            nv::UpdateProgress::Stage stage = nv::UpdateProgress::PREPARING;
            // Stage names are matched against the enum's value names, such as PREPARING.
            if (!nv::UpdateProgress::Stage_Parse(name.toStdString(), &stage)) {
                commandLine.fail(QStringLiteral("--update-stages: no stage %1").arg(name));
            }
            update.stages << stage;
        }
    }
    // With no --update-exit-code the attempt ends with EC_OK.
    update.exitCode = commandLine.errorCode(updateExitCode).value_or(update.exitCode);
    update.refusal = commandLine.errorCode(updateRefuse);
    // UpdateSim::start checks silent before refusal, so --update-silent wins when both are given.
    update.silent = commandLine.isSet(updateSilent);

    ConfigdSim sim(setup);
    // serve runs the event loop, and its status becomes the process exit status.
    return sim.serve(commandLine.socketPath(), commandLine.recordPath());
}
