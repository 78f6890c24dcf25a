#pragma once

#include "platform/Paths.h"

#include <QString>
#include <QTemporaryDir>

namespace Fixtures {

// Points the Application Support folder at a fresh, not yet existing folder in
// a temporary directory for the life of the object, so a test sees a first
// start; the previous folder comes back afterwards.
class ScopedAppSupport {
public:
    ScopedAppSupport()
        : previous_(Platform::applicationSupportDirectory(false))
        , path_(root_.path() + QStringLiteral("/Application Support"))
    {
        Platform::setApplicationSupportOverride(path_);
    }
    ~ScopedAppSupport() { Platform::setApplicationSupportOverride(previous_); }
    ScopedAppSupport(const ScopedAppSupport&) = delete;
    ScopedAppSupport& operator=(const ScopedAppSupport&) = delete;

    // The Application Support folder (not created yet).
    QString path() const { return path_; }
    // Where the application folder will be.
    QString appFolder() const { return path_ + QStringLiteral("/Tarnwick"); }
    // The temporary directory that holds it.
    QString root() const { return root_.path(); }

private:
    QTemporaryDir root_;
    QString previous_;
    QString path_;
};

} // namespace Fixtures
