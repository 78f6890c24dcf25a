#pragma once

#include "ui/mainwindow/PageRegistry.h"

// The pages that live in their own modules (the library, the overviews), as
// the window registers them: how each is made from the window and which of
// the window's moves its requests lead to.
PageRegistry assembledPages();
