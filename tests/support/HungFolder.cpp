/*
 * Routes the platform's path gate into question() between construction and destruction, releasing
 * held questions before removing the gate.
 */
#include "support/HungFolder.h"

#include "platform/PathQuestions.h"

HungFolder::HungFolder(const QString& hungFolder)
    : HeldQuestions(hungFolder, true)
{
    Platform::setPathGateForTests([this](const QString& path) { question(path); });
}

HungFolder::~HungFolder()
{
    releaseAndSettle();
    Platform::setPathGateForTests(nullptr);
}
