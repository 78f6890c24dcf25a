/*
 * Installs fake volumes whose probe asks question() first; the destructor releases and settles
 * before replacing them, because the probe points into this object.
 */
#include "support/HungVolumes.h"

#include "platform/Volumes.h"

#include <memory>

HungVolumes::HungVolumes(const QString& hungFolder)
    : HeldQuestions(hungFolder, false)
{
    auto fake = std::make_unique<Platform::FakeVolumes>();
    fake->flags = Platform::VolumeFlags {false, false, true};
    fake->fileSystem = QStringLiteral("nfs");
    fake->probe = [this](const QString& path) { question(path); };
    Platform::setVolumes(std::move(fake));
}

HungVolumes::~HungVolumes()
{
    releaseAndSettle();
    Platform::setVolumes(nullptr);
}
