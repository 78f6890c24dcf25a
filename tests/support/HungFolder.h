#pragma once

#include "support/HeldQuestions.h"

// A folder on a drive that does not answer, for as long as the object lives:
// the real file calls the platform makes about a path below `hungFolder`
// (whether something is there, a bounded read, a volume's questions) are held
// as HeldQuestions holds them. Once released, they pass.
class HungFolder : public HeldQuestions {
public:
    explicit HungFolder(const QString& hungFolder);
    // Releases whatever still waits and lets the application's pools finish.
    ~HungFolder();
};
