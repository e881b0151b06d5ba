// Linked into every widget test: windows made without a settings path of
// their own read and write a settings file of this test process only, never
// the one beside the test program.
#include "app/Unit1.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace {

QString isolatedPath()
{
    return QDir::tempPath() + QStringLiteral("/kirakira-test-%1.ini").arg(::getpid());
}

const bool installed = [] {
    TForm1::setDefaultSettingsPathOverride(isolatedPath());
    std::atexit([] { QFile::remove(isolatedPath()); });
    return true;
}();

} // namespace
