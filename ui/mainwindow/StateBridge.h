#pragma once

#include "ui/mainwindow/SidebarRules.h"

#include <QString>

class DestinationsStore;
class QFileDialog;
class QWidget;

// What the window and its pages show of the system around the state: the
// chooser of the archive destination and the way to the full-disk-access
// settings.
namespace StateBridge {

// The folder chooser of the archive destination; a cancelled chooser changes
// nothing, and a folder the destinations store refuses (inside the mail
// store) is not taken: an alert over `parent` says why.
void chooseTransferDestination(DestinationsStore& destinations, QWidget* parent);
// The folder a chooser returned made the destination; false, with the alert
// over `parent` open, when the store refused it.
bool takeChosenDestination(DestinationsStore& destinations, const QString& folder, QWidget* parent);
// That chooser, not yet shown: it opens at the current destination (or what
// is left of its path), or in the user's documents folder when there is none
// or it is refused, and explains what to choose. The caller owns it.
QFileDialog* makeDestinationChooser(const DestinationsStore& destinations, QWidget* parent);

// Opens the system's full-disk-access settings; where the system has none
// (anything but macOS), an alert over `parent` says so and what decides
// access instead: whether the mail folder can be read.
void openPrivacySettings(const QString& mailRootURL, QWidget* parent);
// Whether the buttons to those settings show, for the mail folder the state
// reads; `accessDenied`: the state found the folder or its index unreadable.
SidebarRules::PrivacySettingsOffer privacySettingsOffer(const QString& mailRootURL, const QString& homeDirectory,
                                                        bool accessDenied);
// Shows the application in the file manager; where none shows it, an alert
// over `parent` says where it is.
void revealAppInFinder(QWidget* parent);

} // namespace StateBridge
