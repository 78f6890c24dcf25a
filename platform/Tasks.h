#pragma once

class QThreadPool;

// The application's own thread pools. Long work never runs on Qt's global pool
// or on threads of its own: one pool serves what the user is waiting for now
// (scans, archive runs, searches, previews), the other background upkeep
// (statistics, availability tests, index repair), so upkeep never delays an
// answer the user asked for.
namespace Tasks {

QThreadPool& userPool();
QThreadPool& utilityPool();

} // namespace Tasks
