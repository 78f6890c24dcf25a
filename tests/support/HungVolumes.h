#pragma once

#include "support/HeldQuestions.h"

// A hung network or cloud mount, for as long as the object lives: every
// question about a path below `hungFolder` (existence, flags, room, file
// system) is held as HeldQuestions holds them. Other paths get the fake's
// answers at once (their existence from the disk).
class HungVolumes : public HeldQuestions {
public:
    explicit HungVolumes(const QString& hungFolder);
    // Releases whatever still waits and lets the application's pools finish
    // before the system's volumes are put back.
    ~HungVolumes();
};
