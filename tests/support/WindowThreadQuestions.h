#pragma once

#include <QString>
#include <QStringList>

// The window's thread asks no drive anything: a location on a hung network,
// cloud or USB mount would hold the window for as long as the drive hangs.
// Armed for the whole of a test program of the window, every question about
// a path in the test's folders (where tests build their stores and
// locations) that the window's thread asks while it handles an event (a
// click, a key, a timer, a queued answer, a paint, a show) is written down
// with its kind, its path and the calls that asked it, and fails the test
// that was running. Questions are seen twice over: those that pass the
// platform's gate (Platform::passPathGate) with the kind the gate names, and
// the system's own file calls (access, stat, open, a listing, …) whoever
// makes them, Qt's file classes included. The test's own code builds and
// checks its folders outside any event, and may ask what it likes.
// Paths outside the test's folders (the system's libraries, fonts and
// settings), the desktop's folders in the home and the application's own
// folders are not questions about a drive (each is listed with its reason in
// WindowThreadQuestions.cpp).
namespace Fixtures::WindowThreadQuestions {

// Called once on the window's thread, before the tests run: from then on
// questions are written down, and each test fails on those asked while it ran.
void arm();

// What the window's thread asked since the test began, one text per question
// with its kind and path. Tests that plant a question read it; afterwards
// they call forget() so that the planted question does not fail them.
QStringList asked();
void forget();

// The window's thread is handling an event while one of these lives (the
// application's notify() makes one).
class EventDispatch {
public:
    EventDispatch();
    ~EventDispatch();
    EventDispatch(const EventDispatch&) = delete;
    EventDispatch& operator=(const EventDispatch&) = delete;
};

} // namespace Fixtures::WindowThreadQuestions
