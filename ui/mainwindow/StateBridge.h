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

// The folder chooser of the archive destination, opened over `parent` once
// the store has found where it starts (DestinationsStore::findChooserStart),
// or in the documents folder when that takes longer than chooserStartWaitMs
// (the destination's drive does not answer); a cancelled chooser changes
// nothing, and the folder chosen is taken as takeChosenDestination takes it.
void chooseTransferDestination(DestinationsStore& destinations, QWidget* parent);
inline constexpr int chooserStartWaitMs = 1000;
// The folder a chooser returned is handed to the destinations store, which
// checks on a pool that it lies outside the mail store and then makes it the
// destination. The window never waits for that check: while it waits on the
// folder's drive longer than a moment, a sheet over `parent` says so and can
// give it up; a folder the store refuses is not taken, and an alert over
// `parent` says why.
void takeChosenDestination(DestinationsStore& destinations, const QString& folder, QWidget* parent);
// How long a check may take before its sheet shows: one that answers at
// once shows none.
inline constexpr int destinationCheckSheetDelayMs = 300;
// That chooser, not yet shown, opening at `startFolder`; it explains what to
// choose. The caller owns it.
QFileDialog* makeDestinationChooser(QWidget* parent, const QString& startFolder);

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
