// Saves a file through the checked writer, for tests that run it as another
// user: write_helper PATH TEXT. The exit code is the WriteStatus.
#include "fs/Files.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 100;
    return int(writeFileChecked(args[1], args[2].toUtf8()).status);
}
