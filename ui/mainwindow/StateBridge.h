#pragma once

#include "records/CorvaneConfigBackup.h"
#include "records/CorvaneModels.h"
#include "ui/mainwindow/SidebarRules.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class CorvaneViewModel;
class QFileDialog;
class QWidget;

// The operations of the application state that the window calls, in one
// place. Each forwards to the state object.
namespace ConfigurationBackups {
struct Application;
}

namespace StateBridge {

bool isArchivingEmails(const CorvaneViewModel& model);
bool destinationConnected(const CorvaneViewModel& model);
// How many of the candidates are in the archive selection, and their bytes;
// counted in place, as the selection may hold every candidate of a large scan.
struct SelectedSize {
    int count = 0;
    qint64 bytes = 0;
};
SelectedSize selectedArchiveSize(CorvaneViewModel& model);
MailScanSummary selectedArchiveSummary(CorvaneViewModel& model);

// The folder chooser of the archive destination; a cancelled chooser changes nothing.
void chooseTransferDestination(CorvaneViewModel& model, QWidget* parent);
// That chooser, not yet shown: it opens at the current destination (or what is
// left of its path) and explains what to choose. The caller owns it.
QFileDialog* makeDestinationChooser(const CorvaneViewModel& model, QWidget* parent);

struct ArchiveOutcome {
    std::optional<EmailArchiveRunResult> result;
    std::optional<QString> errorText; // localized description of a refusal or failure
};
void archiveSelectedEmails(CorvaneViewModel& model, std::function<void(ArchiveOutcome)> done);
void cancelEmailArchive(CorvaneViewModel& model);
void selectAllArchiveCandidates(CorvaneViewModel& model);

// Opens the system's full-disk-access settings; where the system has none
// (anything but macOS), an alert over `parent` says so and what decides
// access instead.
void openPrivacySettings(CorvaneViewModel& model, QWidget* parent);
// Whether the buttons to those settings show, for the mail folder the state reads.
SidebarRules::PrivacySettingsOffer privacySettingsOffer(const CorvaneViewModel& model);
void revealAppInFinder();

void loadCachedArchiveLibraryIfNeeded(CorvaneViewModel& model);
void offerConfigBackupOnFreshLaunch(CorvaneViewModel& model, std::function<void(CorvaneConfigBackup)> onFound);
// Applies a backup the user confirmed; false when nothing was applied.
bool applyConfigBackup(CorvaneViewModel& model, const CorvaneConfigBackup& backup,
                       std::function<void(const ConfigurationBackups::Application&)> done = {});

} // namespace StateBridge
