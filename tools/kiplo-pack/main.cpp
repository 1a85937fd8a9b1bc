// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-pack: makes, inspects and ships Kiplo packages; dispatches to one command.
#include "AppendCommand.h"
#include "CommandLine.h"
#include "Console.h"
#include "CreateCommand.h"
#include "ExitCode.h"
#include "ExtractCommand.h"
#include "KeygenCommand.h"
#include "ListCommand.h"
#include "SignCommand.h"
#include "VerifyCommand.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Dispatches the first command line word to one of the tool's commands and returns that command's
// exit code. The table below drives both the lookup in main() and the command list in helpText(),
// so a new entry shows up in both. Words that match no command are tried as help or version
// requests, and what is left is a usage error.
struct Command
{
    const char *name;
    const char *synopsis;
    const char *summary;
    int (*run)(const QStringList &args);
};

// The order here is the order in the help text. Names are matched exactly, case included, and
// before the built-in words such as "help", so an entry with such a name would take its place.
const Command kCommands[] = {
    {"create", "create [options] SOURCE", "pack a folder or a single file into a package",
     CreateCommand::run},
    {"append", "append INSTALLER PACKAGE -o OUT",
     "copy an installer executable with the package appended", AppendCommand::run},
    {"list", "list PACKAGE", "show a package's header and tree", ListCommand::run},
    {"verify", "verify PACKAGE", "check that a package would install", VerifyCommand::run},
    {"extract", "extract PACKAGE DIR", "write a package's tree into a new or empty folder",
     ExtractCommand::run},
    {"keygen", "keygen NAME", "make a signing key NAME.key and its public key NAME.pub",
     KeygenCommand::run},
    {"sign", "sign PACKAGE --key KEYFILE", "sign a package that carries a trailer",
     SignCommand::run},
};

QString helpText()
{
    QString text = QStringLiteral("Usage: kiplo-pack COMMAND [options] ARGUMENTS\n"
                                  "Makes, inspects and ships Kiplo installer packages.\n\n"
                                  "Commands:\n");
    // A width of -34 pads the synopsis on the right so that the summaries line up: "list PACKAGE"
    // has 12 characters and gets 22 spaces. A synopsis longer than 34 is not cut but pushes its
    // summary out of the column.
    for (const Command &c : kCommands)
        text += QStringLiteral("  %1 %2\n")
                    .arg(QString::fromLatin1(c.synopsis), -34)
                    .arg(QString::fromLatin1(c.summary));
    text += QStringLiteral(
        "\nOptions:\n"
        "  -h, --help     Show this help; 'kiplo-pack COMMAND --help' shows a command's.\n"
        "  -v, --version  Show the version.\n\n"
        "Example:\n"
        "  kiplo-pack create --mode temp --exec setup.sh -o data.bin ./payload\n"
        "  kiplo-pack verify data.bin\n"
        "  kiplo-pack append build/static/src/kiplo data.bin -o MyInstaller\n\n");
    return text + CommandLine::exitCodesText();
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object has to exist before QCoreApplication::arguments() is called below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kiplo-pack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIPLO_VERSION));
    Console::installMessageHandler();

    const QStringList args = QCoreApplication::arguments();
    // Element 0 is the program's own name, so fewer than two elements means that no command was
    // given. The help then goes to stderr, as part of an error, whereas a requested help text goes
    // through Console::out().
    if (args.size() < 2) {
        Console::error(QStringLiteral("a command is required"));
        std::fputs(helpText().toLocal8Bit().constData(), stderr);
        return ExitUsage;
    }
    const QString word = args.at(1);
    for (const Command &c : kCommands)
        if (word == QLatin1String(c.name))
            return c.run(args.mid(1));
    if (word == QLatin1String("-h") || word == QLatin1String("--help") ||
        word == QLatin1String("help")) {
        Console::out(helpText());
        return ExitOk;
    }
    if (word == QLatin1String("-v") || word == QLatin1String("--version")) {
        Console::out(QStringLiteral("kiplo-pack ") + QCoreApplication::applicationVersion());
        return ExitOk;
    }
    return CommandLine::usageError(QStringLiteral("unknown command \"%1\"").arg(word));
}
