#pragma once

#include "ui/library/LibraryDetailRules.h"

#include <QString>

#include <functional>
#include <optional>

struct ArchivedEmailRecord;

// Opening an archived copy with the desktop's default application. The copy
// must resolve inside its location to a regular ".eml" file; a missing file,
// a refused path and a desktop that could not open it are each reported,
// never passed over in silence.
namespace LibraryOpenAction {

// None when the desktop was asked and said yes; else why not. Blocks until
// the desktop's opener answers.
std::optional<LibraryDetailRules::OpenFailure> openLocalCopy(const ArchivedEmailRecord& record,
                                                              const QString& rootPath);
// The window's form: the answer comes on the window's event loop, so a slow
// opener never holds the window.
void openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath,
                   std::function<void(std::optional<LibraryDetailRules::OpenFailure>)> done);

// Making a copy in a cloud folder local before it is opened.
enum class CloudFetch { ready, missing, unavailable, cancelled };
using CloudFetcher = std::function<void(const QString& path, std::function<void(CloudFetch)> done)>;
// Answers at once: ready when the file exists, missing when neither it nor
// its cloud placeholder does, unavailable while only the placeholder is there.
CloudFetcher immediateCloudFetcher();

} // namespace LibraryOpenAction
